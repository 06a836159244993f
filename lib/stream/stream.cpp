// The stream layer: buffered streams over the system's files, their
// reads, writes (LF written as CR LF on a text stream), seeks and closes,
// and the error marks of their failures.  Text-mode reading is
// streamtext.cpp, the holds streamhold.cpp, the list of open streams and
// the standard streams streamlist.cpp, the copy engine streamcopy.cpp.
#include "stream.h"

#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streamlayer.h"
#include "sysfault.h"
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

// Closes a stream that has taken no output; sys_error() stays as the
// failure that made the caller give the stream up.
void
discard(Stream *s)
{
	int err = sys_error();

	stream_release(s);
	sys_set_error(err);
}

// Which of the n_keep streams in keep is on the file that name opens
// for reading, or n_keep: an input that cannot be opened for writing (a
// read-only file) is still told by its identity.
size_t
input_named(const char *name, Stream *const *keep, size_t n_keep)
{
	size_t i = n_keep;
	int fd = n_keep > 0 ? sys_open(name, open_read_placed) : -1;

	if (fd < 0)
		return n_keep;
	for (i = 0; i < n_keep; i++)
		if (sys_same_file(fd, keep[i]->fd) > 0)
			break;
	sys_close(fd);
	return i;
}

// Reads the first len bytes of the file open on fd, or as many as it
// holds: a short count is no end.  The count, or -1 on failure.
long
read_head(int fd, unsigned char *head, size_t len)
{
	size_t got = 0;

	while (got < len) {
		long n = sys_read(fd, head + got, len - got);
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	return static_cast<long>(got);
}

// Whether keep_file keeps the file that s was opened on for writing,
// which is size bytes long: 1 when it does, 0 when not or when it has
// nothing to keep (an empty file, a device or a pipe) or nothing the
// user may read, -1 when that cannot be told.  Its bytes are read
// through another open of the name, made sure to be the same file.
int
head_kept(Stream *s, const char *name, StreamKeep keep_file, int64_t size)
{
	unsigned char head[8];

	if (size <= 0)
		return size < 0 ? -1 : 0;
	int fd = sys_open(name, open_read_placed);
	if (fd < 0)
		return sys_denied(sys_error()) ? 0 : -1;
	int same = sys_same_file(fd, s->fd);
	long n = same > 0 ? read_head(fd, head, sizeof head) : -1;
	// Another file by now, or one emptied since: in use by someone else.
	int err = same == 0 || n == 0 ? sys_busy : sys_error();
	sys_close(fd);
	sys_set_error(err);
	if (n <= 0)
		return -1;
	return keep_file(head, static_cast<size_t>(n));
}

// The taking back of an output that a failed run made (replace_undo):
// the file it made removed, or the file it emptied emptied again, and
// the names it renamed renamed back.  The output stream, while it is
// open; the names are the caller's and, for a file kept, the two made
// here (kept and aside, in one allocation).
struct Undo {
	enum What { nothing, remove_made, restore_kept, empty_again } what;
	const char *name;
	char *kept;		// name~
	char *aside;		// an older name~, moved aside; or empty
	SysFileId id;		// the file made or emptied
	Stream *s;
};

Undo undo;

// Set while undo is complete, for a signal's handler to take it back.
volatile sig_atomic_t undo_ready;

// The kept name of a create whose rename failed, for its message.
const char *failed_backup;

// name~ and room for the name an older one is moved aside to, in one
// allocation; nullptr when out of memory.
char *
backup_names(const char *name)
{
	size_t len = std::strlen(name);
	char *kept = static_cast<char *>(sys_alloc(2 * len + 16));

	if (kept) {
		std::memcpy(kept, name, len);
		std::memcpy(kept + len, "~", 2);
		kept[len + 2] = '\0';
	}
	return kept;
}

char *
aside_of(char *kept)
{
	return kept + std::strlen(kept) + 1;
}

// Moves an older kept file (not a directory, whose own rename below
// fails as the system says) to the first free name kept.N, no file
// written over; aside is that name, or empty when there was none.
int
set_aside(const char *kept, char *aside)
{
	int kind = sys_kind(kept);

	aside[0] = '\0';
	if (kind != kind_other)
		return kind < 0 ? -1 : 0;
	size_t len = std::strlen(kept);
	std::memcpy(aside, kept, len);
	aside[len] = '.';
	for (int n = 1; n < 1000; n++) {
		*std::to_chars(aside + len + 1, aside + len + 13, n).ptr = '\0';
		if (sys_rename(kept, aside, false) == 0)
			return 0;
		if (!sys_taken(sys_error()))
			break;
	}
	aside[0] = '\0';
	return -1;
}

// Takes back what u says, ours telling whether the name still leads
// to the file this run made.  Failures are let be: the run has failed
// already, and says so.
void
take_back(const Undo *u, bool ours)
{
	int err = sys_error();
	SysFileId now;

	switch (u->what) {
	case Undo::remove_made:
		if (ours)
			sys_remove(u->name);
		break;
	case Undo::restore_kept:
		if (!ours || sys_remove(u->name) != 0)
			break;
		if (sys_rename(u->kept, u->name, false) == 0 && u->aside[0])
			sys_rename(u->aside, u->kept, false);
		break;
	case Undo::empty_again: {
		int fd = sys_open(u->name, open_write_placed);
		if (fd < 0)
			break;
		if (sys_file_id(fd, &now) > 0 && now.volume == u->id.volume &&
		    now.index == u->id.index)
			sys_truncate(fd);
		sys_close(fd);
		break;
	}
	case Undo::nothing:
		break;
	}
	sys_set_error(err);
}

void
forget_undo()
{
	undo_ready = 0;
	std::free(undo.kept);
	undo = Undo{};
}

// The same when an interrupt or a terminate signal ends the process:
// the calls made are those a signal's handler may make, and the memory
// is left to the end of the process.
void
undo_on_signal()
{
	if (!undo_ready)
		return;
	undo_ready = 0;
	bool ours = undo.what == Undo::empty_again || sys_name_is(undo.name, &undo.id) > 0;
	take_back(&undo, ours);
}

// A successful close of the output: the older kept file moved aside
// goes, and nothing is to be taken back.  A removal that fails leaves
// it where it is.
void
commit_create()
{
	undo_ready = 0;
	if (undo.what == Undo::restore_kept && undo.aside[0])
		sys_remove(undo.aside);
	forget_undo();
}

// The file s was opened on, of size bytes, is kept as name~ (an older
// name~ first moved aside when it is to be taken back on failure), and
// s is put on a new file at the name, with the kept one's permission
// bits.  0, or -1 with *clash stream_backup when a rename failed, the
// names then as they were.
int
keep_as_backup(Stream *s, const char *name, StreamReplace how, size_t *clash)
{
	char *kept = backup_names(name);

	if (!kept)
		return -1;
	char *aside = aside_of(kept);
	aside[0] = '\0';
	if ((how == replace_undo && set_aside(kept, aside) != 0) ||
	    sys_rename(name, kept, true) != 0) {
		int err = sys_error();
		if (aside[0])
			sys_rename(aside, kept, false);
		*clash = stream_backup;
		failed_backup = kept;
		sys_set_error(err);
		return -1;
	}
	int fd = sys_create(name, s->fd);
	if (fd < 0) {
		int err = sys_error();
		if (sys_rename(kept, name, false) == 0 && aside[0])
			sys_rename(aside, kept, false);
		std::free(kept);
		sys_set_error(err);
		return -1;
	}
	// The kept file was only opened, to be sure which it is.
	sys_close(s->fd);
	s->fd = fd;
	undo = Undo{Undo::restore_kept, name, kept, aside, SysFileId{}, s};
	if (how != replace_undo)
		forget_undo();
	return 0;
}

// Arms the taking back of the output s at name for a failed exit: the
// file made, the file kept, or the empty file written.  0, or -1 with
// the output already taken back.
int
arm_undo(Stream *s, const char *name, bool made)
{
	if (undo.what == Undo::nothing) {
		undo = Undo{made ? Undo::remove_made : Undo::empty_again, name, nullptr, nullptr,
		    SysFileId{}, s};
	}
	int file = sys_file_id(s->fd, &undo.id);
	if (file > 0) {
		undo_ready = 1;
		sys_on_interrupt(undo_on_signal);
		return 0;
	}
	if (file == 0 && undo.what == Undo::empty_again) {
		// A device, the console: nothing of it to take back.
		undo = Undo{};
		return 0;
	}
	int err = sys_error();
	Undo u = undo;
	undo = Undo{};
	discard(s);
	take_back(&u, true);
	std::free(u.kept);
	sys_set_error(err);
	return -1;
}

// Opens a file for open_stream(): a binary stream is a map's, read and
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

// Opens a stream; one for writing keeps the file's bytes for now.
Stream *
open_stream(const char *name, const char *mode, bool *made)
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

} // namespace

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

void
stream_take_back_output()
{
	undo_ready = 0;
	if (undo.what == Undo::nothing)
		return;
	bool ours = undo.what == Undo::empty_again || sys_name_is(undo.name, &undo.id) > 0;
	take_back(&undo, ours);
	forget_undo();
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
stream_open(const char *name, const char *mode)
{
	size_t clash;

	bool made;

	if (mode[0] == 'w')
		return stream_create(name, mode, nullptr, 0, &clash);
	return open_stream(name, mode, &made);
}

Stream *
stream_create(const char *name, const char *mode, Stream *const *keep, size_t n_keep,
    size_t *clash, StreamKeep keep_file, StreamReplace how, size_t n_renamable)
{
	*clash = n_keep;
	if (mode[0] != 'w') {
		sys_set_error(sys_bad_argument);
		return nullptr;
	}
	bool made;
	Stream *s = open_stream(name, mode, &made);
	if (!s) {
		int err = sys_error();
		if (err != sys_no_memory)
			*clash = input_named(name, keep, n_keep);
		sys_set_error(err);
		return nullptr;
	}
	// A file of some bytes that is kept as name~ may be an input that
	// may be renamed: it is read on under its new name.  A file that a
	// standard descriptor is open on too is written over as before: its
	// name is one of that descriptor (/dev/stdout), not the user's.
	int64_t size = made || (!keep_file && how == replace_cut) ? 0 : sys_size(s->fd);
	int on_std = how != replace_cut && size > 0 ? sys_on_std(s->fd) : 0;
	if (size < 0 || on_std < 0) {
		discard(s);
		return nullptr;
	}
	bool backup = how != replace_cut && size > 0 && on_std == 0;
	for (size_t i = 0; i < n_keep && !made; i++) {
		int same = sys_same_file(s->fd, keep[i]->fd);
		if (same > 0 && backup && i < n_renamable)
			continue;
		if (same != 0) {
			if (same > 0)
				*clash = i;
			discard(s);
			return nullptr;
		}
	}
	int kept = keep_file && !made ? head_kept(s, name, keep_file, size) : 0;
	if (kept != 0) {
		if (kept > 0)
			*clash = stream_kept;
		discard(s);
		return nullptr;
	}
	int rc = made ? 0 : backup ? keep_as_backup(s, name, how, clash) : sys_truncate(s->fd);
	if (rc != 0) {
		discard(s);
		return nullptr;
	}
	// A file cut as before (a standard descriptor's) is not taken back.
	bool undone = made || backup || size == 0;
	if (how == replace_undo && undone && arm_undo(s, name, made) != 0)
		return nullptr;
	return s;
}

int
stream_is_fifo(const char *name)
{
	return sys_is_fifo(name);
}

const char *
stream_backup_name()
{
	return failed_backup;
}

int
stream_close(Stream *s)
{
	stream_check(s);
	bool output = s == undo.s;
	int rc = stream_release(s);
	if (output && rc == 0)
		commit_create();
	else if (output)
		undo.s = nullptr;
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
stream_length(Stream *s)
{
	stream_check(s);
	drain(s);
	return sys_size(s->fd);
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

int
stream_last_error()
{
	return sys_error();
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
