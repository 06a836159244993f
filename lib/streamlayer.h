// What the stream layer's own files share and nothing else calls: the
// buffer moves and failure marks of stream.cpp that the copy engine
// (streamcopy.cpp) and the decoding streams (unpack.cpp) need.
#ifndef STREAMLAYER_H
#define STREAMLAYER_H

#include "stream.h"

// Hands the buffered output of a write stream to the file; 0, or -1
// when the stream has an error mark (the output is then dropped).
int stream_drain(Stream *s);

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
