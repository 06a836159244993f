// The rules of the def layout as marks over a chunk (see simd/word.h's
// glossary), each beside the plain byte loop (namespace plain) that gives
// the same marks and that the tests compare it with: the export's line
// end after a '}' outside quoted values and its indent after a LF, and
// the import's drop of that layout.  Every tier's kernels (layout.inc)
// take the rules from here; the byte loops of kxfunct.cpp are their
// reference.
#ifndef LAYOUT_H
#define LAYOUT_H

#include "word.h"

namespace plain {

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

// The bytes that the import drops from a chunk of def text: a space or
// LF (marked in space, lf) after a LF kept or after a byte dropped, and
// each byte marked in gone, which the text has lost before (a text
// stream's CRs): those count for nothing, neither kept nor dropped by
// the layout.  *after_lf says whether the last byte kept before the
// chunk is a LF, and is set so for the chunk's end.
inline uint64_t
layout_drops(uint64_t lf, uint64_t space, uint64_t gone, bool *after_lf)
{
	uint64_t m = 0;

	for (size_t i = 0; i < chunk_size; i++) {
		bool is_lf = (lf >> i & 1) != 0, blank = is_lf || (space >> i & 1) != 0;
		if ((gone >> i & 1) != 0 || (blank && *after_lf))
			m |= uint64_t{1} << i;
		else
			*after_lf = is_lf;
	}
	return m;
}

} // namespace plain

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

// Export: the '}' bytes (marked in close) that get a line end after
// them, those outside quoted values: after an even number of quotes on
// their line (*quoted, kept up to date, says it is odd before the chunk).
inline uint64_t
export_line_ends(uint64_t close, uint64_t quote, uint64_t lf, bool *quoted)
{
	return close & ~line_quotes(quote, lf, quoted);
}

// Export: the bytes that get the indent, a space, before them: each after
// a LF that is no brace (a LF too: an empty line).  *after_lf says the
// byte before the chunk is a LF, and is set so for its last byte.
inline uint64_t
export_indents(uint64_t lf, uint64_t brace, bool *after_lf)
{
	uint64_t m = (lf << 1 | static_cast<uint64_t>(*after_lf)) & ~brace;

	*after_lf = (lf >> 63) != 0;
	return m;
}

// See plain::layout_drops: in each run of spaces, LFs and bytes gone, all
// that follow its first LF (the LF itself is kept, and so is what
// precedes it in the run, since the byte before the run is kept and is
// no LF), and the whole run where it goes on after a LF; then every byte
// gone.  The blanks of a run before its first LF are found by one
// carrying addition: the run's lowest bit, added to its blanks other
// than LFs, carries through exactly those and stops at its first LF or
// its end (a byte gone carries it on, since it is no LF).  For a run at
// bits 0 to 3, spaces at 0, 1 and 3 and a LF at 2, after a byte kept that
// is no LF: start = 0b0001, lead = 0b1011, lead + start = 0b1100, and lead
// & ~(lead + start) = 0b0011, the spaces before the LF, kept with it;
// taken, the rest of the run (0b1100), drops each blank after one of its
// bytes: bit 3.
inline uint64_t
layout_drops(uint64_t lf, uint64_t space, uint64_t gone, bool *after_lf)
{
	uint64_t blank = lf | space | gone, carry = *after_lf;
	uint64_t start = blank & ~(blank << 1), lead = blank & ~(lf | carry);
	uint64_t taken = blank & ~(lead & ~(lead + start));

	*after_lf = (taken >> 63) != 0;
	return ((taken << 1 | carry) & blank) | gone;
}

#endif
