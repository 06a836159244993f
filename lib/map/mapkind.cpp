// The table of map kinds, the header reader both programs use, the test
// of a header with no tag, and kxexport's checks (see mapkind.h).
#include "mapkind.h"

#include <cstring>

#include "le32.h"

namespace {

const int32_t any_number_lo = 1, any_number_hi = 0;

// clang-format off
const MapKind kinds[] = {
	// tag   number    dir_at entry ofs len K   D    classic packed game zero_lead
	{ nullptr, any_number_lo, any_number_hi, 4, 8, 0, 4, 15, classic_dir_end, true, 0, -1, false },
	{ "BSP2", any_number_lo, any_number_hi, 4, 8, 0, 4, 15, classic_dir_end, true, 0, -1, false },
	{ "2PSB", any_number_lo, any_number_hi, 4, 8, 0, 4, 15, classic_dir_end, true, 0, -1, false },
	{ "IBSP", 38, 38, 8, 8, 0, 4, 19, 160, false, 0, -1, false },
	{ "IBSP", 46, 47, 8, 8, 0, 4, 17, 144, false, 0, -1, false },
	{ "RBSP", 1, 1, 8, 8, 0, 4, 18, 152, false, 0, -1, false },
	{ "FBSP", 1, 1, 8, 8, 0, 4, 18, 152, false, 0, -1, false },
	// The map revision follows the 64 entries; version 21 in the other
	// entry order (version, offset, length, unpacked length) first.
	{ "VBSP", 21, 21, 8, 16, 4, 8, 64, 1036, false, 12, 35, true },
	{ "VBSP", 17, 29, 8, 16, 0, 4, 64, 1036, false, 12, 35, false },
};
// clang-format on

bool
is_alnum(unsigned char c)
{
	return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool
is_tag(const unsigned char *head)
{
	for (int i = 0; i < 4; i++)
		if (!is_alnum(head[i]))
			return false;
	return true;
}

bool
tag_is(const unsigned char *head, const char *tag)
{
	return std::memcmp(head, tag, 4) == 0;
}

bool
number_fits(const MapKind &k, int32_t number)
{
	return k.number_lo > k.number_hi || (number >= k.number_lo && number <= k.number_hi);
}

// Version 29 or 30: the numbers that the untagged kind's compilers write.
bool
known_version(const unsigned char *head)
{
	int32_t version = get_le32(head);

	return version == 29 || version == 30;
}

} // namespace

const MapKind *
map_kind_of(const unsigned char *head)
{
	if (!is_tag(head))
		return &kinds[0];
	int32_t number = get_le32(head + 4);
	bool zero_lead = get_le32(head + 8) == 0;
	for (const MapKind &k : kinds)
		if (k.tag && tag_is(head, k.tag) && number_fits(k, number) &&
		    (zero_lead || !k.zero_lead))
			return &k;
	return nullptr;
}

bool
untagged_sound(const MapHeader *hdr, int64_t size)
{
	const int64_t dir_end = static_cast<int64_t>(classic_dir_end);

	if (size < dir_end || hdr->lump[0].ofs < dir_end)
		return false;
	for (int k = 0; k <= 13; k++) {
		const MapEntry &l = hdr->lump[k];
		if (l.len > 0 && (l.ofs < 0 || int64_t{l.ofs} + l.len > size))
			return false;
	}
	return true;
}

MapVerdict
kind_verdict(const MapHeader *hdr, int64_t size)
{
	if (!hdr->kind)
		return map_not_a_map;
	if (hdr->kind->tag || known_version(hdr->raw))
		return map_ok;
	if (size < 0)
		return map_unreadable;
	return untagged_sound(hdr, size) ? map_ok : map_not_a_map;
}

bool
looks_like_map(const unsigned char *head, size_t n)
{
	if (n < 4)
		return false;
	if (known_version(head))
		return true;
	// A tag of the table with any number: a map of another version of
	// its kind is a map all the same.
	for (const MapKind &k : kinds)
		if (k.tag && tag_is(head, k.tag))
			return true;
	return false;
}

void
read_map_header(Stream *bsp, MapHeader *hdr)
{
	int64_t loc_sav = stream_tell(bsp);

	std::memset(hdr, 0, sizeof *hdr);
	if (stream_seek(bsp, 0) == 0)
		hdr->got = stream_read(hdr->raw, 1, max_header_bytes, bsp);
	if (hdr->got < max_header_bytes && stream_error(bsp)) {
		hdr->unreadable = true;
		hdr->err = stream_sys_error(bsp);
	}
	stream_seek(bsp, loc_sav);
	hdr->kind = map_kind_of(hdr->raw);
	if (!hdr->kind)
		return;
	const MapKind *kind = hdr->kind;
	for (int k = 0; k < kind->entries; k++) {
		const unsigned char *e = hdr->raw + kind->dir_at + kind->entry_bytes * k;
		hdr->lump[k].ofs = get_le32(e + kind->ofs_at);
		hdr->lump[k].len = get_le32(e + kind->len_at);
	}
	if (kind->packed_at != 0)
		hdr->ent_packed = get_le32(hdr->raw + kind->dir_at + kind->packed_at) != 0;
}

size_t
export_header_bytes(const MapKind *kind)
{
	return kind->dir_at + kind->entry_bytes;
}

MapVerdict
export_verdict(const MapHeader *hdr, Stream *bsp, int *err)
{
	int64_t size = stream_length(bsp, err);

	if (hdr->unreadable) {
		*err = hdr->err;
		return map_unreadable;
	}
	// The entity offset and length of the oldest kind: bytes 4 to 11.
	if (hdr->got < 12)
		return map_short;
	MapVerdict kind = kind_verdict(hdr, size);
	if (kind != map_ok)
		return kind;
	if (hdr->got < export_header_bytes(hdr->kind))
		return map_short;
	int64_t e = hdr->lump[0].ofs;
	if (e < 0)
		return map_short;
	if (e < static_cast<int64_t>(hdr->kind->dir_end))
		return map_bad_layout;
	if (size < 0)
		return map_unreadable;
	// Text that starts past the last byte is not there to read.
	if (hdr->lump[0].len != 0 && e >= size)
		return map_short;
	return map_ok;
}
