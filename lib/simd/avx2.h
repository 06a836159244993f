// The AVX2 primitives of the kernels (namespace avx2), a chunk as two
// windows: load, the marks of the bytes equal to one, the chunk less some
// of its bytes (compress) and laid out with bytes put between its own
// (lay_out).  simd/plain.h holds the byte loops they must match; the
// glossary is simd/word.h's.
//
// A function that uses AVX2 carries KX_AVX2 and runs only where
// widest_tier() is tier_avx2 or wider.  AVX2 has the byte shuffle that
// SSE2 lacks, so the bytes of a block move by a table in one instruction
// rather than one store a mark.
#ifndef SIMD_AVX2_H
#define SIMD_AVX2_H

#include "word.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(KX_NO_FAST_PATHS)
#define SIMD_AVX2 1
#include <immintrin.h>

#define KX_AVX2 __attribute__((target("avx2,bmi,popcnt,pclmul")))
#define KX_AVX2_INLINE KX_AVX2 inline __attribute__((always_inline))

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

// The marks m of a chunk as bytes, 0xFF for each byte whose bit is set,
// else 0: out[0] the low window, out[1] the high.  The marks go to the
// vector registers and across both lanes once for the two windows; each
// window's byte k of them goes to the 8 bytes it marks, each of which
// keeps its own bit.
KX_AVX2_INLINE void
bits_to_bytes(uint64_t m, __m256i out[2])
{
	const __m256i spread_lo = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
	    2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
	const __m256i spread_hi = _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5,
	    6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7);
	const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
	__m256i v = _mm256_set1_epi64x(static_cast<long long>(m));

	out[0] = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread_lo), bit), bit);
	out[1] = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(v, spread_hi), bit), bit);
}

// lay_out() puts each byte as one to three bytes, by its kind:
//
//	0	the byte, s
//	1	a byte before it, q s: a CR before a LF, a space before a
//		byte marked spaced
//	2	s q LF, the byte, a CR and a LF: a byte with a line end after
//		it, and a LF both spaced and with a CR before it (an empty
//		line), whose s is the space
//
// The kinds of a word's 8 bytes are the digits of a number in base 3,
// and the table gives, for each, the shuffle of the 16 bytes s0..s7
// q0..q7 that lays the word out, with 0x80 where a LF goes; a word whose
// layout is longer than 16 bytes (kinds summing to more than 8) is laid
// out by a loop instead.
const size_t word_kinds = 6561;
static_assert(word_kinds == 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3, "3^8 kinds of word");

struct ExpandTable {
	unsigned char shuffle[word_kinds][block_size];
};

constexpr ExpandTable
make_expand_table()
{
	ExpandTable t = {};

	for (size_t w = 0; w < word_kinds; w++) {
		unsigned char *out = t.shuffle[w];
		size_t n = 0, digits = w;
		for (unsigned char i = 0; i < word_size; i++, digits /= 3) {
			unsigned char s = i, q = static_cast<unsigned char>(word_size + i);
			unsigned char seq[3] = {s, 0, 0};
			size_t len = 1;
			if (digits % 3 == 1) {
				seq[0] = q;
				seq[1] = s;
				len = 2;
			} else if (digits % 3 == 2) {
				seq[1] = q;
				seq[2] = 0x80;
				len = 3;
			}
			for (size_t k = 0; k < len && n < block_size; k++)
				out[n++] = seq[k];
		}
		while (n < block_size)
			out[n++] = 0x80;
	}
	return t;
}

alignas(64) inline constexpr ExpandTable expand_table = make_expand_table();

// The shuffle of a word, at the byte offset of its entry in the table.
KX_AVX2 inline __m128i
expand_shuffle(uint32_t offset)
{
	return _mm_load_si128(reinterpret_cast<const __m128i *>(
	    reinterpret_cast<const unsigned char *>(expand_table.shuffle) + offset));
}

// A window laid out by its kinds a byte at a time, for a word too long
// for a shuffle.
KX_AVX2 inline unsigned char *
lay_out_bytes(unsigned char *dst, __m256i kinds, __m256i s, __m256i q)
{
	alignas(32) unsigned char k[window_size], sb[window_size], qb[window_size];

	_mm256_store_si256(reinterpret_cast<__m256i *>(k), kinds);
	_mm256_store_si256(reinterpret_cast<__m256i *>(sb), s);
	_mm256_store_si256(reinterpret_cast<__m256i *>(qb), q);
	for (size_t i = 0; i < window_size; i++) {
		if (k[i] == 1)
			*dst++ = qb[i];
		*dst++ = sb[i];
		if (k[i] == 2) {
			*dst++ = qb[i];
			*dst++ = '\n';
		}
	}
	return dst;
}

// The window c laid out to dst as lay_out() does, its bytes marked
// (0xFF) in spaced, cr_before and line_end.  Each word goes out as one
// 16-byte store, over the end of the last (stores reach 64 bytes past
// dst); a window with a word too long for that, by a loop (96 bytes at
// most).  A byte both spaced and cr_before is a LF that starts an empty
// line: kind 2, its space as s.
KX_AVX2_INLINE unsigned char *
lay_out_window(unsigned char *dst, __m256i c, __m256i spaced, __m256i cr_before, __m256i line_end)
{
	const __m256i zero = _mm256_setzero_si256();
	__m256i empty_line = _mm256_and_si256(cr_before, spaced);
	__m256i cr = _mm256_or_si256(cr_before, line_end);
	__m256i one = _mm256_or_si256(cr, spaced);
	__m256i two = _mm256_or_si256(line_end, empty_line);
	__m256i kinds = _mm256_sub_epi8(_mm256_sub_epi8(zero, one), two);
	__m256i s = _mm256_blendv_epi8(c, splat<' '>(), empty_line);
	__m256i q = _mm256_blendv_epi8(splat<' '>(), splat<'\r'>(), cr);

	// Each word's kinds as a number in base 3 (1, 3, 9, 27 within each
	// 4 bytes, then 81 for the second 4), times 16, the offset of its
	// shuffle, in the low half of its 64 bits, and the bytes its layout
	// takes (8 and the sum of the kinds) in the high half.
	__m256i pairs = _mm256_maddubs_epi16(kinds, _mm256_set1_epi32(0x1B090301));
	__m256i halves = _mm256_madd_epi16(pairs, _mm256_set1_epi64x(0x0510051000100010));
	__m256i offsets = _mm256_add_epi32(halves, _mm256_srli_epi64(halves, 32));
	__m256i added = _mm256_sad_epu8(kinds, zero);
	__m256i too_long = _mm256_cmpgt_epi64(added, _mm256_set1_epi64x(8));
	if (!_mm256_testz_si256(too_long, too_long))
		return lay_out_bytes(dst, kinds, s, q);
	__m256i lens = _mm256_add_epi64(added, _mm256_set1_epi64x(word_size));
	__m256i w = _mm256_blend_epi32(offsets, _mm256_slli_epi64(lens, 32), 0xAA);
	__m128i w01 = _mm256_castsi256_si128(w), w23 = _mm256_extracti128_si256(w, 1);
	uint64_t w0 = static_cast<uint64_t>(_mm_cvtsi128_si64(w01));
	uint64_t w1 = static_cast<uint64_t>(_mm_extract_epi64(w01, 1));
	uint64_t w2 = static_cast<uint64_t>(_mm_cvtsi128_si64(w23));
	uint64_t w3 = static_cast<uint64_t>(_mm_extract_epi64(w23, 1));

	// Words 0 and 2, then 1 and 3, each pair in the two halves of one
	// register, stored in order.
	__m256i shuffle02 =
	    _mm256_inserti128_si256(_mm256_castsi128_si256(expand_shuffle(static_cast<uint32_t>(w0))),
		expand_shuffle(static_cast<uint32_t>(w2)), 1);
	__m256i shuffle13 =
	    _mm256_inserti128_si256(_mm256_castsi128_si256(expand_shuffle(static_cast<uint32_t>(w1))),
		expand_shuffle(static_cast<uint32_t>(w3)), 1);
	const __m256i lfs = splat<'\n'>();
	__m256i out02 =
	    _mm256_blendv_epi8(_mm256_shuffle_epi8(_mm256_unpacklo_epi64(s, q), shuffle02), lfs,
		shuffle02);
	__m256i out13 =
	    _mm256_blendv_epi8(_mm256_shuffle_epi8(_mm256_unpackhi_epi64(s, q), shuffle13), lfs,
		shuffle13);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(out02));
	dst += w0 >> 32;
	_mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(out13));
	dst += w1 >> 32;
	_mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_extracti128_si256(out02, 1));
	dst += w2 >> 32;
	_mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_extracti128_si256(out13, 1));
	return dst + (w3 >> 32);
}

// The generic code in the avx2 namespace (see word.h).
#define KX_ISA_avx2 KX_AVX2_INLINE
#define KX_ISA_LOOP_avx2 [[maybe_unused]] KX_AVX2

namespace avx2 {

// A chunk: two windows.
struct Chunk {
	__m256i lo, hi;
};

// Bytes that compress() reads from a chunk's start, and that it may
// store past dst; bytes that lay_out() reads, and stores past dst.
const size_t compress_reach = chunk_size, compress_room = chunk_size + block_size;
const size_t lay_out_reach = chunk_size, lay_out_room = 3 * chunk_size;

KX_AVX2_INLINE Chunk
load(const unsigned char *p)
{
	Chunk v = {load_wide(p), load_wide(p + window_size)};

	return v;
}

template <unsigned char c>
KX_AVX2_INLINE uint64_t
eq(const Chunk &v)
{
	return wide_bits(wide_equal<c>(v.lo), wide_equal<c>(v.hi));
}

// Whether any byte of the chunk is c.
template <unsigned char c>
KX_AVX2_INLINE bool
any(const Chunk &v)
{
	__m256i m = _mm256_or_si256(wide_equal<c>(v.lo), wide_equal<c>(v.hi));

	return !_mm256_testz_si256(m, m);
}

// See plain::drop_chunk: stores reach 16 bytes past the bytes kept.
KX_AVX2_INLINE unsigned char *
compress(unsigned char *dst, const Chunk &v, uint64_t drop)
{
	return drop_chunk(dst, v.lo, v.hi, drop);
}

// See plain::lay_out_chunk, where cr_before marks only LFs and line_end
// only bytes that are neither spaced nor cr_before: each window by its
// bytes' kinds, the marks made bytes.
KX_AVX2_INLINE unsigned char *
lay_out(unsigned char *dst, const Chunk &v, uint64_t spaced, uint64_t cr_before, uint64_t line_end)
{
	__m256i s[2], cr[2], le[2];

	bits_to_bytes(spaced, s);
	bits_to_bytes(cr_before, cr);
	bits_to_bytes(line_end, le);
	dst = lay_out_window(dst, v.lo, s[0], cr[0], le[0]);
	return lay_out_window(dst, v.hi, s[1], cr[1], le[1]);
}

} // namespace avx2

#endif

#endif
