// The def conversions' AVX2 kernels: the export's layout and the import's
// one pass, a chunk at a time on the bytes as they stand in the stream
// buffers.  kxfunct.cpp runs them where the streams' paths are
// tier_avx2 (tier_avx512 runs kxwide512.h's); the byte loops there are
// their reference.
#ifndef KXWIDE_H
#define KXWIDE_H

#include <cstddef>

#include "entcheck.h"

// Bytes the kernels need at hand: the export a chunk and room for three
// times as much; the import a chunk and the 2 bytes after it, and room
// for a chunk and the 16 bytes its stores reach past.
const size_t export_wide_room = 192;
const size_t import_wide_reach = 66, import_wide_room = 80;

// Lays out the text at src, n bytes, into dst, room bytes, as the export's
// byte loop would, its LFs as CR LF: whole chunks, while a chunk and
// export_wide_room are at hand, up to the first chunk that holds a NUL.
// *quoted (an odd number of quotes on the line so far) and *after_lf (the
// last byte taken is a LF) say so of the bytes before src, and are kept
// up to date.  Returns the count of bytes taken; *end is the end of the
// bytes put.
size_t export_wide(const unsigned char *src, size_t n, unsigned char *dst, size_t room,
    bool *quoted, bool *after_lf, unsigned char **end);

// Moves the def's bytes as read at raw, n bytes, to dst, room bytes, as
// reading the def and the import's byte loop would: without its CRs and
// its layout.  Whole chunks, while import_wide_reach bytes and
// import_wide_room are at hand, up to the first chunk that holds a 0x1A;
// *after_lf (the last byte kept is a LF) says so of the bytes before raw
// and is kept up to date.  ck, when given, takes the text of each chunk
// (the bytes without their CRs).  Returns the count of bytes taken; *end
// is the end of the bytes put.
size_t import_wide(const unsigned char *raw, size_t n, unsigned char *dst, size_t room,
    bool *after_lf, EntCheck *ck, unsigned char **end);

#endif
