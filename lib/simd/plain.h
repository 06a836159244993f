// The plain byte loops that each instruction set's primitives must match
// (lib/simd/sse2.h, avx2.h, avx512.h), and that the tests compare them
// with: what the bytes of a chunk are, a chunk less some of its bytes,
// and a chunk laid out with bytes put before and after some of its own.
#ifndef SIMD_PLAIN_H
#define SIMD_PLAIN_H

#include "word.h"

namespace plain {

// The marks of the bytes of the chunk at p that are c (eq<c>).
inline uint64_t
chunk_marks(const unsigned char *p, unsigned char c)
{
	uint64_t m = 0;

	for (size_t i = 0; i < chunk_size; i++)
		m |= static_cast<uint64_t>(p[i] == c) << i;
	return m;
}

// The chunk at src to dst without the bytes marked in drop (compress);
// returns the end of the bytes kept.
inline unsigned char *
drop_chunk(unsigned char *dst, const unsigned char *src, uint64_t drop)
{
	for (size_t i = 0; i < chunk_size; i++)
		if ((drop >> i & 1) == 0)
			*dst++ = src[i];
	return dst;
}

// The chunk at src laid out (lay_out): a space before each byte marked in
// spaced, then a CR before each marked in cr_before (LFs), then the byte,
// and a line end, CR LF, after each marked in line_end.  Returns the end
// of the bytes put at dst.
inline unsigned char *
lay_out_chunk(unsigned char *dst, const unsigned char *src, uint64_t spaced, uint64_t cr_before,
    uint64_t line_end)
{
	for (size_t i = 0; i < chunk_size; i++) {
		if (spaced >> i & 1)
			*dst++ = ' ';
		if (cr_before >> i & 1)
			*dst++ = '\r';
		*dst++ = src[i];
		if (line_end >> i & 1) {
			*dst++ = '\r';
			*dst++ = '\n';
		}
	}
	return dst;
}

} // namespace plain

#endif
