// The importer's splice (see bspmap.h): the checks of the old map, its
// directory and its table of absolute offsets, the plan, and the copies
// that carry it out.
#include "bspmap.h"

#include <algorithm>
#include <cstring>

#include "copy.h"
#include "le32.h"

namespace {

const int64_t lump_align = 4;
const int64_t bspx_head_bytes = 8;	// "BSPX" and the count
const int64_t bspx_entry_bytes = 32;	// name[24], offset, length
const int64_t bspx_ofs_at = 24;
const int64_t game_head_bytes = 4;	// the count
const int64_t game_entry_bytes = 16;	// id, flags, version, offset, length
const int64_t game_ofs_at = 8;
const int64_t game_flags_at = 4;
const unsigned game_packed = 1; // the flag of data stored packed
const size_t max_entry_bytes = 32;
const int64_t entries_per_piece = 16;

int64_t
ent_ofs(const SplicePlan *plan)
{
	return plan->hdr->lump[0].ofs;
}

bool
lies_in(int64_t ofs, int64_t len, int64_t size)
{
	return ofs >= 0 && len >= 0 && ofs + len <= size;
}

bool
is_real(const MapEntry &l, int64_t size)
{
	return l.len > 0 && lies_in(l.ofs, l.len, size);
}

int64_t
round_up(int64_t v, int64_t m)
{
	return (v + m - 1) / m * m;
}

bool
classic(const SplicePlan *plan)
{
	return plan->hdr->kind->classic;
}

// In the 15-pair kind, lump 14 counts when the file has the 15th pair
// and nothing of the entity text or lumps 1-13 lies where that pair
// would be.
bool
has_lump14(const SplicePlan *plan)
{
	const int64_t dir_end = static_cast<int64_t>(classic_full_dir);

	if (plan->hdr->got < classic_full_dir || plan->size < dir_end || ent_ofs(plan) < dir_end)
		return false;
	for (int k = 1; k <= 13; k++) {
		const MapEntry &l = plan->hdr->lump[k];
		if (is_real(l, plan->size) && l.ofs < dir_end)
			return false;
	}
	return true;
}

int
last_entry(const SplicePlan *plan)
{
	if (!classic(plan))
		return plan->hdr->kind->entries - 1;
	return has_lump14(plan) ? 14 : 13;
}

// An old map cut short: its entity lump or a lump of it runs past its
// end.
bool
cut_short(const SplicePlan *plan)
{
	int64_t e = ent_ofs(plan), size = plan->size;

	if (e > size || e + plan->hdr->lump[0].len > size)
		return true;
	if (classic(plan) && plan->hdr->lump[2].ofs > size)
		return true;
	for (int k = 1; k <= plan->last; k++) {
		const MapEntry &l = plan->hdr->lump[k];
		if (l.len > 0 && l.ofs >= 0 && int64_t{l.ofs} + l.len > size)
			return true;
	}
	return false;
}

// The directory's own layout faults: entity text inside the header or
// before the file, lump 2 before it (15-pair kind), a lump before the
// file, a lump across the start of the entity text.
bool
layout_unsound(const SplicePlan *plan)
{
	int64_t e = ent_ofs(plan);

	if (e < static_cast<int64_t>(plan->hdr->kind->dir_end))
		return true;
	if (classic(plan) && plan->hdr->lump[2].ofs < 0)
		return true;
	for (int k = 1; k <= plan->last; k++) {
		const MapEntry &l = plan->hdr->lump[k];
		if (l.len > 0 && (l.ofs < 0 || (l.ofs < e && e < int64_t{l.ofs} + l.len)))
			return true;
	}
	return false;
}

// Where engines look for extension data: the furthest end of the lumps
// in the file, 4-aligned; -1 when no lump lies in the file.
int64_t
bspx_spot(const SplicePlan *plan)
{
	int64_t end = -1;

	for (int k = 0; k <= plan->last; k++) {
		const MapEntry &l = plan->hdr->lump[k];
		if (lies_in(l.ofs, l.len, plan->size))
			end = std::max(end, int64_t{l.ofs} + l.len);
	}
	return end < 0 ? -1 : round_up(end, lump_align);
}

// The tail start as the directory gives it: the first lump in the file
// at or after the entity text, or the end.  In the 15-pair kind lump 2,
// empty or not, also counts when it lies after the entity text.
int64_t
directory_tail(const SplicePlan *plan)
{
	int64_t e = ent_ofs(plan), l = plan->hdr->lump[2].ofs, tail = plan->size;

	if (classic(plan) && l > e && l <= plan->size)
		tail = l;
	for (int k = 1; k <= plan->last; k++) {
		const MapEntry &lump = plan->hdr->lump[k];
		if (is_real(lump, plan->size) && lump.ofs >= e)
			tail = std::min(tail, int64_t{lump.ofs});
	}
	return tail;
}

// Whether the extension directory at b, of count entries, lies whole in
// the tail and in the file.
bool
bspx_fits(const SplicePlan *plan, int64_t b, int64_t count)
{
	return b >= ent_ofs(plan) && b + bspx_head_bytes <= plan->size && count >= 0 &&
	    b + bspx_head_bytes + bspx_entry_bytes * count <= plan->size;
}

// Reads the extension header at b: 1 when its tag is there, 0 when not,
// -1 when it could not be read.
int
read_bspx_head(Stream *bsp, const SplicePlan *plan, int64_t b, int64_t *count)
{
	unsigned char raw[bspx_head_bytes] = {};

	*count = 0;
	if (b < 0 || b + 4 > plan->size)
		return 0;
	size_t want = b + bspx_head_bytes <= plan->size ? 8 : 4;
	if (stream_seek(bsp, b) != 0 || stream_read(raw, want, 1, bsp) != 1)
		return -1;
	*count = get_le32(raw + 4);
	return std::memcmp(raw, "BSPX", 4) == 0;
}

// What the entries of an offset table say of the old map.
struct TableFaults {
	bool past_end;		// data that runs past the end of the file
	bool unsound;		// data before the file, in [E, X) or across E
};

void
check_entry(const SplicePlan *plan, int64_t ofs, int64_t len, TableFaults *f)
{
	if (len <= 0)
		return;
	if (ofs >= 0 && ofs + len > plan->size)
		f->past_end = true;
	else if (ofs < 0 || (ofs < plan->tail && ofs + len > ent_ofs(plan)))
		f->unsound = true;
}

// A table's entries read a piece at a time from where the stream stands,
// each with the extent of its stored bytes, which for packed data is
// known only once the next entry is read: the last entry read is held
// back for the next piece, until the table ends.
struct TablePiece {
	unsigned char raw[(entries_per_piece + 1) * max_entry_bytes];
	int64_t extent[entries_per_piece + 1];
	size_t held;  // entries in raw
	size_t ready; // the first ones, whose extents are known
	int64_t left; // entries not yet read
};

int32_t
entry_ofs_of(const OffsetTable *t, const unsigned char *e)
{
	return get_le32(e + t->ofs_at);
}

// The stored bytes of entry i of those held: its length, or for packed
// data the distance to the next entry's offset.
int64_t
stored_extent(const OffsetTable *t, const TablePiece *p, size_t i)
{
	size_t entry = static_cast<size_t>(t->entry_bytes);
	const unsigned char *e = p->raw + entry * i;
	bool packed = t->flags_at >= 0 && (e[t->flags_at] & game_packed) != 0;

	if (packed && i + 1 < p->held)
		return int64_t{entry_ofs_of(t, e + entry)} - entry_ofs_of(t, e);
	return get_le32(e + t->ofs_at + 4);
}

// Reads the next piece after the ready entries of the last; false when
// it could not be read.
bool
read_piece(Stream *bsp, const OffsetTable *t, TablePiece *p)
{
	size_t entry = static_cast<size_t>(t->entry_bytes);
	size_t kept = p->held - p->ready;

	std::memmove(p->raw, p->raw + entry * p->ready, entry * kept);
	size_t n = static_cast<size_t>(
	    std::min(p->left, entries_per_piece + 1 - static_cast<int64_t>(kept)));
	if (stream_read(p->raw + entry * kept, entry * n, 1, bsp) != 1)
		return false;
	p->held = kept + n;
	p->left -= static_cast<int64_t>(n);
	p->ready = p->left == 0 ? p->held : p->held - 1;
	for (size_t i = 0; i < p->ready; i++)
		p->extent[i] = stored_extent(t, p, i);
	return true;
}

TablePiece
first_piece(const OffsetTable *t)
{
	TablePiece p;
	p.held = p.ready = 0;
	p.left = t->count;
	return p;
}

// Checks every entry of the table, a few at a time; false when they
// could not be read.
bool
check_table(Stream *bsp, const SplicePlan *plan, const OffsetTable *t, TableFaults *f)
{
	TablePiece p = first_piece(t);

	if (stream_seek(bsp, t->at) != 0)
		return false;
	while (p.left > 0) {
		if (!read_piece(bsp, t, &p))
			return false;
		for (size_t i = 0; i < p.ready; i++) {
			const unsigned char *e = p.raw + static_cast<size_t>(t->entry_bytes) * i;
			check_entry(plan, entry_ofs_of(t, e), p.extent[i], f);
		}
	}
	return true;
}

// The old entity lump, as its length records it, ends past every other
// lump and runs into the tail: engines look for extension data at its
// aligned end, which the moved extension data would leave.
bool
entity_end_decides(const SplicePlan *plan)
{
	int64_t end = ent_ofs(plan) + plan->hdr->lump[0].len;

	if (plan->tail >= end)
		return false;
	for (int k = 1; k <= plan->last; k++) {
		const MapEntry &l = plan->hdr->lump[k];
		if (lies_in(l.ofs, l.len, plan->size) && int64_t{l.ofs} + l.len >= end)
			return false;
	}
	return true;
}

// Finds the extension data where engines look for it, and when its
// directory fits, takes its table, puts the tail start no later than it
// and checks its entries.  False when the bytes that tell could not be
// read.
bool
find_bspx(Stream *bsp, SplicePlan *plan, bool *tagged, bool *fits, TableFaults *f)
{
	int64_t b = bspx_spot(plan), count;
	int tag = read_bspx_head(bsp, plan, b, &count);

	*tagged = tag == 1;
	*fits = *tagged && bspx_fits(plan, b, count);
	if (tag < 0)
		return false;
	if (!*fits)
		return true;
	plan->table = OffsetTable{b + bspx_head_bytes, count, bspx_entry_bytes, bspx_ofs_at, -1};
	plan->tail = std::min(plan->tail, b);
	return check_table(bsp, plan, &plan->table, f);
}

// An offset in the tail moves with it; an empty entry that pointed into
// the replaced stretch points at the start of the moved part.
int32_t
moved(const SplicePlan *plan, const MapEntry &l)
{
	int64_t e = ent_ofs(plan), x = plan->tail;

	if (l.len == 0 && l.ofs > e && l.ofs < x)
		return wrap32(static_cast<uint32_t>(x + plan->diff));
	if (l.ofs >= x && l.ofs <= plan->size)
		return wrap32(static_cast<uint32_t>(l.ofs + plan->diff));
	return l.ofs;
}

int
copy_span(Stream *dest, Stream *src, int64_t len)
{
	return copy(dest, src, static_cast<uint32_t>(len));
}

// Copies the table's entries, their offsets moved.
int
copy_table(const SplicePlan *plan, const OffsetTable *t, Stream *old_bsp, Stream *new_bsp)
{
	TablePiece p = first_piece(t);
	size_t entry = static_cast<size_t>(t->entry_bytes), at = static_cast<size_t>(t->ofs_at);

	while (p.left > 0) {
		if (!read_piece(old_bsp, t, &p))
			return -1;
		for (size_t i = 0; i < p.ready; i++) {
			// moved() asks only whether the stored bytes are none.
			unsigned char *e = p.raw + entry * i + at;
			int32_t stored = p.extent[i] == 0 ? 0 : 1;
			put_le32(e, moved(plan, MapEntry{get_le32(e), stored}));
		}
		if (stream_write(p.raw, entry * p.ready, 1, new_bsp) != 1)
			return -1;
	}
	return 0;
}

// Copies old [from, to) from where the old map stands, the entries of a
// table that lies there moved.
int
copy_range(const SplicePlan *plan, const OffsetTable *t, Stream *old_bsp, Stream *new_bsp,
    int64_t from, int64_t to)
{
	int64_t t_end = t->at + t->entry_bytes * t->count;

	if (t->at < from || t_end > to)
		return copy_span(new_bsp, old_bsp, to - from);
	if (copy_span(new_bsp, old_bsp, t->at - from) != 0 ||
	    copy_table(plan, t, old_bsp, new_bsp) != 0)
		return -1;
	return copy_span(new_bsp, old_bsp, to - t_end);
}

// The tests of the header and the length, in their order.
MapVerdict
header_verdict(const SplicePlan *plan)
{
	const MapHeader *hdr = plan->hdr;

	// Without the length, lumps and extension data cannot be told from
	// what the file does not hold.
	if (plan->size < 0)
		return map_unreadable;
	// Shorter than its length said while it was read.
	if (hdr->got < static_cast<size_t>(std::min(plan->size, int64_t{max_header_bytes})))
		return map_short;
	if (plan->size > max_map_bytes)
		return map_too_large;
	MapVerdict kind = kind_verdict(hdr, plan->size);
	if (kind != map_ok)
		return kind;
	if (hdr->got < hdr->kind->dir_end)
		return map_short;
	return map_ok;
}

// Finds the game data directory in its lump, when that lump is real,
// and when the directory lies whole inside it, takes its table and
// checks its entries.  False when the bytes that tell could not be read.
bool
find_game_data(Stream *bsp, SplicePlan *plan, bool *found, bool *fits, TableFaults *f)
{
	const MapEntry &l = plan->hdr->lump[plan->hdr->kind->game_lump];
	unsigned char raw[game_head_bytes];

	*found = is_real(l, plan->size);
	*fits = false;
	if (!*found || l.len < game_head_bytes)
		return true;
	if (stream_seek(bsp, l.ofs) != 0 || stream_read(raw, sizeof raw, 1, bsp) != 1)
		return false;
	int64_t count = get_le32(raw);
	*fits = count >= 0 && game_head_bytes + game_entry_bytes * count <= l.len;
	if (!*fits)
		return true;
	plan->table = OffsetTable{l.ofs + game_head_bytes, count, game_entry_bytes, game_ofs_at,
	    game_flags_at};
	return check_table(bsp, plan, &plan->table, f);
}

// The table of absolute offsets that the kind keeps: the game data
// directory, or extension data.
bool
find_table(Stream *bsp, SplicePlan *plan, bool *found, bool *fits, TableFaults *f)
{
	if (plan->hdr->kind->game_lump >= 0)
		return find_game_data(bsp, plan, found, fits, f);
	return find_bspx(bsp, plan, found, fits, f);
}

// A read of the old map that came short: a failed call, or a file that
// ends there (as one that shrinks while it is read would).
MapVerdict
read_short(Stream *bsp, SplicePlan *plan)
{
	if (!stream_error(bsp))
		return map_short;
	plan->err = stream_sys_error(bsp);
	return map_unreadable;
}

} // namespace

void
plan_splice(Stream *old_bsp, const MapHeader *hdr, SplicePlan *plan)
{
	*plan = SplicePlan{};
	plan->hdr = hdr;
	plan->table.at = -1;
	if (hdr->unreadable) {
		plan->verdict = map_unreadable;
		plan->err = hdr->err;
		return;
	}
	if (hdr->got < classic_dir_end) {
		plan->verdict = map_short;
		return;
	}
	plan->size = stream_length(old_bsp, &plan->err);
	plan->verdict = header_verdict(plan);
	if (plan->verdict != map_ok)
		return;
	plan->last = last_entry(plan);
	if (cut_short(plan)) {
		plan->verdict = map_short;
		return;
	}
	plan->tail = directory_tail(plan);
	bool found, fits;
	TableFaults f = {};
	if (!find_table(old_bsp, plan, &found, &fits, &f))
		plan->verdict = read_short(old_bsp, plan);
	else if (f.past_end)
		plan->verdict = map_short;
	else if (layout_unsound(plan) || (found && (!fits || f.unsound || entity_end_decides(plan))))
		plan->verdict = map_bad_layout;
}

uint64_t
text_room(const SplicePlan *plan)
{
	int64_t fixed = ent_ofs(plan) + 1 + (plan->size - plan->tail);

	return fixed > max_map_bytes ? 0 : static_cast<uint64_t>(max_map_bytes - fixed);
}

int
splice_head(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp)
{
	// The planning reads leave the old map anywhere.  The first four
	// bytes, which tell a map for one, are zeros until fix_bsp_hdr()
	// writes the header: a new map cut short by a signal or a crash
	// does not read as a map.
	static const unsigned char zeros[4] = {};
	if (stream_seek(old_bsp, sizeof zeros) != 0 ||
	    stream_write(zeros, sizeof zeros, 1, new_bsp) != 1)
		return -1;
	return copy_span(new_bsp, old_bsp, ent_ofs(plan) - int64_t{sizeof zeros});
}

void
settle_splice(SplicePlan *plan, int64_t text_end)
{
	int64_t n = text_end - ent_ofs(plan), end = text_end + 1;

	plan->pad = static_cast<int>(((plan->tail - end) % lump_align + lump_align) % lump_align);
	plan->diff = end + plan->pad - plan->tail;
	std::memcpy(plan->new_lump, plan->hdr->lump, sizeof plan->new_lump);
	plan->new_lump[0].len = wrap32(static_cast<uint32_t>(n + 1));
	for (int k = 1; k <= plan->last; k++)
		plan->new_lump[k].ofs = moved(plan, plan->hdr->lump[k]);
	plan->write_back = plan->hdr->kind->dir_end;
	if (classic(plan) && plan->last == 14 && plan->new_lump[14].ofs != plan->hdr->lump[14].ofs)
		plan->write_back = classic_full_dir;
}

bool
splice_too_large(const SplicePlan *plan)
{
	return plan->size + plan->diff > max_map_bytes;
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
	const OffsetTable *t = &plan->table;

	if (stream_seek(old_bsp, plan->tail) != 0 ||
	    copy_range(plan, t, old_bsp, new_bsp, plan->tail, plan->size) != 0)
		return -1;
	if (t->at < 0 || t->at >= ent_ofs(plan))
		return 0;
	// A table before the entity lump went out with the head, before the
	// move was known: its entries are written again, moved.
	int64_t end = stream_tell(new_bsp);
	if (stream_seek(old_bsp, t->at) != 0 || stream_seek(new_bsp, t->at) != 0 ||
	    copy_table(plan, t, old_bsp, new_bsp) != 0)
		return -1;
	return stream_seek(new_bsp, end);
}

void
fix_bsp_hdr(Stream *bsp, const SplicePlan *plan)
{
	const MapKind *kind = plan->hdr->kind;
	unsigned char raw[max_header_bytes];
	int64_t loc_sav = stream_tell(bsp);

	std::memcpy(raw, plan->hdr->raw, sizeof raw);
	for (int k = 0; k <= plan->last; k++) {
		unsigned char *e = raw + kind->dir_at + kind->entry_bytes * static_cast<size_t>(k);
		put_le32(e + kind->ofs_at, plan->new_lump[k].ofs);
		put_le32(e + kind->len_at, plan->new_lump[k].len);
	}
	// The new entity lump is stored plainly, whatever the old one was.
	if (kind->packed_at != 0)
		put_le32(raw + kind->dir_at + kind->packed_at, 0);
	stream_seek(bsp, 0);
	stream_write(raw, plan->write_back, 1, bsp);
	stream_seek(bsp, loc_sav);
}
