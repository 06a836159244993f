// The chunk loop of the stream layer's text reading, on each tier: the
// generic code of dostext.inc compiled once for each instruction set.
// streamtext.cpp's byte loop (text_filter) is its reference.
#ifndef DOSTEXT_H
#define DOSTEXT_H

#include <cstddef>

#include "tier.h"

// Text reading of the file's bytes at in, n of them, to out, room bytes,
// on tier (nothing on tier_plain): whole chunks without their CRs, while
// the kernel has them and room for them at hand, up to the first chunk
// that holds a 0x1A.  Returns the count of bytes taken; *end is the end
// of the bytes put.
size_t read_text_kernel(Tier tier, const unsigned char *in, size_t n, unsigned char *out,
    size_t room, unsigned char **end);

#endif
