// Eight bytes at a time: the scans that find the next byte of interest
// in a long run of ordinary text.  The word holds the first byte in its
// low eight bits on every machine, so that "first" is the lowest mark.
#ifndef WORDSCAN_H
#define WORDSCAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

const uint64_t word_ones = 0x0101010101010101u;
const uint64_t word_highs = 0x8080808080808080u;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint64_t
load_word(const unsigned char *p)
{
	uint64_t w;

	std::memcpy(&w, p, sizeof w);
	return w;
}

inline void
store_word(unsigned char *p, uint64_t w)
{
	std::memcpy(p, &w, sizeof w);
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

inline void
store_word(unsigned char *p, uint64_t w)
{
	for (int i = 0; i < 8; i++)
		p[i] = static_cast<unsigned char>(w >> 8 * i);
}
#endif

// The high bit of each byte of w equal to b.  A byte above a marked one
// may be marked wrongly; the lowest mark is always right.
inline uint64_t
word_marks(uint64_t w, unsigned char b)
{
	uint64_t x = w ^ (word_ones * b);

	return (x - word_ones) & ~x & word_highs;
}

// The number of bytes before the lowest mark of m, which is not 0.
inline size_t
first_mark(uint64_t m)
{
#if defined(__GNUC__)
	return static_cast<size_t>(__builtin_ctzll(m)) >> 3;
#else
	uint64_t below = ((m & (0 - m)) >> 7) - 1;

	return static_cast<size_t>((below & word_ones) * word_ones >> 56);
#endif
}

#endif
