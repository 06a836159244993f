#include "kxfunct.h"

#include <cstring>
#include <new>

#include "wordscan.h"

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

// 1 when the file holds an extension block at the aligned end of lump 2,
// 0 when not, -1 when the bytes there cannot be read.
int
has_bspx(Stream *bsp, const int32_t *ara, int64_t size)
{
	int64_t at = floor_to(int64_t{ara[slot_lump2_ofs]} + ara[slot_lump2_len] +
	    bspx_align - 1, bspx_align);
	unsigned char tag[4];

	if (at < 0 || at + 4 > size)
		return 0;
	if (stream_seek(bsp, at) != 0 || stream_read(tag, 4, 1, bsp) != 1)
		return -1;
	return std::memcmp(tag, "BSPX", 4) == 0;
}

// Whole words only: the loads and stores below need this much at hand
// past the current byte, so that a word and the byte after it fit.
const size_t run_slack = 16;

size_t
least(size_t a, size_t b)
{
	return a < b ? a : b;
}

// Export: lays out text from in to out while a word of it and of room is
// at hand, as export_kelvrix would byte by byte, up to a NUL or the limits.
// Must start where the last byte taken was not a LF.  Returns the count
// of bytes taken; the last one taken is never a LF.
uint32_t
export_run(StreamHold *in, StreamHold *out, uint32_t len)
{
	unsigned char *start = in->p, *src = in->p, *dst = out->p;
	size_t n = least(hold_avail(in), len), room = hold_room(out);

	if (n < run_slack || room < run_slack)
		return 0;
	unsigned char *src_end = src + n - run_slack;
	unsigned char *dst_end = dst + room - run_slack;
	while (src <= src_end && dst <= dst_end) {
		uint64_t w = load_word(src);
		uint64_t m = word_marks(w, '\0') | word_marks(w, '\n') |
		    word_marks(w, '}');
		store_word(dst, w);
		if (m == 0) {
			src += 8;
			dst += 8;
			continue;
		}
		size_t k = first_mark(m);
		unsigned char c = static_cast<unsigned char>(w >> 8 * k);
		src += k;
		dst += k;
		if (c == '\0')
			break;
		src++;
		if (c == '}')
			*dst++ = '}';
		dst = hold_store_lf(out, dst);
		// After a LF the next byte, here at hand, is indented unless
		// it is a brace or the NUL.
		if (c == '\n' && *src != '{' && *src != '}' && *src != '\0')
			*dst++ = ' ';
	}
	in->p = src;
	out->p = dst;
	return static_cast<uint32_t>(src - start);
}

// Import: moves text from in to buf, which has room for room more bytes,
// as import_kelvrix would byte by byte, while a word of both is at hand.
// Must start where the last byte kept was not a LF; sets *prev to LF when
// it stops among the spaces and LFs dropped after one.  Returns the count
// of bytes put in buf.
size_t
import_run(StreamHold *in, unsigned char *buf, size_t room, int *prev)
{
	unsigned char *src = in->p, *dst = buf;
	size_t n = hold_avail(in);

	if (n < run_slack || room < run_slack)
		return 0;
	unsigned char *all_end = src + n;
	unsigned char *src_end = all_end - run_slack;
	unsigned char *dst_end = buf + room - run_slack;
	while (src <= src_end && dst <= dst_end) {
		uint64_t w = load_word(src);
		uint64_t m = word_marks(w, '\n');
		store_word(dst, w);
		if (m == 0) {
			src += 8;
			dst += 8;
			continue;
		}
		size_t k = first_mark(m);
		src += k + 1;
		dst += k + 1;
		while (src < all_end && (*src == ' ' || *src == '\n'))
			src++;
		if (src == all_end) {
			*prev = '\n';
			break;
		}
	}
	in->p = src;
	return static_cast<size_t>(dst - buf);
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
	StreamHold in = stream_hold(bsp), out = stream_hold(kxf);
	int prev_char = 0, rc = 0;

	while (len != 0) {
		if (prev_char != '\n') {
			len -= export_run(&in, &out, len);
			if (len == 0)
				break;
		}
		int cur_char = hold_getc(&in);
		if (cur_char == STREAM_EOF) {
			rc = -1;
			break;
		}
		if (cur_char == '\0')
			break;
		if (prev_char == '\n' && cur_char != '{' && cur_char != '}')
			hold_putc(' ', &out);
		hold_putc(cur_char, &out);
		if (cur_char == '}')
			hold_putc('\n', &out);
		prev_char = cur_char;
		len--;
	}
	stream_unhold(&in);
	stream_unhold(&out);
	return rc;
}

void
import_kelvrix(Stream *kxf, Stream *new_bsp)
{
	unsigned char buffer[512];
	StreamHold in = stream_hold(kxf);
	int ctr = 0, prev_char = 0, cur_char;

	for (;;) {
		if (prev_char != '\n' && ctr < 512) {
			size_t k = import_run(&in, buffer + ctr,
			    static_cast<size_t>(512 - ctr), &prev_char);
			ctr += static_cast<int>(k);
		}
		if ((cur_char = hold_getc(&in)) == STREAM_EOF)
			break;
		if (ctr >= 512) {
			stream_write(buffer, 512, 1, new_bsp);
			ctr = 0;
		}
		if (prev_char == '\n' && (cur_char == ' ' || cur_char == '\n'))
			continue;
		buffer[ctr++] = static_cast<unsigned char>(cur_char);
		prev_char = cur_char;
	}
	stream_unhold(&in);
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

MapLayout
check_map_layout(Stream *bsp, const int32_t *ara)
{
	int64_t e = ara[slot_ent_ofs], l = ara[slot_lump2_ofs];
	int64_t size = stream_length(bsp);
	int64_t loc_sav = stream_tell(bsp);

	// Without the length, lumps past the entity lump and extension data
	// cannot be told from lumps the file does not hold.
	if (size < 0)
		return layout_unreadable;
	if (e >= 0) {
		if (e < static_cast<int64_t>(hdr_bytes) || l < e)
			return layout_bad;
		for (int k = 1; k < max_lumps; k++) {
			if (k == 2)
				continue;
			int64_t ofs = ara[1 + 2 * k], len = ara[2 + 2 * k];
			if (len > 0 && ofs >= 0 && ofs + len <= size && ofs + len > e)
				return layout_bad;
		}
	}
	int bspx = has_bspx(bsp, ara, size);
	stream_seek(bsp, loc_sav);
	if (bspx < 0)
		return layout_unreadable;
	return bspx ? layout_bad : layout_ok;
}
