#include "bspmap.h"

#include <cstring>

#include "fileutil.h"
#include "kxfunct.h"

namespace {

const int64_t lump_align = 4;
const int64_t bspx_head_bytes = 8;	// "BSPX" and the count
const int64_t bspx_entry_bytes = 32;	// name[24], offset, length
const size_t entry_bytes = static_cast<size_t>(bspx_entry_bytes);
const size_t entry_ofs_at = 24;
const size_t entries_per_piece = 16;

int64_t
ent_ofs(const SplicePlan *plan)
{
	return plan->dir.lump[0].ofs;
}

// The last lump that is a directory entry: 14 or 13.
int
last_lump(const SplicePlan *plan)
{
	return plan->lump14 ? 14 : 13;
}

bool
lies_in(int64_t ofs, int64_t len, int64_t size)
{
	return ofs >= 0 && len >= 0 && ofs + len <= size;
}

bool
is_real(const MapLump &l, int64_t size)
{
	return l.len > 0 && lies_in(l.ofs, l.len, size);
}

int64_t
round_up(int64_t v, int64_t m)
{
	return (v + m - 1) / m * m;
}

void
read_map_dir(Stream *bsp, MapDir *dir)
{
	unsigned char raw[map_dir_bytes] = {};

	dir->got = stream_seek(bsp, 0) == 0 ? stream_read(raw, 1, map_dir_bytes, bsp) : 0;
	dir->version = get_le32(raw);
	for (int k = 0; k < map_lumps; k++) {
		dir->lump[k].ofs = get_le32(raw + 4 + 8 * k);
		dir->lump[k].len = get_le32(raw + 8 + 8 * k);
	}
}

// Lump 14 counts when the file has the 15th pair and nothing of lumps
// 1-13 lies where that pair would be.
bool
has_lump14(const SplicePlan *plan)
{
	const int64_t dir_end = static_cast<int64_t>(map_dir_bytes);

	if (plan->dir.got < map_dir_bytes || plan->size < dir_end || ent_ofs(plan) < dir_end)
		return false;
	for (int k = 1; k <= 13; k++) {
		const MapLump &l = plan->dir.lump[k];
		if (is_real(l, plan->size) && l.ofs < dir_end)
			return false;
	}
	return true;
}

// Where engines look for extension data: the furthest end of the lumps
// in the file, 4-aligned; -1 when no lump lies in the file.
int64_t
bspx_spot(const SplicePlan *plan)
{
	int64_t end = -1;

	for (int k = 0; k <= last_lump(plan); k++) {
		const MapLump &l = plan->dir.lump[k];
		if (lies_in(l.ofs, l.len, plan->size) && int64_t{l.ofs} + l.len > end)
			end = int64_t{l.ofs} + l.len;
	}
	return end < 0 ? -1 : round_up(end, lump_align);
}

int64_t
least(int64_t a, int64_t b)
{
	return a < b ? a : b;
}

// The layout rules that the directory alone decides, the tail start
// before extension data, and where extension data would be.
void
plan_directory(SplicePlan *plan)
{
	int64_t e = ent_ofs(plan), l = plan->dir.lump[2].ofs, size = plan->size;

	plan->verdict = map_ok;
	plan->in_range = e >= 0 && e <= size;
	plan->tail = size;
	plan->bspx_at = -1;
	if (!plan->in_range)
		return;
	plan->lump2_past_end = l > size;
	if (e < static_cast<int64_t>(hdr_bytes) || l < 0) {
		plan->verdict = map_bad_layout;
		return;
	}
	plan->lump14 = has_lump14(plan);
	if (l >= e && l <= size)
		plan->tail = l;
	for (int k = 1; k <= last_lump(plan); k++) {
		const MapLump &lump = plan->dir.lump[k];
		if (!is_real(lump, size))
			continue;
		if (lump.ofs < e && e < int64_t{lump.ofs} + lump.len) {
			plan->verdict = map_bad_layout;
			return;
		}
		if (lump.ofs >= e)
			plan->tail = least(plan->tail, lump.ofs);
	}
	plan->bspx_at = bspx_spot(plan);
}

// Extension data, when its tag is there: in the tail, whole in the file.
void
plan_bspx(SplicePlan *plan, bool tagged, int64_t count)
{
	int64_t b = plan->bspx_at;

	plan->bspx = tagged;
	plan->bspx_count = count;
	if (!tagged)
		return;
	if (b < ent_ofs(plan) || b + bspx_head_bytes > plan->size || count < 0 ||
	    b + bspx_head_bytes + bspx_entry_bytes * count > plan->size) {
		plan->verdict = map_bad_layout;
		return;
	}
	plan->tail = least(plan->tail, b);
}

bool
bspx_entry_ok(const SplicePlan *plan, int32_t ofs, int32_t len)
{
	// Data in [E, X) would be replaced; data across E split.
	return len <= 0 || !(ofs < plan->tail && int64_t{ofs} + len > ent_ofs(plan));
}

// Checks every extension entry, a few at a time; the stream stands at
// the first.
void
check_bspx_entries(Stream *bsp, SplicePlan *plan)
{
	unsigned char raw[entries_per_piece * entry_bytes];

	for (int64_t left = plan->bspx_count; left > 0;) {
		size_t n = static_cast<size_t>(least(left, entries_per_piece));
		if (stream_read(raw, entry_bytes * n, 1, bsp) != 1) {
			plan->verdict = map_unreadable;
			return;
		}
		for (size_t i = 0; i < n; i++) {
			const unsigned char *e = raw + entry_bytes * i + entry_ofs_at;
			if (!bspx_entry_ok(plan, get_le32(e), get_le32(e + 4))) {
				plan->verdict = map_bad_layout;
				return;
			}
		}
		left -= static_cast<int64_t>(n);
	}
}

// An offset in the tail moves with it.
int32_t
moved(const SplicePlan *plan, int32_t ofs)
{
	if (ofs >= plan->tail && ofs <= plan->size)
		return wrap32(static_cast<uint32_t>(ofs + plan->diff));
	return ofs;
}

// Copies count extension entries with their offsets moved.
int
copy_bspx_entries(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp)
{
	unsigned char raw[entries_per_piece * entry_bytes];

	for (int64_t left = plan->bspx_count; left > 0;) {
		size_t n = static_cast<size_t>(least(left, entries_per_piece));
		size_t bytes = entry_bytes * n;
		if (stream_read(raw, bytes, 1, old_bsp) != 1)
			return -1;
		for (size_t i = 0; i < n; i++) {
			unsigned char *e = raw + entry_bytes * i + entry_ofs_at;
			put_le32(e, moved(plan, get_le32(e)));
		}
		if (stream_write(raw, bytes, 1, new_bsp) != 1)
			return -1;
		left -= static_cast<int64_t>(n);
	}
	return 0;
}

int
copy_span(Stream *dest, Stream *src, int64_t len)
{
	return copy(dest, src, static_cast<uint32_t>(len));
}

} // namespace

void
plan_splice(Stream *old_bsp, SplicePlan *plan)
{
	*plan = SplicePlan{};
	read_map_dir(old_bsp, &plan->dir);
	if (plan->dir.got < hdr_bytes) {
		plan->verdict = map_short;
		return;
	}
	plan->size = stream_length(old_bsp);
	// Without the length, lumps and extension data cannot be told from
	// what the file does not hold.
	if (plan->size < 0 ||
	    plan->dir.got < static_cast<size_t>(least(plan->size, static_cast<int64_t>(map_dir_bytes)))) {
		plan->verdict = map_unreadable;
		return;
	}
	if (plan->size > max_map_bytes) {
		plan->verdict = map_too_large;
		return;
	}
	plan_directory(plan);
	if (plan->verdict != map_ok || !plan->in_range)
		return;
	int64_t b = plan->bspx_at;
	if (b < 0 || b + 4 > plan->size)
		return;
	unsigned char raw[bspx_head_bytes];
	size_t want = b + bspx_head_bytes <= plan->size ? 8 : 4;
	if (stream_seek(old_bsp, b) != 0 || stream_read(raw, want, 1, old_bsp) != 1) {
		plan->verdict = map_unreadable;
		return;
	}
	plan_bspx(plan, std::memcmp(raw, "BSPX", 4) == 0, want == 8 ? get_le32(raw + 4) : 0);
	if (plan->verdict == map_ok && plan->bspx)
		check_bspx_entries(old_bsp, plan);
}

uint64_t
text_room(const SplicePlan *plan)
{
	// With the entity lump outside the map, the copies fail first.
	if (!plan->in_range)
		return UINT64_MAX;
	int64_t fixed = ent_ofs(plan) + 1 + (plan->size - plan->tail);

	return fixed > max_map_bytes ? 0 : static_cast<uint64_t>(max_map_bytes - fixed);
}

int
splice_head(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp)
{
	// The planning reads leave the old map anywhere.
	if (stream_seek(old_bsp, 0) != 0)
		return -1;
	return copy(new_bsp, old_bsp, static_cast<uint32_t>(plan->dir.lump[0].ofs));
}

void
settle_splice(SplicePlan *plan, int64_t text_end)
{
	int64_t e = ent_ofs(plan), n = text_end - e, end = text_end + 1;

	plan->dir.lump[0].len = wrap32(static_cast<uint32_t>(n + 1));
	// A lump 2 past the end fails the tail copy: nothing to align.
	if (!plan->in_range || plan->lump2_past_end)
		return;
	plan->pad = static_cast<int>(((plan->tail - end) % lump_align + lump_align) % lump_align);
	plan->diff = end + plan->pad - plan->tail;
	for (int k = 1; k <= last_lump(plan); k++) {
		MapLump &l = plan->dir.lump[k];
		int32_t was = l.ofs;
		if (l.len == 0 && l.ofs > e && l.ofs < plan->tail)
			l.ofs = wrap32(static_cast<uint32_t>(plan->tail + plan->diff));
		else
			l.ofs = moved(plan, l.ofs);
		if (k == 14)
			plan->lump14_moved = l.ofs != was;
	}
}

bool
splice_too_large(const SplicePlan *plan)
{
	return plan->in_range && !plan->lump2_past_end && plan->size + plan->diff > max_map_bytes;
}

void
end_entity_lump(const SplicePlan *plan, Stream *new_bsp)
{
	const unsigned char nuls[lump_align] = {};

	stream_write(nuls, 1 + static_cast<size_t>(plan->pad), 1, new_bsp);
}

int
splice_tail(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp)
{
	int64_t size = plan->size;

	if (!plan->in_range)
		return -1;
	// Lump 2 past the end (and not moved): the count wraps, and the
	// copy finds nothing.
	if (plan->lump2_past_end) {
		int64_t l = plan->dir.lump[2].ofs;
		return stream_seek(old_bsp, l) != 0 ? -1 : copy_span(new_bsp, old_bsp, size - l);
	}
	if (stream_seek(old_bsp, plan->tail) != 0)
		return -1;
	if (!plan->bspx)
		return copy_span(new_bsp, old_bsp, size - plan->tail);
	int64_t entries = plan->bspx_at + bspx_head_bytes;
	int64_t after = entries + bspx_entry_bytes * plan->bspx_count;
	if (copy_span(new_bsp, old_bsp, entries - plan->tail) == -1 ||
	    copy_bspx_entries(plan, old_bsp, new_bsp) == -1)
		return -1;
	return copy_span(new_bsp, old_bsp, size - after);
}

void
fix_bsp_hdr(Stream *bsp, const SplicePlan *plan)
{
	unsigned char raw[map_dir_bytes];
	int64_t loc_sav = stream_tell(bsp);

	put_le32(raw, plan->dir.version);
	for (int k = 0; k < map_lumps; k++) {
		put_le32(raw + 4 + 8 * k, plan->dir.lump[k].ofs);
		put_le32(raw + 8 + 8 * k, plan->dir.lump[k].len);
	}
	stream_seek(bsp, 0);
	stream_write(raw, plan->lump14_moved ? map_dir_bytes : hdr_bytes, 1, bsp);
	stream_seek(bsp, loc_sav);
}
