// The def conversions' AVX2 kernels: the export's layout, a chunk at a
// time on the bytes as they stand in the stream buffers.  kxfunct.cpp runs them where the streams' paths are
// paths_avx2; the byte loops there are their reference.
#ifndef KXWIDE_H
#define KXWIDE_H

#include <cstddef>

// Room the export needs at hand: three times a chunk.
const size_t export_wide_room = 192;

// Lays out the text at src, n bytes, into dst, room bytes, as the export's
// byte loop would, its LFs as CR LF: whole chunks, while a chunk and
// export_wide_room are at hand, up to the first chunk that holds a NUL.
// *quoted (an odd number of quotes on the line so far) and *after_lf (the
// last byte taken is a LF) say so of the bytes before src, and are kept
// up to date.  Returns the count of bytes taken; *end is the end of the
// bytes put.
size_t export_wide(const unsigned char *src, size_t n, unsigned char *dst, size_t room,
    bool *quoted, bool *after_lf, unsigned char **end);

#endif
