#include "kxfunct.h"

#include <cstring>
#include <new>

namespace {

const int max_lumps = 14;
const int64_t bspx_align = 4;

int32_t
get_le32(const unsigned char *p)
{
	return wrap32(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
	    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void
put_le32(unsigned char *p, int32_t v)
{
	uint32_t u = static_cast<uint32_t>(v);

	p[0] = static_cast<unsigned char>(u);
	p[1] = static_cast<unsigned char>(u >> 8);
	p[2] = static_cast<unsigned char>(u >> 16);
	p[3] = static_cast<unsigned char>(u >> 24);
}

int64_t
floor_to(int64_t v, int64_t m)
{
	int64_t r = v % m;

	return r < 0 ? v - r - m : v - r;
}

// True when the file holds an extension block at the aligned end of lump 2.
bool
has_bspx(Stream *bsp, const int32_t *ara, int64_t size)
{
	int64_t at = floor_to(int64_t{ara[slot_lump2_ofs]} + ara[slot_lump2_len] +
	    bspx_align - 1, bspx_align);
	unsigned char tag[4];

	if (at < 0 || at + 4 > size || stream_seek(bsp, at) != 0)
		return false;
	return stream_read(tag, 4, 1, bsp) == 1 && std::memcmp(tag, "BSPX", 4) == 0;
}

} // namespace

int32_t *
grab_addresses(Stream *bsp, size_t *got)
{
	int32_t *hdr_ptr = new (std::nothrow) int32_t[hdr_slots];
	unsigned char raw[hdr_bytes] = {};

	if (!hdr_ptr) {
		stream_printf(stream_stderr(), "%s",
		    "\nFatal error: Out of memory at grab_addresses()\n");
		return nullptr;
	}
	int64_t loc_sav = stream_tell(bsp);
	size_t n = stream_seek(bsp, 0) == 0 ? stream_read(raw, 1, hdr_bytes, bsp) : 0;
	stream_seek(bsp, loc_sav);
	for (int i = 0; i < hdr_slots; i++)
		hdr_ptr[i] = get_le32(raw + 4 * i);
	if (got)
		*got = n;
	return hdr_ptr;
}

int
export_kelvrix(Stream *bsp, Stream *kxf, uint32_t len)
{
	int prev_char = 0;

	while (len != 0) {
		int cur_char = stream_getc(bsp);
		if (cur_char == STREAM_EOF)
			return -1;
		if (cur_char == '\0')
			return 0;
		if (prev_char == '\n' && cur_char != '{' && cur_char != '}')
			stream_putc(' ', kxf);
		stream_putc(cur_char, kxf);
		if (cur_char == '}')
			stream_putc('\n', kxf);
		prev_char = cur_char;
		len--;
	}
	return 0;
}

void
import_kelvrix(Stream *kxf, Stream *new_bsp)
{
	unsigned char buffer[512];
	int ctr = 0, prev_char = 0, cur_char;

	while ((cur_char = stream_getc(kxf)) != STREAM_EOF) {
		if (ctr >= 512) {
			stream_write(buffer, 512, 1, new_bsp);
			ctr = 0;
		}
		if (prev_char == '\n' && (cur_char == ' ' || cur_char == '\n'))
			continue;
		buffer[ctr++] = static_cast<unsigned char>(cur_char);
		prev_char = cur_char;
	}
	if (ctr != 0)
		stream_write(buffer, static_cast<size_t>(ctr), 1, new_bsp);
}

void
fix_bsp_hdr(Stream *bsp, int32_t *ara, int32_t diff)
{
	unsigned char raw[hdr_bytes];
	int64_t loc_sav = stream_tell(bsp);

	stream_seek(bsp, 0);
	ara[slot_lump2_ofs] = add32(ara[slot_lump2_ofs], diff);
	ara[slot_ent_len] = sub32(ara[slot_lump2_ofs], ara[slot_ent_ofs]);
	for (int i = 0; i < hdr_slots; i++)
		put_le32(raw + 4 * i, ara[i]);
	stream_write(raw, hdr_bytes, 1, bsp);
	stream_seek(bsp, loc_sav);
}

bool
map_layout_ok(Stream *bsp, const int32_t *ara)
{
	int64_t e = ara[slot_ent_ofs], l = ara[slot_lump2_ofs];
	int64_t size = stream_length(bsp);
	int64_t loc_sav = stream_tell(bsp);

	if (e >= 0) {
		if (e < static_cast<int64_t>(hdr_bytes) || l < e)
			return false;
		for (int k = 1; k < max_lumps; k++) {
			if (k == 2)
				continue;
			int64_t ofs = ara[1 + 2 * k], len = ara[2 + 2 * k];
			if (len > 0 && ofs >= 0 && ofs + len <= size && ofs + len > e)
				return false;
		}
	}
	bool bspx = has_bspx(bsp, ara, size);
	stream_seek(bsp, loc_sav);
	return !bspx;
}
