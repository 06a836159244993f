// The tricks of the AVX-512 kernels, each beside the plain byte loop
// (namespace plain) that gives the same result and that the tests compare
// it with, as wordscan.h's are; its glossary holds here too.
//
// A function that uses AVX-512 carries KX_AVX512 and runs only where
// widest_tier() is tier_avx512.  A chunk is one register, its marks
// one mask register, and VBMI2's byte compression takes the marked bytes
// out of a chunk (or keeps them) in one instruction.  Every function that
// takes or gives a register is inlined: no vector goes through memory on
// the way (the Windows calling convention would pass it by a pointer to a
// stack the compiler does not align).
#ifndef WIDESCAN512_H
#define WIDESCAN512_H

#include "widescan.h"

namespace plain {

// The export's layout of a chunk at src, its bytes' kinds marked: lf (a
// LF, which goes out as CR LF), counted (a '}' that gets a line end, CR
// LF, after it) and indented (a byte that gets a space before it, a LF
// too).  Returns the end of the bytes put at dst.
inline unsigned char *
lay_out_chunk(unsigned char *dst, const unsigned char *src, uint64_t lf, uint64_t counted,
    uint64_t indented)
{
	for (size_t i = 0; i < chunk_size; i++) {
		if (indented >> i & 1)
			*dst++ = ' ';
		if (lf >> i & 1)
			*dst++ = '\r';
		*dst++ = src[i];
		if (counted >> i & 1) {
			*dst++ = '\r';
			*dst++ = '\n';
		}
	}
	return dst;
}

} // namespace plain

#ifdef WIDESCAN_AVX2
#define WIDESCAN_AVX512 1

#define KX_AVX512                                                                                  \
	__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,"    \
			      "popcnt,pclmul")))
#define KX_AVX512_INLINE KX_AVX512 inline __attribute__((always_inline))

KX_AVX512_INLINE __m512i
load_chunk(const unsigned char *p)
{
	return _mm512_loadu_si512(p);
}

// The marks of a chunk's bytes that are c.
template <unsigned char c>
KX_AVX512_INLINE uint64_t
chunk_equal(__m512i v)
{
	return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(c)));
}

// The chunk v to dst without the bytes marked in drop: stores 64 bytes;
// returns the end of those kept.
KX_AVX512_INLINE unsigned char *
compress_chunk(unsigned char *dst, __m512i v, uint64_t drop)
{
	_mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(~drop, v));
	return dst + chunk_size - static_cast<size_t>(__builtin_popcountll(drop));
}

// See plain::lay_out_chunk.  Each block's 16 bytes go to 4 slots each,
// a space, a CR, the byte and a LF, the byte and the CR changing places
// for a counted '}', and the slots each byte's kinds want are kept:
//
//	slot	0	1		2		3
//	put	' '	CR or '}'	the byte or CR	LF
//	kept	indented	lf or counted	always	counted
//
// Stores 64 bytes after each block's start: reaches 64 bytes past dst at
// most besides what it puts, 192 at most.
KX_AVX512_INLINE unsigned char *
lay_out_chunk(unsigned char *dst, __m512i src, uint64_t lf, uint64_t counted, uint64_t indented)
{
	// The kinds of each byte as bits, which the slots test: 1 indented,
	// 2 lf or counted, 4 always, 8 counted.
	__m512i kinds =
	    _mm512_or_si512(_mm512_or_si512(_mm512_maskz_mov_epi8(indented, _mm512_set1_epi8(1)),
				_mm512_maskz_mov_epi8(lf | counted, _mm512_set1_epi8(2))),
		_mm512_mask_mov_epi8(_mm512_set1_epi8(4), counted, _mm512_set1_epi8(12)));
	const __m512i slots = _mm512_set1_epi32(0x0A0D0D20); // ' ' CR CR LF
	const __m512i keeps = _mm512_set1_epi32(0x08040201);
	const __m512i swaps = _mm512_set1_epi32(0x00080800);
	const uint64_t byte_slots = 0x4444444444444444u;
	__m512i spread = _mm512_set_epi8(15, 15, 15, 15, 14, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12,
	    12, 11, 11, 11, 11, 10, 10, 10, 10, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5,
	    5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
	const __m512i next_block = _mm512_set1_epi8(16);

	for (int b = 0; b < 4; b++) {
		__m512i byte = _mm512_maskz_permutexvar_epi8(~uint64_t{0}, spread, src);
		__m512i kind = _mm512_maskz_permutexvar_epi8(~uint64_t{0}, spread, kinds);
		uint64_t keep = _mm512_test_epi8_mask(kind, keeps);
		// For a counted '}', the byte to slot 1, a CR to slot 2.
		uint64_t at = byte_slots ^ _mm512_test_epi8_mask(kind, swaps);
		__m512i put = _mm512_mask_mov_epi8(slots, at, byte);
		_mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(keep, put));
		dst += __builtin_popcountll(keep);
		spread = _mm512_add_epi8(spread, next_block);
	}
	return dst;
}

#endif

#endif
