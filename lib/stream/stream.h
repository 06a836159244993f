// Buffered byte streams with DOS text-mode rules.
//
// Mode strings: "rb"/"wb" binary, "rt"/"wt" text.  A binary stream passes
// every byte unchanged.  A text stream, on writing, stores each LF as CR LF;
// on reading, drops every CR and ends the data for good at the first 0x1A.
// Standard output and standard error are text streams; standard error is
// unbuffered.  A binary stream is a map's, read and written at places:
// a FIFO given as one is opened at once, without waiting for its other
// end, and cannot be written (it cannot be positioned); a text stream
// waits for it, as any reader or writer of it does.  When the process
// ends, by return from main or by stream_exit(), every open stream is
// written out and closed.
#ifndef STREAM_H
#define STREAM_H

#include <cstddef>
#include <cstdint>

#include "tier.h"

#define STREAM_EOF (-1)

typedef void (*StreamWatch)(void *ctx, const unsigned char *p, size_t n);

// What a read stream takes its bytes from in place of a file: a decoder
// fed by another stream (unpack.h).  read gives the next bytes, their
// count, 0 at the end or -1 after a failure (which marks the stream the
// decoder reads); end releases it when the stream is closed.
struct StreamSource {
	long (*read)(StreamSource *src, unsigned char *dst, size_t len);
	void (*end)(StreamSource *src);
};

// A stream is opaque outside the stream layer (streamlayer.h); the
// functions below are all there is to it.
struct Stream;

// Sets the process up for the streams, first thing in main: opens the
// null device on each standard descriptor that is closed, so that no
// file opened later takes one of them (and, being written as standard
// output or error, gets the messages), and makes writes to a pipe whose
// reader has gone, or past the file size limit, fail as writes rather
// than end the process by a signal.  0, or -1 with *failed the name of
// the null device that could not be opened and *err why.
int stream_start(const char **failed, int *err);

// nullptr on failure, *err (when err is given) then telling why
// (stream_out_of_memory() when memory ran out), else 0.  A "w" mode cuts
// the file to length 0, as stream_create does.
Stream *stream_open(const char *name, const char *mode, int *err = nullptr);

// Whether name is a FIFO (a named pipe), which a look at it, opening it
// and closing it again, would break: a writer that opened it for the
// reader to come would lose what it writes.  0 when not, or when that
// cannot be told.
int stream_is_fifo(const char *name);

// Whether a file whose first n bytes (1 to 8) are these is worth keeping.
typedef bool (*StreamKeep)(const unsigned char *head, size_t n);

// Why stream_create() gave no stream: clash, the index in keep of the
// input it would have emptied, stream_kept when it keeps the file for its
// first bytes, stream_backup when the rename that keeps the file it
// replaces failed (stream_backup_name() is then the name it was to get),
// else n_keep; err, the system's error of the call that failed (0 when
// the stream was made).
struct StreamRefusal {
	size_t clash;
	int err;
};
const size_t stream_kept = SIZE_MAX;
const size_t stream_backup = SIZE_MAX - 1;

// What stream_create() does with a file that the name holds, when that
// is a regular file of at least one byte: cut it and write it over, as
// stream_open() does; keep it as name~ (an older name~ replaced), the
// name then taking a new file with its permission bits (POSIX); or keep
// it so, and take the output back when the process ends by a failed
// stream_exit() (any status but 0): the file made removed (when the
// name still leads to it), the file kept renamed back, an older name~
// too, and an empty file that was written emptied again.  Its
// successful stream_close() ends that.  Devices, pipes and the console
// are written as they are, with nothing kept or taken back, and so is a
// file that a standard descriptor is open on too (named /dev/stdout, say,
// a name that is not the user's to rename).
enum StreamReplace { replace_cut, replace_keep, replace_undo };

// Opens name for writing ("wb" or "wt") unless the file it opens is the
// file of one of the n_keep streams in keep, or a file that keep_file,
// when given, keeps for its first bytes: the file is cut to length 0
// only once it is known to be none of them, so a name that another name
// or link leads to, or one swapped in before the open, cannot empty an
// input.  The first n_renamable streams of keep may be that file when
// it is kept as name~ (how): they are then read on under that name.  A
// name that leads to no file gets a new one.  nullptr when the open, a
// test, the cut or a rename fails (why->clash is n_keep, or
// stream_backup; why->err tells why), when the file is that of
// keep[why->clash], or when it is kept (why->clash is stream_kept); the
// file and its names are then left as they were.
Stream *stream_create(const char *name, const char *mode, Stream *const *keep, size_t n_keep,
    StreamRefusal *why, StreamKeep keep_file = nullptr, StreamReplace how = replace_cut,
    size_t n_renamable = 0);

// The name~ whose rename failed in the last stream_create().
const char *stream_backup_name();

// Writes out pending output and closes.  Returns 0, or -1 when any write,
// flush, seek or close of this output stream has failed, with the error
// of the last of them in *err (when err is given; else 0).
int stream_close(Stream *s, int *err = nullptr);

// Block transfers report whole items, as fread and fwrite do.  A short
// read still consumes the bytes that were there.
size_t stream_read(void *dst, size_t size, size_t count, Stream *s);
size_t stream_write(const void *src, size_t size, size_t count, Stream *s);

// A text stream opened for reading, before it has delivered a byte: its
// file's first n bytes (n at most the buffer's size) to head, read as far
// as needed and still to be delivered.  The count, fewer than n when the
// file is shorter; -1 when a read failed, after which the stream delivers
// nothing and keeps the error mark.
long stream_head(Stream *s, unsigned char *head, size_t n);

// The same stream: the first n bytes that stream_head() gave are not
// delivered.
void stream_skip_head(Stream *s, size_t n);

// A text stream whose data ended at a 0x1A: reads on in its file past
// that byte, only as far as the first byte that matters.  1 when there
// is one, 0 when the file ends first or the data did not end at a 0x1A,
// -1 when a read failed (the stream keeps the error mark).
int stream_find_past_end(Stream *s, bool (*matters)(unsigned char c));

// A text stream for reading whose buffer has delivered all it holds: its
// file's bytes that are read but not yet taken, as they stand in the file
// (CRs and 0x1A in them), the next stretch read when none wait; *p is
// where they start.  The count, 0 when there is no more data: the file
// has ended, a read has failed (the stream keeps the error mark), or the
// data has ended at a 0x1A.  For a caller that applies the text rules
// itself: the bytes it takes (stream_take_raw()) are not delivered, and
// not handed to the watch.
size_t stream_raw(Stream *s, const unsigned char **p);
void stream_take_raw(Stream *s, size_t n);

// Hands fn, with ctx, every run of bytes that the read stream s takes
// into its buffer from now on, as it will deliver them (a text stream's
// CRs dropped, nothing from its 0x1A on), in order, once each.
void stream_watch(Stream *s, StreamWatch fn, void *ctx);

// Moves len bytes from the position of src to that of dest, as a block
// read and write would: inside the kernel where the system can copy
// between the two files, else through the buffers.  Returns the count
// moved; fewer when src ends first or a read or write fails, the stream
// whose call failed then keeping the error mark.  A kernel copy that
// fails goes on through a buffer, so that a failure is always that of a
// read of src or a write of dest.
int64_t stream_copy(Stream *dest, Stream *src, int64_t len);

// One byte, 0 to 255, or STREAM_EOF at the end of the data or on failure.
int stream_getc(Stream *s);

// Returns the byte written, or STREAM_EOF on failure.
int stream_putc(int c, Stream *s);

// The size of the stream's buffer: what a drain hands the file at most.
size_t stream_buffer_size(const Stream *s);

// Tests: the tier of kernels the stream runs from now on, in place of
// kernel_tier()'s.
void stream_set_tier(Stream *s, Tier tier);

// A byte loop's own copy of a stream's buffer position, so that the
// position stays in registers instead of being stored and reloaded around
// every byte put into a buffer.  Take it with stream_hold(), move bytes
// on that stream only through the hold (hold_getc(), hold_putc() and the
// direct access below), and hand it back with stream_unhold() before any
// other call on the stream; builds that check holds (KX_CHECK_HOLDS: the
// debug, sanitizer and fault-seam builds) end the process at a call that
// breaks the rule.  The bytes and results are those of stream_getc() and
// stream_putc().
struct StreamHold {
	Stream *s;
	unsigned char *p;	// next byte to take or fill
	unsigned char *rend;	// end of the read data
	unsigned char *wend;	// end of the room for the putc fast path
	bool text;		// a LF is stored as CR LF
	Tier tier;		// the tier of kernels the stream runs
};

StreamHold stream_hold(Stream *s);
void stream_unhold(StreamHold *h);

// With nothing at hand (hold_avail() is 0), reads the next stretch into
// the buffer; false when there is no more (the end, or a failed read).
bool hold_more(StreamHold *h);

// hold_putc() where the room is used up: through the stream's buffer.
int hold_put_slow(int c, StreamHold *h);

// Bytes that a loop may take straight from h->p, then moving h->p on.
inline size_t
hold_avail(const StreamHold *h)
{
	return h->p < h->rend ? static_cast<size_t>(h->rend - h->p) : 0;
}

// Bytes that a loop may store straight at h->p, then moving h->p on,
// provided none of them is a LF (which a text stream stores as CR LF).
inline size_t
hold_room(const StreamHold *h)
{
	return h->p < h->wend ? static_cast<size_t>(h->wend - h->p) : 0;
}

// Stores a LF at p the way the stream keeps it (CR LF on a text stream),
// within the room hold_room() gave; returns the byte after it.
inline unsigned char *
hold_store_lf(const StreamHold *h, unsigned char *p)
{
	if (h->text)
		*p++ = '\r';
	*p++ = '\n';
	return p;
}

inline int
hold_getc(StreamHold *h)
{
	if (h->p < h->rend || hold_more(h))
		return *h->p++;
	return STREAM_EOF;
}

// A text stream's LF goes in as CR LF here too while both fit.
inline int
hold_putc(int c, StreamHold *h)
{
	unsigned char b = static_cast<unsigned char>(c);

	if (h->p < h->wend) {
		if (b != '\n' || !h->text) {
			*h->p++ = b;
			return b;
		}
		if (h->wend - h->p > 1) {
			h->p[0] = '\r';
			h->p[1] = b;
			h->p += 2;
			return b;
		}
	}
	return hold_put_slow(b, h);
}

// Position counts the bytes still held in the buffer (binary streams).
int64_t stream_tell(Stream *s);
// Offset from the start of the file, no range test of its own; 0 or -1.
// A stream whose seek fails keeps an error mark, as after a failed write
// or read: an output stream takes no more output, and an input delivers
// nothing until a seek succeeds (the mark stays).
int stream_seek(Stream *s, int64_t off);
// Length of the file under the stream, or -1 (*err tells why, else 0;
// the stream keeps no mark).
int64_t stream_length(Stream *s, int *err);
int stream_flush(Stream *s);
bool stream_error(Stream *s);
// Why the stream's last failed call failed (as sys_error() told it),
// while stream_error().
int stream_sys_error(Stream *s);

// Whether err says that memory ran out.
bool stream_out_of_memory(int err);

// The system's own words for err, with no final period or line end, NUL
// ended, into buf of len bytes (256 hold any).
void stream_error_text(int err, char *buf, size_t len);

Stream *stream_stdout();
Stream *stream_stderr();

#if defined(__GNUC__)
#define STREAM_PRINTF_LIKE __attribute__((format(printf, 2, 3)))
#else
#define STREAM_PRINTF_LIKE
#endif
void stream_printf(Stream *s, const char *fmt, ...) STREAM_PRINTF_LIKE;

// Heap memory for the stream layer's callers, released with std::free;
// nullptr when there is none.
void *stream_alloc(size_t len);

// Writes out and closes every open stream, takes back an output that is
// to be taken back when status is not 0 (stream_create()), then ends
// the process.
[[noreturn]] void stream_exit(int status);

#ifdef KX_EXIT_THROWS
// In-process builds of the programs (fuzzing) only: stream_exit throws
// this instead of ending the process.
struct StreamExit {
	int status;
};
#endif

#endif
