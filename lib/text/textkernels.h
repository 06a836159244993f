// The def conversions' kernels of each tier, all from one generic code
// (layout.inc) over each instruction set's primitives: the export's
// layout, the import's drop of it from text, and the import in one pass
// from the def as read.  kxfunct.cpp runs them on the tier of its
// streams; its byte loops are their reference.
#ifndef TEXTKERNELS_H
#define TEXTKERNELS_H

#include <cstddef>

#include "entcheck.h"
#include "tier.h"

// The room that the import's one pass needs at dst, on any tier.
const size_t import_kernel_room = 80;

// Lays out the text at src, n bytes, into dst, room bytes, as the
// export's byte loop would into a text stream, on tier (nothing on
// tier_plain): whole chunks, while the tier's kernel has them and room
// for their layout at hand, up to the first chunk that holds a NUL.
// *quoted (an odd number of quotes on the line so far) and *after_lf (the
// last byte taken is a LF) say so of the bytes before src, and are kept
// up to date.  Returns the count of bytes taken; *end is the end of the
// bytes put.
size_t export_kernel(Tier tier, const unsigned char *src, size_t n, unsigned char *dst, size_t room,
    bool *quoted, bool *after_lf, unsigned char **end);

// Moves def text (its CRs gone) at src, n bytes, to dst, room bytes,
// without its layout, as the import's byte loop would, on tier (nothing
// on tier_plain): whole chunks while the kernel has them and room for
// them at hand.  *after_lf (the last byte kept is a LF) says so of the
// bytes before src and is kept up to date.  Returns the count of bytes
// taken; *end is the end of the bytes put.
size_t lay_in_kernel(Tier tier, const unsigned char *src, size_t n, unsigned char *dst, size_t room,
    bool *after_lf, unsigned char **end);

// Moves the def's bytes as read at raw, n bytes, to dst, room bytes, as
// reading the def and the import's byte loop would: without its CRs and
// its layout, on tier (tier_avx2 or wider; nothing on the others, whose
// load check takes no chunks of the def as read).  Whole chunks, while
// the kernel has them and import_kernel_room at hand, up to the first
// chunk that holds a 0x1A; *after_lf says so of the bytes before raw and
// is kept up to date.  ck, when given, takes the text of each chunk (the
// bytes without their CRs).  Returns the count of bytes taken; *end is
// the end of the bytes put.
size_t import_kernel(Tier tier, const unsigned char *raw, size_t n, unsigned char *dst, size_t room,
    bool *after_lf, EntCheck *ck, unsigned char **end);

#endif
