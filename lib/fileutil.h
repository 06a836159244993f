// File helpers shared by both programs: probing, opening with a reported
// failure, and copying byte ranges between streams.
#ifndef FILEUTIL_H
#define FILEUTIL_H

#include <cstdint>

#include "stream.h"

// 1 when the file can be opened for reading; otherwise prints the
// not-found message and returns 0.  Leaves nothing open.
int fexist(const char *filename);

// The open stream, or nullptr after a message naming the file.
Stream *safeopen(const char *filename, const char *mode);

// Copies len bytes from src to dest in 512-byte chunks; 0, or -1 at the
// first read or write that fails.  Prints nothing.
int copy(Stream *dest, Stream *src, uint32_t len);

// Prints an error text and then the file name on a line of its own.
void report_file(const char *text, const char *filename);

// The same, then ends the process with status 1.
[[noreturn]] void fail_file(const char *text, const char *filename);

#endif
