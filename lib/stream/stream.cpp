// The stream layer: buffered streams over the system's files, their
// reads, writes (LF written as CR LF on a text stream), seeks and closes,
// and the error marks of their failures.  Text-mode reading is
// streamtext.cpp, the holds streamhold.cpp, the list of open streams and
// the standard streams streamlist.cpp, the copy engine streamcopy.cpp.
#include "stream.h"

#include <cstdlib>
#include <cstring>

#include "streamlayer.h"
#include "sysfile.h"

namespace {

// Measured with bench/kxbench.py --sweep (128 KiB to 1 MiB, all in turn):
// 256 KiB reads and writes export a 64 MiB text in 31 ms against 34 with
// 128 KiB, and import and splice as fast; 512 KiB and 1 MiB export it in
// 29 ms but import a 1 MiB map in 4.2 to 5.2 ms against 3.5 and take
// kximport past 4 MiB resident.  The sweep builds other sizes with
// KX_STREAM_BUFFER_KIB.
#ifndef KX_STREAM_BUFFER_KIB
#define KX_STREAM_BUFFER_KIB 256
#endif
const size_t file_bufsize = KX_STREAM_BUFFER_KIB * 1024;

// A failed call on the stream, and why.
void
note_failure(Stream *s, int err)
{
	s->error = true;
	s->err = err;
}

// The error of a write that moved n bytes, n <= 0: a write that takes
// nothing, and says nothing, has found the disk full.
int
write_error(long n)
{
	return n < 0 ? sys_error() : sys_no_space;
}

// A failed read: nothing more is delivered.
void
read_failed(Stream *s)
{
	note_failure(s, sys_error());
	s->eof = true;
}

// Hands the buffered output to the file.  On failure the output is
// dropped and the stream keeps an error mark.
int
drain(Stream *s)
{
	size_t done = 0;

	if (!s->writing)
		return 0;
	while (done < s->pos && !s->error) {
		long n = sys_write(s->fd, s->buf + done, s->pos - done);
		if (n <= 0)
			note_failure(s, write_error(n));
		else
			done += static_cast<size_t>(n);
	}
	s->base += static_cast<int64_t>(s->pos);
	s->pos = 0;
	return s->error ? -1 : 0;
}

// Copies bytes into the buffer, CR LF for each LF on a text stream.
bool
put_bytes(Stream *s, const unsigned char *src, size_t len)
{
	if (!s->writing || s->error)
		return false;
	if (!s->text) {
		while (len > 0) {
			if (s->pos == s->cap && drain(s) != 0)
				return false;
			size_t n = s->cap - s->pos < len ? s->cap - s->pos : len;
			std::memcpy(s->buf + s->pos, src, n);
			s->pos += n;
			src += n;
			len -= n;
		}
		return true;
	}
	for (size_t i = 0; i < len; i++) {
		size_t need = src[i] == '\n' ? 2 : 1;
		if (s->cap - s->pos < need && drain(s) != 0)
			return false;
		if (src[i] == '\n')
			s->buf[s->pos++] = '\r';
		s->buf[s->pos++] = src[i];
	}
	return true;
}

bool
finish_put(Stream *s, bool ok)
{
	if (ok && s->unbuffered)
		ok = drain(s) == 0;
	return ok;
}

// Opens a file for stream_open_file(): a binary stream is a map's, read and
// written at places (sysfile.h); one for writing opens the file that
// the name leads to, or when there is none makes it (*made).  A name
// that leads nowhere but is taken (a link to no file) gives the open's
// error.
int
open_fd(const char *name, bool writing, bool text, bool *made)
{
	*made = false;
	if (!writing)
		return sys_open(name, text ? open_read : open_read_placed);
	int fd = sys_open(name, text ? open_write : open_write_placed);
	if (fd >= 0 || !sys_missing(sys_error()))
		return fd;
	int err = sys_error();
	fd = sys_create(name, -1);
	if (fd >= 0)
		*made = true;
	else if (sys_taken(sys_error()))
		sys_set_error(err);
	return fd;
}

} // namespace

void
stream_discard(Stream *s)
{
	int err = sys_error();

	stream_release(s);
	sys_set_error(err);
}

Stream *
stream_open_file(const char *name, const char *mode, bool *made)
{
	bool writing;

	switch (mode[0]) {
	case 'r':
		writing = false;
		break;
	case 'w':
		writing = true;
		break;
	default:
		sys_set_error(sys_bad_argument);
		return nullptr;
	}
	bool text = std::strchr(mode, 'b') == nullptr;

	Stream *s = static_cast<Stream *>(sys_alloc(sizeof *s));
	unsigned char *buf = s ? static_cast<unsigned char *>(sys_alloc(file_bufsize)) : nullptr;
	unsigned char *raw = nullptr;
	if (buf && text && !writing)
		raw = static_cast<unsigned char *>(sys_alloc(file_bufsize));
	int fd = buf && (raw || !text || writing) ? open_fd(name, writing, text, made) : -1;
	if (fd < 0) {
		int err = sys_error();
		std::free(raw);
		std::free(buf);
		std::free(s);
		sys_set_error(err);
		return nullptr;
	}
	stream_init(s, fd, buf, file_bufsize, writing, text, false);
	s->raw = raw;
	stream_link(s);
	return s;
}


long
stream_read_next(Stream *s, unsigned char *dst, size_t len)
{
	long n = sys_read(s->fd, dst, len);

	if (n < 0)
		read_failed(s);
	return n;
}


void
stream_init(Stream *s, int fd, unsigned char *buf, size_t cap, bool writing, bool text,
    bool unbuffered)
{
	s->buf = buf;
	s->raw = nullptr;
	s->raw_pos = s->raw_end = 0;
	s->cap = cap;
	s->pos = s->end = 0;
	s->base = 0;
	s->fd = fd;
	s->writing = writing;
	s->text = text;
	s->unbuffered = unbuffered;
	s->eof = s->sub_end = s->error = false;
	s->err = 0;
	s->held = false;
	s->tier = kernel_tier();
	s->watch = nullptr;
	s->watch_ctx = nullptr;
	s->source = nullptr;
}

int
stream_release(Stream *s)
{
	int rc = drain(s), err = s->err;

	stream_unlink(s);
	// The standard streams' buffers are static: they stay, as they are.
	bool owned = s->source || s->fd > 2;
	if (s->source) {
		s->source->end(s->source);
	} else if (s->fd > 2 && sys_close(s->fd) != 0 && rc == 0) {
		err = sys_error();
		rc = -1;
	}
	if (owned) {
		std::free(s->buf);
		std::free(s->raw);
		std::free(s);
	}
	if (rc != 0)
		sys_set_error(err);
	return rc;
}

size_t
stream_put_room_end(const Stream *s)
{
	return s->writing && !s->unbuffered && !s->error ? s->cap : 0;
}

int
stream_drain(Stream *s)
{
	return drain(s);
}

void
stream_read_failed(Stream *s)
{
	read_failed(s);
}

void
stream_write_failed(Stream *s, long n)
{
	note_failure(s, write_error(n));
}

Stream *
stream_open_source(StreamSource *src)
{
	Stream *s = static_cast<Stream *>(sys_alloc(sizeof *s));
	unsigned char *buf = s ? static_cast<unsigned char *>(sys_alloc(file_bufsize)) : nullptr;

	if (!buf) {
		std::free(s);
		return nullptr;
	}
	stream_init(s, -1, buf, file_bufsize, false, false, false);
	s->source = src;
	stream_link(s);
	return s;
}

Stream *
stream_open(const char *name, const char *mode, int *err)
{
	StreamRefusal why;
	bool made;
	Stream *s = mode[0] == 'w' ? stream_create(name, mode, nullptr, 0, &why)
				   : stream_open_file(name, mode, &made);

	if (err)
		*err = s ? 0 : mode[0] == 'w' ? why.err : sys_error();
	return s;
}

int
stream_close(Stream *s, int *err)
{
	stream_check(s);
	bool output = stream_is_output(s);
	int rc = stream_release(s);
	if (err)
		*err = rc == 0 ? 0 : sys_error();
	if (output)
		stream_output_closed(rc == 0);
	return rc;
}

size_t
stream_read(void *dst, size_t size, size_t count, Stream *s)
{
	stream_check(s);
	if (size == 0 || count == 0)
		return 0;
	if (count > SIZE_MAX / size)
		return 0;
	unsigned char *out = static_cast<unsigned char *>(dst);
	size_t want = size * count, got = 0;
	while (got < want) {
		if (s->pos == s->end && !stream_refill(s))
			break;
		size_t n = s->end - s->pos;
		if (n > want - got)
			n = want - got;
		std::memcpy(out + got, s->buf + s->pos, n);
		s->pos += n;
		got += n;
	}
	return got / size;
}

size_t
stream_write(const void *src, size_t size, size_t count, Stream *s)
{
	stream_check(s);
	if (size == 0 || count == 0)
		return 0;
	if (count > SIZE_MAX / size)
		return 0;
	bool ok = put_bytes(s, static_cast<const unsigned char *>(src), size * count);
	return finish_put(s, ok) ? count : 0;
}

int
stream_getc(Stream *s)
{
	stream_check(s);
	if (s->pos < s->end || stream_refill(s))
		return s->buf[s->pos++];
	return STREAM_EOF;
}

int
stream_putc(int c, Stream *s)
{
	unsigned char b = static_cast<unsigned char>(c);

	stream_check(s);
	if (s->pos < stream_put_room_end(s) && (b != '\n' || !s->text)) {
		s->buf[s->pos++] = b;
		return b;
	}
	return finish_put(s, put_bytes(s, &b, 1)) ? b : STREAM_EOF;
}

size_t
stream_buffer_size(const Stream *s)
{
	return s->cap;
}

void
stream_set_tier(Stream *s, Tier tier)
{
	stream_check(s);
	s->tier = tier;
}

int64_t
stream_tell(Stream *s)
{
	stream_check(s);
	return s->base + static_cast<int64_t>(s->pos);
}

int
stream_seek(Stream *s, int64_t off)
{
	stream_check(s);
	int rc = drain(s);

	// Output written after a failed seek would land in the wrong place:
	// the stream keeps an error mark, so its close reports the failure.
	// An input whose seek failed delivers nothing more, until a seek
	// puts it where a read can go on; its mark stays, as stdio's does.
	if (sys_seek(s->fd, off) != 0) {
		if (s->writing)
			note_failure(s, sys_error());
		else
			read_failed(s);
		return -1;
	}
	s->base = off;
	s->pos = s->end = 0;
	s->raw_pos = s->raw_end = 0;
	if (!s->text)
		s->eof = false;
	return rc;
}

int64_t
stream_length(Stream *s, int *err)
{
	stream_check(s);
	drain(s);
	int64_t size = sys_size(s->fd);
	*err = size < 0 ? sys_error() : 0;
	return size;
}

int
stream_flush(Stream *s)
{
	stream_check(s);
	return drain(s);
}

bool
stream_error(Stream *s)
{
	return s->error;
}

int
stream_sys_error(Stream *s)
{
	return s->err;
}

bool
stream_out_of_memory(int err)
{
	return err == sys_no_memory;
}

void
stream_error_text(int err, char *buf, size_t len)
{
	sys_error_text(err, buf, len);
}

void *
stream_alloc(size_t len)
{
	return sys_alloc(len);
}
