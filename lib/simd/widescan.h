// The tricks of the AVX2 kernels, each beside the plain byte loop
// (namespace plain) that gives the same result and that the tests
// compare it with, as wordscan.h's are; its glossary holds here too.
//
// A function that uses AVX2 carries KX_AVX2 and runs only where
// widest_tier() is tier_avx2 or wider.  AVX2 has the byte shuffle that
// SSE2 lacks, so the bytes of a block move by a table in one instruction
// rather than one store a mark.
#ifndef WIDESCAN_H
#define WIDESCAN_H

#include "wordscan.h"

namespace plain {

// The chunk at src to dst without the bytes marked in drop; returns the
// end of the bytes kept.
inline unsigned char *
drop_chunk(unsigned char *dst, const unsigned char *src, uint64_t drop)
{
	for (size_t i = 0; i < chunk_size; i++)
		if ((drop >> i & 1) == 0)
			*dst++ = src[i];
	return dst;
}

// The bytes that reading a def drops from a chunk of the file: each CR,
// and a space or LF after a LF (CRs between them do not count: they are
// gone by then).  Its LFs, spaces and CRs are marked in lf, space and cr;
// *after_lf says whether the last byte kept before the chunk is a LF, and
// is set so for the chunk's end.
inline uint64_t
text_drops(uint64_t lf, uint64_t space, uint64_t cr, bool *after_lf)
{
	uint64_t m = 0;

	for (size_t i = 0; i < chunk_size; i++) {
		bool is_lf = (lf >> i & 1) != 0, blank = is_lf || (space >> i & 1) != 0;
		if ((cr >> i & 1) != 0 || (blank && *after_lf))
			m |= uint64_t{1} << i;
		else
			*after_lf = is_lf;
	}
	return m;
}

} // namespace plain

// See plain::text_drops: layout_drops' carrying addition over the runs of
// spaces, LFs and CRs, the CRs in the run carried through as spaces are
// (they never stop it, since they are no LF), and then every CR dropped.
inline uint64_t
text_drops(uint64_t lf, uint64_t space, uint64_t cr, bool *after_lf)
{
	uint64_t blank = lf | space | cr, carry = *after_lf;
	uint64_t start = blank & ~(blank << 1), lead = blank & ~(lf | carry);
	uint64_t taken = blank & ~(lead & ~(lead + start));

	*after_lf = (taken >> 63) != 0;
	return ((taken << 1 | carry) & blank) | cr;
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(KX_NO_FAST_PATHS)
#define WIDESCAN_AVX2 1
#include <immintrin.h>

#define KX_AVX2 __attribute__((target("avx2,bmi,popcnt,pclmul")))

// The byte shuffles that take the marked bytes out of a block: for an
// 8-bit mark of a word, the offsets of its bytes kept, in order (the rest
// any); for k bytes kept of a block's first word, the shuffle that moves
// its second word's up to follow them.
struct DropTables {
	uint64_t kept[256];
	unsigned char close_gap[word_size + 1][block_size];
};

constexpr DropTables
make_drop_tables()
{
	DropTables t = {};

	for (unsigned m = 0; m < 256; m++) {
		uint64_t offsets = 0;
		unsigned n = 0;
		for (unsigned i = 0; i < word_size; i++)
			if ((m >> i & 1) == 0)
				offsets |= uint64_t{i} << 8 * n++;
		t.kept[m] = offsets;
	}
	for (size_t k = 0; k <= word_size; k++)
		for (size_t j = 0; j < block_size; j++)
			t.close_gap[k][j] = static_cast<unsigned char>(j < k ? j : j - k + word_size);
	return t;
}

inline constexpr DropTables drop_tables = make_drop_tables();

KX_AVX2 inline __m256i
load_wide(const unsigned char *p)
{
	return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The marks of a chunk's bytes that two window compares set.
KX_AVX2 inline uint64_t
wide_bits(__m256i lo, __m256i hi)
{
	uint64_t m0 = static_cast<uint32_t>(_mm256_movemask_epi8(lo));
	uint64_t m1 = static_cast<uint32_t>(_mm256_movemask_epi8(hi));

	return m0 | m1 << window_size;
}

// A window of 32 bytes c, as a constant in memory: the compares take it
// from there, and the registers hold the data.
template <unsigned char c> struct Splat {
	alignas(32) static constexpr unsigned char bytes[window_size] = {c, c, c, c, c, c, c, c, c,
	    c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};
};

template <unsigned char c>
KX_AVX2 inline __m256i
splat()
{
	return _mm256_load_si256(reinterpret_cast<const __m256i *>(Splat<c>::bytes));
}

template <unsigned char c>
KX_AVX2 inline __m256i
wide_equal(__m256i w)
{
	return _mm256_cmpeq_epi8(w, splat<c>());
}

// The block b to dst without the bytes marked in the low 16 bits of m:
// each word's kept bytes by a shuffle, then the second word's moved up
// to follow the first's.  Stores 16 bytes; returns the end of those kept.
KX_AVX2 inline unsigned char *
drop_block(unsigned char *dst, __m128i b, uint64_t m)
{
	unsigned lo = m & 0xFF, hi = m >> word_size & 0xFF;
	__m128i shuffle = _mm_set_epi64x(static_cast<long long>(drop_tables.kept[hi]),
	    static_cast<long long>(drop_tables.kept[lo]));
	shuffle = _mm_add_epi8(shuffle, _mm_set_epi64x(0x0808080808080808, 0));
	__m128i words = _mm_shuffle_epi8(b, shuffle);
	size_t lo_kept = word_size - static_cast<size_t>(__builtin_popcount(lo));
	__m128i gap =
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(drop_tables.close_gap[lo_kept]));
	_mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_shuffle_epi8(words, gap));
	return dst + block_size - static_cast<size_t>(__builtin_popcount(lo | hi << 8));
}

// The chunk in lo and hi to dst without the bytes marked in drop, a block
// at a time: the stores reach 16 bytes past the bytes kept.
KX_AVX2 inline unsigned char *
drop_chunk(unsigned char *dst, __m256i lo, __m256i hi, uint64_t drop)
{
	dst = drop_block(dst, _mm256_castsi256_si128(lo), drop);
	dst = drop_block(dst, _mm256_extracti128_si256(lo, 1), drop >> 16);
	dst = drop_block(dst, _mm256_castsi256_si128(hi), drop >> 32);
	return drop_block(dst, _mm256_extracti128_si256(hi, 1), drop >> 48);
}

// 0xFF for each byte of a window whose bit of m is set, else 0: byte k of
// m goes to the 8 bytes it marks, each of which keeps its own bit.
KX_AVX2 inline __m256i
bits_to_bytes(uint32_t m)
{
	const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2,
	    2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
	const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
	__m256i v = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), spread);

	return _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
}

// The window w moved on by one byte, its first byte the last of before.
KX_AVX2 inline __m256i
shift_in(__m256i before, __m256i w)
{
	return _mm256_alignr_epi8(w, _mm256_permute2x128_si256(before, w, 0x21), 15);
}

#endif

#endif
