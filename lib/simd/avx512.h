// The AVX-512 primitives of the kernels (namespace avx512), a chunk in
// one register and its marks in one mask register: load, the marks of
// the bytes equal to one, the chunk less some of its bytes (compress, one
// instruction of VBMI2's) and laid out with bytes put between its own
// (lay_out).  simd/plain.h holds the byte loops they must match; the
// glossary is simd/word.h's.
//
// A function that uses AVX-512 carries KX_AVX512 and runs only where
// widest_tier() is tier_avx512.  Every function that takes or gives a
// register is inlined: no vector goes through memory on the way (the
// Windows calling convention would pass it by a pointer to a stack the
// compiler does not align).
#ifndef SIMD_AVX512_H
#define SIMD_AVX512_H

#include "avx2.h"

#ifdef SIMD_AVX2
#define SIMD_AVX512 1

#define KX_AVX512                                                                                  \
	__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,"    \
			      "popcnt,pclmul")))
#define KX_AVX512_INLINE KX_AVX512 inline __attribute__((always_inline))

// The generic code in the avx512 namespace (see word.h).
#define KX_ISA_avx512 KX_AVX512_INLINE
#define KX_ISA_LOOP_avx512 [[maybe_unused]] KX_AVX512

namespace avx512 {

typedef __m512i Chunk;

// Bytes that compress() reads from a chunk's start, and that it may
// store past dst; bytes that lay_out() reads, and stores past dst (192
// put at most, and the last store reaches 64 past its start).
const size_t compress_reach = chunk_size, compress_room = chunk_size;
const size_t lay_out_reach = chunk_size, lay_out_room = 4 * chunk_size;

KX_AVX512_INLINE Chunk
load(const unsigned char *p)
{
	return _mm512_loadu_si512(p);
}

template <unsigned char c>
KX_AVX512_INLINE uint64_t
eq(Chunk v)
{
	return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(c)));
}

// Whether any byte of the chunk is c.
template <unsigned char c>
KX_AVX512_INLINE bool
any(Chunk v)
{
	return eq<c>(v) != 0;
}

// See plain::drop_chunk: stores 64 bytes.
KX_AVX512_INLINE unsigned char *
compress(unsigned char *dst, Chunk v, uint64_t drop)
{
	_mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(~drop, v));
	return dst + chunk_size - static_cast<size_t>(__builtin_popcountll(drop));
}

// See plain::lay_out_chunk, where line_end marks no byte that is
// spaced or cr_before.  Each block's 16 bytes go to 4 slots each, a
// space, a CR, the byte and a LF, the byte and the CR changing places
// for a byte with a line end after it, and the slots each byte's marks
// want are kept:
//
//	slot	0	1			2		3
//	put	' '	CR or the byte		the byte or CR	LF
//	kept	spaced	cr_before or line_end	always		line_end
//
// Stores 64 bytes after each block's start: reaches 64 bytes past dst at
// most besides what it puts, 192 at most.
KX_AVX512_INLINE unsigned char *
lay_out(unsigned char *dst, Chunk src, uint64_t spaced, uint64_t cr_before, uint64_t line_end)
{
	// The marks of each byte as bits, which the slots test: 1 spaced,
	// 2 cr_before or line_end, 4 always, 8 line_end.
	__m512i kinds =
	    _mm512_or_si512(_mm512_or_si512(_mm512_maskz_mov_epi8(spaced, _mm512_set1_epi8(1)),
				_mm512_maskz_mov_epi8(cr_before | line_end, _mm512_set1_epi8(2))),
		_mm512_mask_mov_epi8(_mm512_set1_epi8(4), line_end, _mm512_set1_epi8(12)));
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
		// For a byte with a line end, the byte to slot 1, a CR to slot 2.
		uint64_t at = byte_slots ^ _mm512_test_epi8_mask(kind, swaps);
		__m512i put = _mm512_mask_mov_epi8(slots, at, byte);
		_mm512_storeu_si512(dst, _mm512_maskz_compress_epi8(keep, put));
		dst += __builtin_popcountll(keep);
		spread = _mm512_add_epi8(spread, next_block);
	}
	return dst;
}

} // namespace avx512

#endif

#endif
