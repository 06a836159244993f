#include "kxfunct.h"


#include "sysfile.h"
#include "wordscan.h"

namespace {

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
	int32_t *hdr_ptr = static_cast<int32_t *>(sys_alloc(hdr_slots * sizeof(int32_t)));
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
		// A put fails only where the def's buffer drains.
		bool lost = false;
		if (prev_char == '\n' && cur_char != '{' && cur_char != '}')
			lost |= hold_putc(' ', &out) == STREAM_EOF;
		lost |= hold_putc(cur_char, &out) == STREAM_EOF;
		if (cur_char == '}')
			lost |= hold_putc('\n', &out) == STREAM_EOF;
		if (lost) {
			rc = -2;
			break;
		}
		prev_char = cur_char;
		len--;
	}
	stream_unhold(&in);
	stream_unhold(&out);
	return rc;
}

namespace {

// Hands a block of text to the new map, unless it would take the text
// past max_text bytes.
ImportEnd
put_block(const unsigned char *block, size_t len, uint64_t *written,
    uint64_t max_text, Stream *new_bsp)
{
	if (len > max_text - *written)
		return import_too_long;
	if (stream_write(block, len, 1, new_bsp) != 1)
		return import_write_failed;
	*written += len;
	return import_done;
}

} // namespace

ImportEnd
import_kelvrix(Stream *kxf, Stream *new_bsp, uint64_t max_text)
{
	unsigned char buffer[512];
	StreamHold in = stream_hold(kxf);
	int ctr = 0, prev_char = 0, cur_char;
	uint64_t written = 0;
	ImportEnd end = import_done;

	for (;;) {
		if (prev_char != '\n' && ctr < 512) {
			size_t k = import_run(&in, buffer + ctr,
			    static_cast<size_t>(512 - ctr), &prev_char);
			ctr += static_cast<int>(k);
		}
		if ((cur_char = hold_getc(&in)) == STREAM_EOF)
			break;
		if (ctr >= 512) {
			end = put_block(buffer, 512, &written, max_text, new_bsp);
			if (end != import_done)
				break;
			ctr = 0;
		}
		if (prev_char == '\n' && (cur_char == ' ' || cur_char == '\n'))
			continue;
		buffer[ctr++] = static_cast<unsigned char>(cur_char);
		prev_char = cur_char;
	}
	stream_unhold(&in);
	if (end == import_done && ctr != 0)
		end = put_block(buffer, static_cast<size_t>(ctr), &written, max_text, new_bsp);
	return end;
}
