// Text-mode reading: a text stream's buffer filled from the file's bytes
// as read (raw) with the CRs dropped, up to a 0x1A that ends the data;
// the first bytes read ahead, the bytes after the end, the bytes as read
// for the import's one pass, and the watch that sees what is delivered.
#include <algorithm>
#include <cstring>

#include "dostext.h"
#include "streamlayer.h"

namespace {

const unsigned char dos_eof = 0x1A;


// Text reading: takes the bytes waiting in raw into the buffer, up to
// the first 0x1A (which ends the data, the bytes after it left waiting)
// and without the CRs.  Returns the count of bytes the buffer then holds.
size_t
text_filter(Stream *s)
{
	const unsigned char *in = s->raw + s->raw_pos, *end = s->raw + s->raw_end;
	unsigned char *out;

	// The chunks up to the one with a 0x1A by the kernel, the rest here.
	in += read_text_kernel(s->tier, in, static_cast<size_t>(end - in), s->buf, s->cap, &out);
	for (; in < end; in++) {
		if (*in == dos_eof) {
			s->eof = s->sub_end = true;
			in++;
			break;
		}
		if (*in != '\r')
			*out++ = *in;
	}
	s->raw_pos = static_cast<size_t>(in - s->raw);
	return static_cast<size_t>(out - s->buf);
}

// Text reading: the file's next stretch into raw, unless bytes read
// ahead wait there; false at the end of the file or after a failed read.
bool
fill_raw(Stream *s)
{
	if (s->raw_pos < s->raw_end)
		return true;
	long n = stream_read_next(s, s->raw, s->cap);
	s->raw_pos = 0;
	s->raw_end = n > 0 ? static_cast<size_t>(n) : 0;
	return n > 0;
}

// Reads the next stretch of the file into the buffer; false when there
// is nothing more to read.
bool
refill(Stream *s)
{
	if (s->writing || s->eof)
		return false;
	for (;;) {
		s->base += static_cast<int64_t>(s->end);
		s->pos = s->end = 0;
		size_t len;
		if (s->text) {
			if (!fill_raw(s))
				return false;
			len = text_filter(s);
		} else {
			long n = s->source ? s->source->read(s->source, s->buf, s->cap)
					   : stream_read_next(s, s->buf, s->cap);
			if (n <= 0)
				return false;
			len = static_cast<size_t>(n);
		}
		s->end = len;
		if (s->watch && len > 0)
			s->watch(s->watch_ctx, s->buf, len);
		if (len > 0)
			return true;
		if (s->eof)
			return false;
	}
}

} // namespace

bool
stream_refill(Stream *s)
{
	return refill(s);
}

long
stream_head(Stream *s, unsigned char *head, size_t n)
{
	stream_check(s);
	while (s->raw_end < n && !s->eof) {
		long got = stream_read_next(s, s->raw + s->raw_end, s->cap - s->raw_end);
		if (got < 0)
			return -1;
		if (got == 0)
			break;
		s->raw_end += static_cast<size_t>(got);
	}
	size_t have = std::min(n, s->raw_end);
	std::memcpy(head, s->raw, have);
	return static_cast<long>(have);
}

void
stream_skip_head(Stream *s, size_t n)
{
	stream_check(s);
	s->raw_pos = n;
}

int
stream_find_past_end(Stream *s, bool (*matters)(unsigned char c))
{
	stream_check(s);
	if (!s->sub_end)
		return 0;
	for (;;) {
		for (; s->raw_pos < s->raw_end; s->raw_pos++)
			if (matters(s->raw[s->raw_pos]))
				return 1;
		long n = stream_read_next(s, s->raw, s->cap);
		if (n <= 0)
			return n < 0 ? -1 : 0;
		s->raw_pos = 0;
		s->raw_end = static_cast<size_t>(n);
	}
}

size_t
stream_raw(Stream *s, const unsigned char **p)
{
	stream_check(s);
	if (s->writing || !s->text || s->eof || s->pos < s->end || !fill_raw(s))
		return 0;
	*p = s->raw + s->raw_pos;
	return s->raw_end - s->raw_pos;
}

void
stream_take_raw(Stream *s, size_t n)
{
	stream_check(s);
	s->raw_pos += n;
}

void
stream_watch(Stream *s, StreamWatch fn, void *ctx)
{
	stream_check(s);
	s->watch = fn;
	s->watch_ctx = ctx;
}
