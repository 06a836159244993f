// The word tricks that every tier's kernels share, each beside the plain
// byte loop (namespace plain) that gives the same result and that the
// tests compare it with.
//
//	word	8 bytes, one uint64_t, the first byte in its low 8 bits
//	block	16 bytes, one SSE2 register
//	window	32 bytes, two blocks side by side, one AVX2 register
//	chunk	64 bytes, four blocks, one AVX-512 register
//	marks	one bit per byte of a block or chunk, bit i for the byte at
//		offset i, so that "first" is the lowest bit set
//
// The portable code, which other machines run and which KX_NO_FAST_PATHS
// selects everywhere (so that tests run it too), works byte by byte with
// no compiler builtins and gives the same bits on any byte order.
#ifndef SIMD_WORD_H
#define SIMD_WORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Code that counts bits with the POPCNT instruction, or multiplies
// without carries (PCLMULQDQ), which every processor with AVX2 has,
// carries KX_POPCNT and runs only where widest_tier() is tier_avx2 or
// wider.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(KX_NO_FAST_PATHS)
#define KX_POPCNT __attribute__((target("popcnt,pclmul")))
#include <wmmintrin.h>
#else
#define KX_POPCNT
#endif

// The generic kernels' code (lib/stream/dostext.inc, lib/text/layout.inc
// and entmarks.inc) is included inside the namespace of one instruction
// set's primitives, KX_SET naming the set (each_set.inc): a function of
// it that takes or gives a chunk carries KX_ISA (inlined, in the set's
// target), a loop KX_ISA_LOOP; each set's header says what those are.
#define KX_CAT_(a, b) a##b
#define KX_CAT(a, b) KX_CAT_(a, b)
#define KX_ISA KX_CAT(KX_ISA_, KX_SET)
#define KX_ISA_LOOP KX_CAT(KX_ISA_LOOP_, KX_SET)

const size_t word_size = 8;
const size_t block_size = 16;
const size_t window_size = 2 * block_size;
const size_t chunk_size = 4 * block_size;

// A chunk's marks are one uint64_t, a block's the low 16 bits of one.
static_assert(chunk_size == 64, "a chunk's marks fill a uint64_t");

const uint64_t word_ones = 0x0101010101010101u;
const uint64_t word_highs = 0x8080808080808080u;

// The plain byte loops: what each trick below must give.
namespace plain {

// The offset of the lowest bit of m, which is not 0.
inline size_t
first_mark(uint64_t m)
{
	size_t k = 0;

	while ((m & 1) == 0) {
		m >>= 1;
		k++;
	}
	return k;
}

// The offset of the highest bit of m, which is not 0.
inline size_t
last_mark(uint64_t m)
{
	size_t k = 63;

	while ((m >> k & 1) == 0)
		k--;
	return k;
}

inline uint64_t
count_marks(uint64_t m)
{
	uint64_t n = 0;

	for (; m != 0; m >>= 1)
		n += m & 1;
	return n;
}

// The high bit of each byte of the word x that is 0.
inline uint64_t
has_zero(uint64_t x)
{
	uint64_t m = 0;

	for (size_t i = 0; i < word_size; i++)
		if ((x >> 8 * i & 0xFF) == 0)
			m |= uint64_t{0x80} << 8 * i;
	return m;
}

inline uint64_t
count_lf(const unsigned char *p, const unsigned char *end)
{
	uint64_t n = 0;

	for (; p < end; p++)
		n += *p == '\n';
	return n;
}

// Bit i set when an odd number of the bits of x at or below i are.
inline uint64_t
prefix_xor(uint64_t x)
{
	uint64_t r = 0, odd = 0;

	for (size_t i = 0; i < 64; i++) {
		odd ^= x >> i & 1;
		r |= odd << i;
	}
	return r;
}

} // namespace plain

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&                        \
    !defined(KX_NO_FAST_PATHS)
inline uint64_t
load_word(const unsigned char *p)
{
	uint64_t w;

	std::memcpy(&w, p, sizeof w);
	return w;
}
#else
inline uint64_t
load_word(const unsigned char *p)
{
	uint64_t w = 0;

	for (int i = 7; i >= 0; i--)
		w = w << 8 | p[i];
	return w;
}
#endif

// The word w at p, its low 8 bits first.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&                        \
    !defined(KX_NO_FAST_PATHS)
inline void
store_word(unsigned char *p, uint64_t w)
{
	std::memcpy(p, &w, sizeof w);
}
#else
inline void
store_word(unsigned char *p, uint64_t w)
{
	for (size_t i = 0; i < word_size; i++)
		p[i] = static_cast<unsigned char>(w >> 8 * i);
}
#endif

// The high bit of each byte of x that is 0, and of no other byte: the
// low 7 bits of each byte plus 0x7F carry into its high bit unless all
// are 0, and "| x" keeps bytes whose own high bit is set.  For the bytes
// 0x00, 0x05, 0x80: (0x00 + 0x7F) | 0x00 = 0x7F, high bit clear, a zero;
// (0x05 + 0x7F) | 0x05 = 0x85, set; (0x00 + 0x7F) | 0x80 = 0xFF, set,
// where without the "| x" 0x80 would count as a zero.  No carry crosses
// into the next byte, so every byte counts, not only the first zero.
inline uint64_t
has_zero(uint64_t x)
{
	const uint64_t lows = ~word_highs;

	return ~(((x & lows) + lows) | x) & word_highs;
}

// LF bytes in [p, end), a word at a time: has_zero() of the word xor
// LFs, its high bits moved to the low bit of each byte, and the bytes
// summed by a multiplication (each 0 or 1, so the sum, at most 8, fits
// the top byte, which the multiplication fills with the sum of all).
inline uint64_t
count_lf(const unsigned char *p, const unsigned char *end)
{
	uint64_t n = 0;

	for (; end - p >= static_cast<ptrdiff_t>(word_size); p += word_size) {
		uint64_t m = has_zero(load_word(p) ^ word_ones * '\n');
		n += (m >> 7) * word_ones >> 56;
	}
	return n + plain::count_lf(p, end);
}

// The bits set in m, without POPCNT: the counts of 2, 4 and 8 bits, each
// from two of half the size, then the bytes' counts summed by a
// multiplication into the top byte.
inline uint64_t
count_marks(uint64_t m)
{
	m -= m >> 1 & 0x5555555555555555u;
	m = (m & 0x3333333333333333u) + (m >> 2 & 0x3333333333333333u);
	m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
	return m * word_ones >> 56;
}

// Bit i set when an odd number of the bits of x at or below i are: the
// parities of 2, 4, ... 64 bits, each from two of half the size.
inline uint64_t
prefix_xor(uint64_t x)
{
	x ^= x << 1;
	x ^= x << 2;
	x ^= x << 4;
	x ^= x << 8;
	x ^= x << 16;
	x ^= x << 32;
	return x;
}

// prefix_xor() in one instruction where KX_POPCNT code runs: x
// multiplied without carries by all ones, each bit of the product the
// parity of the bits of x at or below it.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(KX_NO_FAST_PATHS)
KX_POPCNT inline uint64_t
carryless_prefix_xor(uint64_t x)
{
	__m128i p =
	    _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);

	return static_cast<uint64_t>(_mm_cvtsi128_si64(p));
}
#else
inline uint64_t
carryless_prefix_xor(uint64_t x)
{
	return prefix_xor(x);
}
#endif

#if defined(__GNUC__) && !defined(KX_NO_FAST_PATHS)
inline size_t
first_mark(uint64_t m)
{
	return static_cast<size_t>(__builtin_ctzll(m));
}

inline size_t
last_mark(uint64_t m)
{
	return static_cast<size_t>(63 - __builtin_clzll(m));
}
#else
using plain::first_mark;
using plain::last_mark;
#endif

#endif
