// Eight or sixteen bytes at a time: the scans that find the bytes of
// interest in a long run of ordinary text.  A word (8 bytes), block (16),
// window (32) or chunk (64) is loaded from any address, and the last
// three stored to any; the marks give one bit per byte equal to a value,
// bit i for the byte at offset i, so that "first" is the lowest bit.
//
// With SSE2 (every x86-64 machine) a block is one vector register.  The
// portable code, which other machines run and which KX_NO_FAST_PATHS
// selects everywhere (so that tests run it too), works byte by byte with
// no compiler builtins and gives the same bits on any byte order.
#ifndef WORDSCAN_H
#define WORDSCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

const size_t block_size = 16;

// Eight bytes as one word, the first byte in its low eight bits on every
// machine.
const uint64_t word_ones = 0x0101010101010101u;
const uint64_t word_highs = 0x8080808080808080u;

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

	for (size_t i = block_size; i < 4 * block_size; i += block_size)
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

inline bool
chunk_has(const unsigned char *p, unsigned char c)
{
	for (size_t i = 0; i < 4 * block_size; i++)
		if (p[i] == c)
			return true;
	return false;
}
#endif

// Two blocks side by side.
const size_t window_size = 2 * block_size;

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

// A chunk: 64 bytes, with 64 bits of marks.
const size_t chunk_size = 4 * block_size;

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

// The offset of the lowest bit of m, which is not 0.
inline size_t
first_mark(uint64_t m)
{
#if defined(__GNUC__) && !defined(KX_NO_FAST_PATHS)
	return static_cast<size_t>(__builtin_ctzll(m));
#else
	size_t k = 0;

	while ((m & 1) == 0) {
		m >>= 1;
		k++;
	}
	return k;
#endif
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
// usual case, goes out with no branch on where or whether.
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

#endif
