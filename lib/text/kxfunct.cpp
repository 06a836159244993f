// The conversions between entity text and def file, export_kelvrix and
// import_kelvrix, each a byte loop with the kernels of its tier
// (textkernels.h) beside it, and the header block that both programs
// take from mapkind's reader.
#include "kxfunct.h"

#include <algorithm>

#include "textkernels.h"

namespace {

// Export on the tier's kernel, into a def that stores its LFs as CR LF
// (a text stream), from any place: *quoted is kept up to date, and
// *prev_char is the last byte taken (only whether it is a LF counts).
// Returns the count of bytes taken.
uint32_t
export_by_kernel(StreamHold *in, StreamHold *out, uint32_t len, bool *quoted, int *prev_char)
{
	size_t n = std::min(hold_avail(in), size_t{len});
	bool after_lf = *prev_char == '\n';
	unsigned char *end;
	size_t took =
	    export_kernel(in->tier, in->p, n, out->p, hold_room(out), quoted, &after_lf, &end);

	if (took == 0)
		return 0;
	in->p += took;
	out->p = end;
	*prev_char = after_lf ? '\n' : 0;
	return static_cast<uint32_t>(took);
}

// Import of def text on the tier's kernel, from the def's buffer (in) to
// the new map's (out): *prev_char is the last byte kept (only whether it
// is a LF counts) and is kept up to date.  Returns the count of bytes
// put.
size_t
lay_in_by_kernel(StreamHold *in, StreamHold *out, int *prev_char)
{
	bool after_lf = *prev_char == '\n';
	unsigned char *end;
	size_t took =
	    lay_in_kernel(in->tier, in->p, hold_avail(in), out->p, hold_room(out), &after_lf, &end);
	size_t put = static_cast<size_t>(end - out->p);

	if (took != 0)
		*prev_char = after_lf ? '\n' : 0;
	in->p += took;
	out->p = end;
	return put;
}

enum PassEnd { pass_more, pass_ended, pass_write_failed };

// The import in one pass on the tier's kernel (tier_avx2 or wider), the
// def's bytes as read going straight to the new map's buffer, once the
// def's buffer has delivered all it holds (in); ck, when given, is shown
// the text.  Goes on while max_text is more than margin away (*written
// counts the text bytes written), and as long as a chunk is at hand:
// then the byte loop takes the bytes left (through the stream's text
// rules and watch) and the new map's buffer drains when full, as it
// would.  pass_ended when there is no more data (the stream tells
// whether a read failed), pass_more when the byte loop is to go on.
PassEnd
import_one_pass(StreamHold *in, StreamHold *out, uint64_t max_text, uint64_t margin,
    uint64_t *written, int *prev_char, EntCheck *ck)
{
	PassEnd end = pass_more;
	bool after_lf = *prev_char == '\n';

	if (in->p < in->rend)
		return pass_more;
	// The def's bytes as read, not through its buffer: its hold is given
	// back for them, and taken again at the end.
	stream_unhold(in);
	while (end == pass_more && max_text - *written > margin) {
		const unsigned char *raw;
		size_t n = stream_raw(in->s, &raw), took;
		if (n == 0) {
			end = pass_ended;
			break;
		}
		unsigned char *put;
		if (hold_room(out) >= import_kernel_room) {
			took = import_kernel(in->tier, raw, n, out->p, hold_room(out), &after_lf,
			    ck, &put);
			*written += static_cast<uint64_t>(put - out->p);
			out->p = put;
		} else {
			// The end of the buffer: a chunk by way of a block of its
			// own, and into the buffer a byte at a time.
			unsigned char block[import_kernel_room];
			took = import_kernel(in->tier, raw, n, block, sizeof block, &after_lf, ck,
			    &put);
			for (unsigned char *b = block; b < put && end == pass_more; b++) {
				if (hold_putc(*b, out) == STREAM_EOF)
					end = pass_write_failed;
				else
					++*written;
			}
		}
		stream_take_raw(in->s, took);
		if (took == 0)
			break;
	}
	*prev_char = after_lf ? '\n' : 0;
	*in = stream_hold(in->s);
	return end;
}

} // namespace

MapHeader *
grab_addresses(Stream *bsp)
{
	MapHeader *hdr_ptr = static_cast<MapHeader *>(stream_alloc(sizeof *hdr_ptr));

	if (!hdr_ptr)
		return nullptr;
	read_map_header(bsp, hdr_ptr);
	return hdr_ptr;
}

ExportEnd
export_kelvrix(Stream *bsp, Stream *kxf, uint32_t len)
{
	StreamHold in = stream_hold(bsp), out = stream_hold(kxf);
	ExportEnd end = export_done;
	int prev_char = 0;
	// An odd number of '"' since the start of the text or its last LF: a
	// '}' there stands inside a quoted value and gets no line end.
	bool quoted = false;
	bool by_kernel = in.tier != tier_plain && out.text;

	while (len != 0) {
		if (by_kernel) {
			len -= export_by_kernel(&in, &out, len, &quoted, &prev_char);
			if (len == 0)
				break;
		}
		int cur_char = hold_getc(&in);
		if (cur_char == STREAM_EOF) {
			end = export_map_ended;
			break;
		}
		if (cur_char == '\0')
			break;
		// A put fails only where the def's buffer drains.
		bool lost = false;
		if (prev_char == '\n' && cur_char != '{' && cur_char != '}')
			lost |= hold_putc(' ', &out) == STREAM_EOF;
		lost |= hold_putc(cur_char, &out) == STREAM_EOF;
		if (cur_char == '}' && !quoted)
			lost |= hold_putc('\n', &out) == STREAM_EOF;
		if (lost) {
			end = export_write_failed;
			break;
		}
		quoted = cur_char != '\n' && quoted != (cur_char == '"');
		prev_char = cur_char;
		len--;
	}
	stream_unhold(&in);
	stream_unhold(&out);
	return end;
}

namespace {

// Hands a block of text to the new map, unless it would take the text
// past max_text bytes.
ImportEnd
put_block(const unsigned char *block, size_t len, uint64_t *written, uint64_t max_text,
    Stream *new_bsp)
{
	if (len > max_text - *written)
		return import_too_long;
	if (stream_write(block, len, 1, new_bsp) != 1)
		return import_write_failed;
	*written += len;
	return import_done;
}

void
feed_check(void *ck, const unsigned char *p, size_t n)
{
	entcheck_feed(static_cast<EntCheck *>(ck), p, n);
}

} // namespace

// One loop for the whole text.  While max_text is far off, straight into
// the new map's buffer, a run of the tier's kernel and then one byte at a
// time; once the text written comes within one buffer of it, in 512-byte
// blocks counted from the start of the text: the whole blocks that fit
// are written, and the def is read no further than the block that does
// not.
ImportEnd
import_kelvrix(Stream *kxf, Stream *new_bsp, uint64_t max_text, EntCheck *ck)
{
	const uint64_t margin = stream_buffer_size(new_bsp) + 1;
	unsigned char block[512];
	size_t ctr = 0, block_len = 0;
	if (ck)
		stream_watch(kxf, feed_check, ck);
	StreamHold in = stream_hold(kxf), out = stream_hold(new_bsp);
	bool one_pass = in.tier >= tier_avx2 && in.text, near = false;
	int prev_char = 0, cur_char;
	uint64_t written = 0;
	ImportEnd end = import_done;

	for (;;) {
		if (!near && max_text - written <= margin) {
			near = true;
			stream_unhold(&out);
			block_len = 512 - static_cast<size_t>(written % 512);
		}
		if (!near && one_pass) {
			PassEnd p =
			    import_one_pass(&in, &out, max_text, margin, &written, &prev_char, ck);
			if (p == pass_ended)
				break;
			if (p == pass_write_failed) {
				end = import_write_failed;
				break;
			}
		} else if (!near) {
			written += lay_in_by_kernel(&in, &out, &prev_char);
		}
		if ((cur_char = hold_getc(&in)) == STREAM_EOF)
			break;
		if (near && ctr >= block_len) {
			end = put_block(block, block_len, &written, max_text, new_bsp);
			if (end != import_done)
				break;
			ctr = 0;
			block_len = 512;
		}
		if (prev_char == '\n' && (cur_char == ' ' || cur_char == '\n'))
			continue;
		if (near) {
			block[ctr++] = static_cast<unsigned char>(cur_char);
		} else if (hold_putc(cur_char, &out) == STREAM_EOF) {
			end = import_write_failed;
			break;
		} else {
			written++;
		}
		prev_char = cur_char;
	}
	if (!near)
		stream_unhold(&out);
	stream_unhold(&in);
	if (end == import_done && ctr != 0)
		end = put_block(block, ctr, &written, max_text, new_bsp);
	return end;
}
