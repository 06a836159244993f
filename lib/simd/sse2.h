// The SSE2 primitives of the kernels (namespace sse2), a chunk as four
// blocks: load, the marks of the bytes equal to one, the chunk less some
// of its bytes (compress) and laid out with bytes put between its own
// (lay_out).  simd/plain.h holds the byte loops they must match; the
// glossary is simd/word.h's.
//
// Every x86-64 machine has SSE2, so this is the baseline tier.  The
// portable code, which other machines run and which KX_NO_FAST_PATHS
// selects everywhere, keeps a block in memory and gives the same bits.
// A block, window or chunk is loaded from any address and stored to any.
#ifndef SIMD_SSE2_H
#define SIMD_SSE2_H

#include "word.h"

#if defined(__SSE2__) && !defined(KX_NO_FAST_PATHS)
#define SIMD_SSE2 1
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

inline unsigned
block_marks(Block b, unsigned char c)
{
	__m128i eq = _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(c)));

	return static_cast<unsigned>(_mm_movemask_epi8(eq));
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
#endif

struct Window {
	Block lo, hi;
};

inline Window
load_window(const unsigned char *p)
{
	Window w = {load_block(p), load_block(p + block_size)};

	return w;
}

inline void
store_window(unsigned char *p, Window w)
{
	store_block(p, w.lo);
	store_block(p + block_size, w.hi);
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

// The generic code in the sse2 namespace (see word.h).
#define KX_ISA_sse2 inline
#define KX_ISA_LOOP_sse2 [[maybe_unused]]

namespace sse2 {

// A chunk: its blocks, for the compares, and where it stands, for the
// stretches that compress() and lay_out() copy from memory.
struct Chunk {
	const unsigned char *p;
	Block b[4];
};

// Bytes that compress() reads from a chunk's start, and that it may
// store past dst; bytes that lay_out() reads, and stores past dst (a
// chunk laid out is 192 bytes at most, and the last stretch's window
// stores reach 64 bytes past its start).
const size_t compress_reach = 81, compress_room = 81;
const size_t lay_out_reach = 2 * chunk_size, lay_out_room = 4 * chunk_size;

inline Chunk
load(const unsigned char *p)
{
	Chunk v = {p,
	    {load_block(p), load_block(p + block_size), load_block(p + 2 * block_size),
		load_block(p + 3 * block_size)}};

	return v;
}

template <unsigned char c>
inline uint64_t
eq(const Chunk &v)
{
	uint64_t m0 = block_marks(v.b[0], c), m1 = block_marks(v.b[1], c);
	uint64_t m2 = block_marks(v.b[2], c), m3 = block_marks(v.b[3], c);

	return m0 | m1 << block_size | m2 << 2 * block_size | m3 << 3 * block_size;
}

// Whether any byte of the chunk is c.
template <unsigned char c>
inline bool
any(const Chunk &v)
{
#ifdef SIMD_SSE2
	const __m128i cs = _mm_set1_epi8(static_cast<char>(c));
	__m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v.b[0], cs), _mm_cmpeq_epi8(v.b[1], cs)),
	    _mm_or_si128(_mm_cmpeq_epi8(v.b[2], cs), _mm_cmpeq_epi8(v.b[3], cs)));

	return _mm_movemask_epi8(m) != 0;
#else
	return eq<c>(v) != 0;
#endif
}

// See plain::drop_chunk: its blocks' marks in turn.  An unmarked chunk,
// the usual one in a text without CRs, goes out as one copy: the
// blocks' spare stores would cost it some three times as much, more
// where dst and src lie at the same place in a page (the next block's
// load then waits on the last store).
inline unsigned char *
compress(unsigned char *dst, const Chunk &v, uint64_t drop)
{
	const unsigned char *src = v.p;

	if (drop == 0) {
		copy_stretch(dst, src, chunk_size);
		return dst + chunk_size;
	}
	dst = squeeze_block(dst, src, drop & 0xFFFF);
	dst = squeeze_block(dst, src + block_size, drop >> block_size & 0xFFFF);
	dst = squeeze_block(dst, src + 2 * block_size, drop >> 2 * block_size & 0xFFFF);
	return squeeze_block(dst, src + 3 * block_size, drop >> 3 * block_size);
}

// What lay_out() puts at a place in a chunk: the line end after the byte
// before (CR LF, le), a space before the next (sp), and a CR before it
// when it is a LF (cr), the LF itself then, and a space after that LF
// (sp_after) for the byte after it; as one 8-byte store (little-endian
// order, put byte by byte elsewhere), the bytes past those put
// overwritten by what follows.  Each of the 16 cases' word and length
// comes from a table: a lookup in place of the multiplies and shifts on
// the way of dst from one place to the next.
struct PutTable {
	uint64_t word[16];
	unsigned char len[16];
};

constexpr PutTable
make_put_table()
{
	PutTable t = {};

	for (uint64_t code = 0; code < 16; code++) {
		uint64_t le = code & 1, sp = code >> 1 & 1, cr = code >> 2 & 1, sp_after = code >> 3;
		uint64_t lf_part = cr * (0x0A0Du | sp_after << 21);
		t.word[code] = le * 0x0A0Du | (sp * 0x20u) << 16 * le | lf_part << 8 * (2 * le + sp);
		t.len[code] = static_cast<unsigned char>(2 * le + sp + cr * (2 + sp_after));
	}
	return t;
}

inline constexpr PutTable put_table = make_put_table();

inline unsigned char *
put_at(unsigned char *dst, uint64_t le, uint64_t sp, uint64_t cr, uint64_t sp_after)
{
	size_t code = le | sp << 1 | cr << 2 | sp_after << 3;

	store_word(dst, put_table.word[code]);
	return dst + put_table.len[code];
}

// See plain::lay_out_chunk, where cr_before marks only LFs: the stretches
// between the places where bytes are put, each copied a window at a time
// over the end of the last; a LF goes out with its CR and the space of
// the byte after it, if any.  What is put at a place comes from the masks
// anded with its mark: without BMI2, each shift by the place would cost a
// copy of the mask and the shift count's register.
inline unsigned char *
lay_out(unsigned char *dst, const Chunk &v, uint64_t spaced, uint64_t cr_before, uint64_t line_end)
{
	const unsigned char *src = v.p;
	uint64_t after = line_end << 1, with_lf = spaced & cr_before << 1;
	uint64_t alone = spaced & ~with_lf, lf_spaced = with_lf >> 1;
	size_t at = 0;

	for (uint64_t stops = alone | cr_before | after; stops != 0; stops &= stops - 1) {
		size_t k = first_mark(stops);
		uint64_t bit = stops & (0 - stops);
		copy_stretch(dst, src + at, k - at);
		dst += k - at;
		uint64_t cr = (cr_before & bit) != 0;
		dst = put_at(dst, (after & bit) != 0, (alone & bit) != 0, cr, (lf_spaced & bit) != 0);
		at = k + cr;
	}
	copy_stretch(dst, src + at, chunk_size - at);
	dst += chunk_size - at;
	return put_at(dst, line_end >> 63, 0, 0, 0);
}

} // namespace sse2

#endif
