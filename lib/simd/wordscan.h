// The word and vector tricks of the fast paths, each beside the plain
// byte loop (namespace plain) that gives the same result and that the
// tests compare it with.
//
//	word	8 bytes, one uint64_t, the first byte in its low 8 bits
//	block	16 bytes, one SSE2 register
//	window	32 bytes, two blocks side by side
//	chunk	64 bytes, four blocks
//	marks	one bit per byte of a block or chunk, bit i for the byte at
//		offset i, so that "first" is the lowest bit set
//
// A word, block, window or chunk is loaded from any address, and the
// last three stored to any.  With SSE2 (every x86-64 machine) a block is
// one vector register.  The portable code, which other machines run and
// which KX_NO_FAST_PATHS selects everywhere (so that tests run it too),
// works byte by byte with no compiler builtins and gives the same bits
// on any byte order.
#ifndef WORDSCAN_H
#define WORDSCAN_H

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

inline uint64_t
chunk_marks(const unsigned char *p, unsigned char c)
{
	uint64_t m = 0;

	for (size_t i = 0; i < chunk_size; i++)
		m |= static_cast<uint64_t>(p[i] == c) << i;
	return m;
}

inline uint64_t
chunk_marks2(const unsigned char *p, unsigned char c1, unsigned char c2)
{
	return chunk_marks(p, c1) | chunk_marks(p, c2);
}

inline bool
chunk_has(const unsigned char *p, unsigned char c)
{
	for (size_t i = 0; i < chunk_size; i++)
		if (p[i] == c)
			return true;
	return false;
}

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

// The bytes of a chunk that stand after an odd number of the quotes
// marked in quote, counted from the chunk's last LF before them (marked
// in lf) or, before its first, from the start of the line the chunk
// began in (*odd says so of the byte before the chunk, and is set so for
// its last byte).  A quote counts at its own byte; a LF is never marked.
inline uint64_t
line_quotes(uint64_t quote, uint64_t lf, bool *odd)
{
	uint64_t m = 0;

	for (size_t i = 0; i < chunk_size; i++) {
		if (lf >> i & 1)
			*odd = false;
		else if (quote >> i & 1)
			*odd = !*odd;
		m |= static_cast<uint64_t>(*odd) << i;
	}
	return m;
}

// The chunk at src to dst without the bytes marked in m (a block's marks
// in each); returns the end of the bytes kept.
inline unsigned char *
squeeze_chunk(unsigned char *dst, const unsigned char *src, const uint64_t m[4])
{
	for (size_t i = 0; i < chunk_size; i++)
		if ((m[i / block_size] >> i % block_size & 1) == 0)
			*dst++ = src[i];
	return dst;
}

// The bytes of the chunk that the import drops from the def layout: a
// space or LF after a LF kept or after a byte dropped (*after_lf says so
// of the byte before p, and is set so for the byte after the chunk).
inline uint64_t
layout_drops(const unsigned char *p, bool *after_lf)
{
	uint64_t m = 0;

	for (size_t i = 0; i < chunk_size; i++) {
		bool blank = p[i] == ' ' || p[i] == '\n';
		if (blank && *after_lf)
			m |= uint64_t{1} << i;
		else
			*after_lf = p[i] == '\n';
	}
	return m;
}

} // namespace plain

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && \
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

// See plain::line_quotes: the parity of the quotes from the chunk's
// start (prefix_xor) is the count from the line's start, but after a LF
// whose own parity is odd, where it is the other one up to the next LF.
// Those stretches come from one carrying addition: each odd LF's bit
// after it, added to the bytes that are no LF, carries to the next LF
// (lost past bit 63); the next LF's bit less the odd LF's sets the bits
// from the one up to the other.  For quotes at 0 and 3 and LFs at 2 and
// 5: the parity is 0b000111, odd at the LF at 2, whose carry ends at the
// LF at 5, 2^5 - 2^2 = 0b011100, and 0b000111 ^ 0b011100 = 0b011011.
inline uint64_t
line_quotes(uint64_t quote, uint64_t lf, bool *odd)
{
	uint64_t parity = prefix_xor(quote) ^ (0 - static_cast<uint64_t>(*odd));
	uint64_t odd_lf = parity & lf;
	uint64_t next_lf = (~lf + (odd_lf << 1)) & lf;
	uint64_t m = parity ^ (next_lf - odd_lf);

	*odd = (m >> 63) != 0;
	return m;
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

#if defined(__SSE2__) && !defined(KX_NO_FAST_PATHS)
#include <emmintrin.h>

typedef __m128i Block;

inline Block
load_block(const unsigned char *p)
{
	return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void
store_block(unsigned char *p, Block b)
{
	_mm_storeu_si128(reinterpret_cast<__m128i *>(p), b);
}

inline __m128i
bytes_equal(Block b, unsigned char c)
{
	return _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(c)));
}

// The marks of a block's bytes that bytes_equal() (or a mix of them)
// set, in the low 16 bits.
inline uint64_t
block_bits(__m128i eq)
{
	return static_cast<uint16_t>(_mm_movemask_epi8(eq));
}

inline unsigned
block_marks(Block b, unsigned char c)
{
	return static_cast<unsigned>(_mm_movemask_epi8(bytes_equal(b, c)));
}

inline unsigned
block_marks2(Block b, unsigned char c1, unsigned char c2)
{
	__m128i eq = _mm_or_si128(bytes_equal(b, c1), bytes_equal(b, c2));

	return static_cast<unsigned>(_mm_movemask_epi8(eq));
}

// Whether any of the 64 bytes at p equals c.
inline bool
chunk_has(const unsigned char *p, unsigned char c)
{
	__m128i eq = bytes_equal(load_block(p), c);

	for (size_t i = block_size; i < chunk_size; i += block_size)
		eq = _mm_or_si128(eq, bytes_equal(load_block(p + i), c));
	return _mm_movemask_epi8(eq) != 0;
}
#else
struct Block {
	unsigned char b[block_size];
};

inline Block
load_block(const unsigned char *p)
{
	Block b;

	std::memcpy(b.b, p, block_size);
	return b;
}

inline void
store_block(unsigned char *p, Block b)
{
	std::memcpy(p, b.b, block_size);
}

inline unsigned
block_marks(Block b, unsigned char c)
{
	unsigned m = 0;

	for (size_t i = 0; i < block_size; i++)
		m |= static_cast<unsigned>(b.b[i] == c) << i;
	return m;
}

inline unsigned
block_marks2(Block b, unsigned char c1, unsigned char c2)
{
	return block_marks(b, c1) | block_marks(b, c2);
}

using plain::chunk_has;
#endif

#if defined(__SSE2__) && !defined(KX_NO_FAST_PATHS)
#define WORDSCAN_CHUNK_CLASSES 1

// A count of LF bytes in two 64-bit lanes, so that a run of chunks sums
// its counts with one addition each; lane_sum() gives the count.
typedef __m128i LfLanes;

inline LfLanes
no_lfs()
{
	return _mm_setzero_si128();
}

inline LfLanes
add_lfs(LfLanes a, LfLanes b)
{
	return _mm_add_epi64(a, b);
}

inline uint64_t
lane_sum(LfLanes v)
{
	uint64_t w[2];

	std::memcpy(w, &v, sizeof w);
	return w[0] + w[1];
}

// What the load check's fast path needs of a chunk: the marks of its
// quotes, white space (space, tab, LF), braces, and LFs and NULs, and its
// LF count.
struct ChunkClasses {
	uint64_t quote, white, open_brace, close_brace, lf_or_nul;
	LfLanes lfs;
};

inline ChunkClasses
chunk_classes(const unsigned char *p)
{
	ChunkClasses m = { 0, 0, 0, 0, 0, no_lfs() };
	__m128i lfs = _mm_setzero_si128();

	for (size_t k = 0; k < chunk_size; k += block_size) {
		Block v = load_block(p + k);
		__m128i lf = bytes_equal(v, '\n');
		lfs = _mm_sub_epi8(lfs, lf);
		__m128i white = _mm_or_si128(lf, _mm_or_si128(bytes_equal(v, ' '),
		    bytes_equal(v, '\t')));
		m.quote |= block_bits(bytes_equal(v, '"')) << k;
		m.lf_or_nul |= block_bits(_mm_or_si128(lf, bytes_equal(v, 0))) << k;
		m.white |= block_bits(white) << k;
		m.open_brace |= block_bits(bytes_equal(v, '{')) << k;
		m.close_brace |= block_bits(bytes_equal(v, '}')) << k;
	}
	m.lfs = _mm_sad_epu8(lfs, _mm_setzero_si128());
	return m;
}

namespace plain {

inline ChunkClasses
chunk_classes(const unsigned char *p)
{
	uint64_t white = chunk_marks(p, ' ') | chunk_marks(p, '\t') | chunk_marks(p, '\n');
	ChunkClasses m = { chunk_marks(p, '"'), white, chunk_marks(p, '{'), chunk_marks(p, '}'),
	    chunk_marks2(p, '\n', 0),
	    _mm_set_epi64x(0, static_cast<int64_t>(count_lf(p, p + chunk_size))) };

	return m;
}

} // namespace plain
#endif

struct Window {
	Block lo, hi;
};

inline Window
load_window(const unsigned char *p)
{
	Window w = { load_block(p), load_block(p + block_size) };

	return w;
}

inline void
store_window(unsigned char *p, Window w)
{
	store_block(p, w.lo);
	store_block(p + block_size, w.hi);
}

inline uint64_t
chunk_marks(const unsigned char *p, unsigned char c)
{
	uint64_t m0 = block_marks(load_block(p), c);
	uint64_t m1 = block_marks(load_block(p + block_size), c);
	uint64_t m2 = block_marks(load_block(p + 2 * block_size), c);
	uint64_t m3 = block_marks(load_block(p + 3 * block_size), c);

	return m0 | m1 << block_size | m2 << 2 * block_size | m3 << 3 * block_size;
}

inline uint64_t
chunk_marks2(const unsigned char *p, unsigned char c1, unsigned char c2)
{
	uint64_t m = 0;

	for (size_t i = 0; i < chunk_size; i += block_size)
		m |= static_cast<uint64_t>(block_marks2(load_block(p + i), c1, c2)) << i;
	return m;
}

// Up to 64 bytes from src to dst, a window at a time: the loads and
// stores may reach 64 bytes past both.
inline void
copy_stretch(unsigned char *dst, const unsigned char *src, size_t len)
{
	store_window(dst, load_window(src));
	if (len > window_size)
		store_window(dst + window_size, load_window(src + window_size));
}

// The rest of squeeze_block(): the marks m after the first.
inline unsigned char *
squeeze_rest(unsigned char *dst, const unsigned char *src, uint64_t m)
{
	size_t n = 1;

	do {
		size_t k = first_mark(m);
		store_block(dst + k - n, load_block(src + k + 1));
		n++;
		m &= m - 1;
	} while (m != 0);
	return dst + block_size - n;
}

// The block at src to dst without the bytes marked in m (the low 16
// bits), each stretch after a mark one block store over the end of the
// last: the loads reach 33 bytes past src, the stores 32 past dst.
// Returns the end of the bytes kept.  A block with at most one mark, the
// usual case, goes out with no branch on where or whether: for one mark
// at 5, the block goes out whole, then the block from src + 6 at dst +
// 5, over the marked byte and on; with none, the second store (from src
// + 17 at dst + 16, the "mark" at 16 that the or puts there) lies past
// the bytes kept and is overwritten by the next block's.
inline unsigned char *
squeeze_block(unsigned char *dst, const unsigned char *src, uint64_t m)
{
	store_block(dst, load_block(src));
	size_t k = first_mark(m | uint64_t{1} << block_size);
	store_block(dst + k, load_block(src + k + 1));
	if ((m & (m - 1)) != 0)
		return squeeze_rest(dst, src, m & (m - 1));
	return dst + block_size - (m != 0);
}

// The chunk at src to dst without the bytes marked in m, its blocks'
// marks in turn; the loads and stores reach 81 bytes past both.  An
// unmarked chunk, the usual one in a text without CRs, goes out as one
// copy: the blocks' spare stores would cost it some three times as much,
// more where dst and src lie at the same place in a page (the next
// block's load then waits on the last store).
inline unsigned char *
squeeze_chunk(unsigned char *dst, const unsigned char *src, const uint64_t m[4])
{
	if ((m[0] | m[1] | m[2] | m[3]) == 0) {
		copy_stretch(dst, src, chunk_size);
		return dst + chunk_size;
	}
	dst = squeeze_block(dst, src, m[0]);
	dst = squeeze_block(dst, src + block_size, m[1]);
	dst = squeeze_block(dst, src + 2 * block_size, m[2]);
	return squeeze_block(dst, src + 3 * block_size, m[3]);
}

// The bytes of the chunk that the import drops (see plain::layout_drops):
// in each run of spaces and LFs, all that follow its first LF (the LF
// itself is kept, and so is what precedes it in the run, since the byte
// before the run is kept and is no LF), and the whole run where it goes
// on after a LF.  The blanks of a run before its first LF are found by
// one carrying addition: the run's lowest bit, added to its blanks
// other than LFs, carries through exactly those and stops at its first
// LF or its end.  For a run at bits 0 to 3, spaces at 0, 1 and 3 and a
// LF at 2, after a byte kept that is no LF: start = 0b0001, lead =
// 0b1011, lead + start = 0b1100, and lead & ~(lead + start) = 0b0011,
// the spaces before the LF, kept with it; taken, the rest of the run
// (0b1100), drops each blank after one of its bytes: bit 3.
inline uint64_t
layout_drops(const unsigned char *p, bool *after_lf)
{
	uint64_t lf = chunk_marks(p, '\n'), blank = lf | chunk_marks(p, ' ');
	uint64_t carry = *after_lf;
	uint64_t start = blank & ~(blank << 1), lead = blank & ~(lf | carry);
	uint64_t taken = blank & ~(lead & ~(lead + start));

	*after_lf = (taken >> 63) != 0;
	return (taken << 1 | carry) & blank;
}

#endif
