// The def conversions' AVX-512 kernels: the same work as the AVX2 ones of
// kxwide.h, with the same contracts, a chunk in one register.  kxfunct.cpp
// runs them where the streams' paths are tier_avx512; the byte loops
// there are their reference.
#ifndef KXWIDE512_H
#define KXWIDE512_H

#include <cstddef>

#include "entcheck.h"

// Bytes the export needs at hand: a chunk and room for three times as
// much, and for the 64 bytes its stores reach past.
const size_t export_wide512_room = 256;

// As export_wide() (kxwide.h), with export_wide512_room in place of
// export_wide_room.
size_t export_wide512(const unsigned char *src, size_t n, unsigned char *dst, size_t room,
    bool *quoted, bool *after_lf, unsigned char **end);

// As import_wide() (kxwide.h): import_wide_reach and import_wide_room
// hold here too.
size_t import_wide512(const unsigned char *raw, size_t n, unsigned char *dst, size_t room,
    bool *after_lf, EntCheck *ck, unsigned char **end);

#endif
