// copy(): byte ranges from one stream to another, as a loop of 512-byte
// chunks moves them.
#ifndef COPY_H
#define COPY_H

#include <cstdint>

#include "stream.h"

// Copies len bytes from src to dest; 0, or -1 at the first read or write
// that fails.  A source that ends early gives dest the whole 512-byte
// chunks that it could supply, as a loop of 512-byte chunks would.  The
// bytes go through the kernel's own file copy where the system has one.
// Prints nothing.
int copy(Stream *dest, Stream *src, uint32_t len);

#endif
