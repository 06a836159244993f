// What the stream layer's own files share and nothing else calls: the
// stream itself, and the buffer moves, failure marks, list links and
// undo of its files (stream.cpp, streamtext.cpp, streamcreate.cpp,
// streamhold.cpp, streamlist.cpp) that the others, the copy engine
// (streamcopy.cpp) and the decoding streams (unpack.cpp) need.
#ifndef STREAMLAYER_H
#define STREAMLAYER_H

#include "stream.h"

struct Stream {
	unsigned char *buf;
	unsigned char *raw;	// text reading: the file's bytes, before buf takes them
	size_t raw_pos;		// the first byte of raw not yet taken
	size_t raw_end;		// bytes of raw that hold read data
	size_t cap;		// size of buf (and of raw)
	size_t pos;		// next byte to take or fill
	size_t end;		// bytes of buf that hold read data
	int64_t base;		// file offset of buf[0] (binary streams)
	int fd;
	bool writing, text, unbuffered;
	bool eof;		// nothing more to read: the data ended at a 0x1A
				// (sub_end), or a read failed
	bool sub_end;		// text stream met 0x1A (the byte before raw_pos)
	bool error;		// a read, write, flush or seek failed
	int err;		// the system's error (sys_error()) of the last such failure
	bool held;		// a StreamHold has the buffer's position
	Tier tier;		// the tier of kernels it runs (kernel_tier(),
				// or another that a test sets)
	StreamWatch watch;	// sees the bytes a read stream delivers, or none
	void *watch_ctx;
	StreamSource *source;	// where a read stream's bytes come from, or none: its file
	Stream *prev, *next;	// the list of open streams
};

// In builds that check holds, ends the process when a call on s comes
// while a StreamHold has its buffer, or when its flags disagree (an
// ended text stream has ended); nothing in the others.
void stream_check(const Stream *s);

// Where the putc fast paths may store up to: the buffer's end, or its
// start (no room at all) on a stream not buffered for writing and after
// a failed write or seek.  An output stream with an error mark takes no
// more bytes, not even into its buffer (put_bytes() tests the mark), so
// that a byte loop meets the failure at its next slow call.
size_t stream_put_room_end(const Stream *s);

// Sets up a stream on fd (-1 for none) with buffer buf of cap bytes.
void stream_init(Stream *s, int fd, unsigned char *buf, size_t cap, bool writing, bool text,
    bool unbuffered);

// Writes out and closes s and takes it off the list of open streams,
// freeing what it owns (a standard stream's buffer is static); 0, or -1
// leaving the error of the last failed call for sys_error().
int stream_release(Stream *s);

// At a failed exit, once every stream is closed: takes back the output
// that stream_create() armed with replace_undo, if any.
void stream_take_back_output();

// Puts s on the list of open streams, or takes it off.
void stream_link(Stream *s);
void stream_unlink(Stream *s);
// Closes a stream that has taken no output; sys_error() stays as the
// failure that made the caller give the stream up.
void stream_discard(Stream *s);

// Opens a stream; one for writing keeps the file's bytes for now.
Stream *stream_open_file(const char *name, const char *mode, bool *made);

// Whether s is the output that stream_create() armed to be taken back;
// its close, ok or failed, ends that or leaves it to the exit.
bool stream_is_output(const Stream *s);
void stream_output_closed(bool ok);

// Hands the buffered output of a write stream to the file; 0, or -1
// when the stream has an error mark (the output is then dropped).
int stream_drain(Stream *s);

// Reads the next stretch of the file into dst; the count, 0 at its end,
// or -1 after a failed read, which ends the data.
long stream_read_next(Stream *s, unsigned char *dst, size_t len);

// Reads the next stretch of a read stream's file into its buffer (text
// rules and watch as for any read); false when there is nothing more.
bool stream_refill(Stream *s);

// Marks a read stream whose read just failed: the system's error kept,
// nothing more delivered.
void stream_read_failed(Stream *s);

// Marks a write stream whose write just moved n <= 0 bytes: the error
// kept (a write that took nothing found the disk full), no more output.
void stream_write_failed(Stream *s, long n);

// A binary read stream whose bytes come from src in place of a file,
// with a buffer of its own; its close ends src.  nullptr when out of
// memory (src is then the caller's to end).
Stream *stream_open_source(StreamSource *src);

#endif
