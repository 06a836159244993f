// The conversions between entity text and def file, export_kelvrix and
// import_kelvrix, each a byte loop with its chunk paths (and the AVX2 and
// AVX-512 kernels of kxwide.cpp and kxwide512.cpp) beside it, and the header block that both
// programs take from mapkind's reader.
#include "kxfunct.h"

#include <algorithm>
#include <cstring>

#include "kxwide.h"
#include "kxwide512.h"
#include "wordscan.h"

namespace {

// Which bytes, coming after a LF, take the indent before them.
struct IndentTable {
	unsigned char takes[256];
};

constexpr IndentTable
make_indent_table()
{
	IndentTable t = {};

	for (int c = 0; c < 256; c++)
		t.takes[c] = c != '{' && c != '}' && c != '\0';
	return t;
}

constexpr IndentTable indent_after = make_indent_table();

// Export: lays out text from in to out as export_kelvrix would byte by
// byte, a chunk at a time while it and the next chunk (whose first byte
// decides the indent after this one's last LF; reach) and room for their
// largest outcome (room_needed) are at hand, up to a NUL or the limits.  The marks
// of the next chunk are found before the LFs and '}'s of this one are laid
// out, so that they are at hand once the loop over these ends.  A '}'
// that gets a line end (one after an even number of quotes on its line:
// *quoted is kept up to date) goes out with the stretch before it; each
// LF or such '}' is then followed by the same line end and indent, of
// which the indent is kept only after a LF that wants it.  The stretches
// go out a window at a time (loads and stores may reach 64 bytes past).
// Must start where no indent is pending (the last byte taken was not a
// LF); leaves none pending, since a LF taken here has its indent
// decided.  Returns the count of bytes taken; none on the plain path,
// where the byte loop takes them all.
uint32_t
export_chunks(StreamHold *in, StreamHold *out, uint32_t len, bool *quoted)
{
	// A chunk grows to 3 bytes a byte at most (a LF to CR LF and an
	// indent, a '}' to '}' CR LF): 192 bytes; the window stores of its
	// last stretch reach 64 past their start, so 256 bytes at most are
	// stored, and room for 5 chunks leaves one to spare.  The loads reach
	// the last byte of the next chunk; reach asks for one byte more, as
	// slack.
	const size_t reach = 2 * chunk_size + 1, room_needed = 5 * chunk_size;
	unsigned char *start = in->p, *src = in->p, *dst = out->p;
	size_t n = std::min(hold_avail(in), size_t{len}), room = hold_room(out);

	if (n < reach || room < room_needed || in->tier == tier_plain)
		return 0;
	// The line end and its indent as one 4-byte store after each LF or
	// '}': CR LF space 0 on a text stream.  After a LF followed by "b",
	// dst moves on 3 (CR LF and the indent kept) and the stretch from
	// "b" on goes over the fourth byte; after a '}', or a LF followed by
	// a brace, it moves on 2 and the next stretch goes over the space.
	unsigned char line_end[4] = {};
	unsigned char *e = hold_store_lf(out, line_end);
	size_t lf_len = static_cast<size_t>(e - line_end);
	*e = ' ';
	uint32_t word;
	std::memcpy(&word, line_end, sizeof word);

	// '}' is odd and LF even: the low bit tells which of the two a mark is.
	static_assert(('}' & 1) == 1 && ('\n' & 1) == 0, "'}' is odd, LF even");
	unsigned char *src_end = src + n - reach, *dst_end = dst + room - room_needed;
	uint64_t next_lf = chunk_marks(src, '\n'), next_brace = chunk_marks(src, '}');
	uint64_t next_quote = chunk_marks(src, '"');
	bool next_nul = chunk_has(src, '\0');
	while (src <= src_end && dst <= dst_end) {
		uint64_t lf = next_lf, brace = next_brace, quote = next_quote;
		bool nul = next_nul;
		next_lf = chunk_marks(src + chunk_size, '\n');
		next_brace = chunk_marks(src + chunk_size, '}');
		next_quote = chunk_marks(src + chunk_size, '"');
		next_nul = chunk_has(src + chunk_size, '\0');
		uint64_t stops = lf | (brace & ~line_quotes(quote, lf, quoted));
		size_t stop = chunk_size;
		if (nul) {
			stop = first_mark(chunk_marks(src, '\0'));
			stops &= (uint64_t{1} << stop) - 1;
		}
		size_t at = 0;
		while (stops != 0) {
			size_t k = first_mark(stops);
			size_t is_brace = src[k] & 1u;
			size_t indent = indent_after.takes[src[k + 1]] & (is_brace ^ 1);
			size_t end = k + is_brace;
			copy_stretch(dst, src + at, end - at);
			dst += end - at;
			std::memcpy(dst, &word, sizeof word);
			dst += lf_len + indent;
			at = k + 1;
			stops &= stops - 1;
		}
		copy_stretch(dst, src + at, stop - at);
		dst += stop - at;
		src += stop;
		if (nul)
			break;
	}
	in->p = src;
	out->p = dst;
	return static_cast<uint32_t>(src - start);
}

// Import: moves text from in to out, as import_kelvrix would byte by
// byte, a chunk at a time while it and room for it are at hand: each
// block without the bytes to drop (its loads and stores may reach 81
// bytes past).  *prev is the last byte kept (only whether it is a LF
// counts) and is kept up to date.  Takes nothing on the plain path.
void
import_chunks(StreamHold *in, StreamHold *out, int *prev)
{
	const size_t reach = 2 * chunk_size;
	unsigned char *src = in->p, *dst = out->p;
	size_t n = hold_avail(in), room = hold_room(out);

	if (n < reach || room < reach || in->tier == tier_plain)
		return;
	unsigned char *src_end = src + n - reach, *dst_end = dst + room - reach;
	bool after_lf = *prev == '\n';
	while (src <= src_end && dst <= dst_end) {
		uint64_t drop = layout_drops(src, &after_lf), marks[4];
		for (size_t i = 0; i < 4; i++)
			marks[i] = drop >> i * block_size & 0xFFFF;
		dst = squeeze_chunk(dst, src, marks);
		src += chunk_size;
	}
	*prev = after_lf ? '\n' : 0;
	in->p = src;
	out->p = dst;
}

// Export on the AVX2 or AVX-512 kernel (export_wide, export_wide512), into
// a def that stores its LFs as CR LF: as export_chunks, but from any place
// (an indent after a LF is the next byte's to take).  *prev_char is the last byte taken
// (only whether it is a LF counts).
uint32_t
export_wide_chunks(StreamHold *in, StreamHold *out, uint32_t len, bool *quoted, int *prev_char)
{
	size_t n = std::min(hold_avail(in), size_t{len});
	bool after_lf = *prev_char == '\n';
	unsigned char *end;
	size_t took = in->tier == tier_avx512
	    ? export_wide512(in->p, n, out->p, hold_room(out), quoted, &after_lf, &end)
	    : export_wide(in->p, n, out->p, hold_room(out), quoted, &after_lf, &end);

	if (took == 0)
		return 0;
	in->p += took;
	out->p = end;
	*prev_char = after_lf ? '\n' : 0;
	return static_cast<uint32_t>(took);
}

enum WideEnd { wide_more, wide_ended, wide_write_failed };

// Import on the AVX2 or AVX-512 kernel (import_wide, import_wide512), the
// def's bytes as read going straight to the new map's buffer, once the
// def's buffer has delivered all it holds (in); ck, when given, is shown
// the text.  Goes on while max_text is more than margin away (*written
// counts the text bytes written), and as long as a chunk is at hand:
// then the byte loop takes the bytes left (through the stream's text
// rules and watch) and the new map's buffer drains when full, as it
// would.  wide_ended when there is no more data (the stream tells
// whether a read failed), wide_more when the byte loop is to go on.
WideEnd
import_wide_run(StreamHold *in, StreamHold *out, uint64_t max_text, uint64_t margin,
    uint64_t *written, int *prev_char, EntCheck *ck)
{
	WideEnd end = wide_more;
	bool after_lf = *prev_char == '\n';
	auto kernel = in->tier == tier_avx512 ? import_wide512 : import_wide;

	if (in->p < in->rend)
		return wide_more;
	// The def's bytes as read, not through its buffer: its hold is given
	// back for them, and taken again at the end.
	stream_unhold(in);
	while (end == wide_more && max_text - *written > margin) {
		const unsigned char *raw;
		size_t n = stream_raw(in->s, &raw), took;
		if (n == 0) {
			end = wide_ended;
			break;
		}
		unsigned char *put;
		if (hold_room(out) >= import_wide_room) {
			took = kernel(raw, n, out->p, hold_room(out), &after_lf, ck, &put);
			*written += static_cast<uint64_t>(put - out->p);
			out->p = put;
		} else {
			// The end of the buffer: a chunk by way of a block of its
			// own, and into the buffer a byte at a time.
			unsigned char block[import_wide_room];
			took = kernel(raw, n, block, sizeof block, &after_lf, ck, &put);
			for (unsigned char *b = block; b < put && end == wide_more; b++) {
				if (hold_putc(*b, out) == STREAM_EOF)
					end = wide_write_failed;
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
	bool wide = in.tier >= tier_avx2 && out.text;

	while (len != 0) {
		if (wide || prev_char != '\n') {
			len -= wide ? export_wide_chunks(&in, &out, len, &quoted, &prev_char)
				    : export_chunks(&in, &out, len, &quoted);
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

// Import while max_text is far off: straight into new_bsp's buffer, a
// run of the chunk kernel and then one byte at a time.  Stops at the end
// of the def, at a failed write, or once the text written comes within
// one buffer of max_text.  *written counts the text bytes written.
ImportEnd
import_straight(StreamHold *in, Stream *new_bsp, uint64_t max_text, uint64_t *written,
    int *prev_char, bool *def_ended, EntCheck *ck)
{
	const uint64_t margin = stream_buffer_size(new_bsp) + 1;
	StreamHold out = stream_hold(new_bsp);
	ImportEnd end = import_done;
	bool wide = in->tier >= tier_avx2 && in->text;
	int cur_char;

	while (max_text - *written > margin) {
		if (wide) {
			WideEnd w = import_wide_run(in, &out, max_text, margin, written, prev_char, ck);
			if (w == wide_ended) {
				*def_ended = true;
				break;
			}
			if (w == wide_write_failed) {
				end = import_write_failed;
				break;
			}
		} else {
			unsigned char *start = out.p;
			import_chunks(in, &out, prev_char);
			*written += static_cast<uint64_t>(out.p - start);
		}
		if ((cur_char = hold_getc(in)) == STREAM_EOF) {
			*def_ended = true;
			break;
		}
		if (*prev_char == '\n' && (cur_char == ' ' || cur_char == '\n'))
			continue;
		if (hold_putc(cur_char, &out) == STREAM_EOF) {
			end = import_write_failed;
			break;
		}
		++*written;
		*prev_char = cur_char;
	}
	stream_unhold(&out);
	return end;
}

void
feed_check(void *ck, const unsigned char *p, size_t n)
{
	entcheck_feed(static_cast<EntCheck *>(ck), p, n);
}

} // namespace

ImportEnd
import_kelvrix(Stream *kxf, Stream *new_bsp, uint64_t max_text, EntCheck *ck)
{
	unsigned char buffer[512];
	if (ck)
		stream_watch(kxf, feed_check, ck);
	StreamHold in = stream_hold(kxf);
	int ctr = 0, prev_char = 0, cur_char;
	uint64_t written = 0;
	bool def_ended = false;
	ImportEnd end = import_straight(&in, new_bsp, max_text, &written, &prev_char, &def_ended, ck);

	// Near max_text, in 512-byte blocks counted from the start of the
	// text: the whole blocks that fit are written, and the def is read no
	// further than the block that does not.
	size_t block = 512 - static_cast<size_t>(written % 512);
	while (end == import_done && !def_ended) {
		if ((cur_char = hold_getc(&in)) == STREAM_EOF)
			break;
		if (static_cast<size_t>(ctr) >= block) {
			end = put_block(buffer, block, &written, max_text, new_bsp);
			if (end != import_done)
				break;
			ctr = 0;
			block = 512;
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
