// The def conversions' AVX2 kernels (see kxwide.h).
#include "kxwide.h"

#include "widescan.h"

#ifdef WIDESCAN_AVX2

namespace {

// The export lays each byte out as one to three bytes, by its kind:
//
//	0	the byte, s
//	1	a byte before it, q s: a CR before a LF, the indent before the
//		first byte of a line that takes one
//	2	s q LF, the byte, a CR and a LF: a '}' that gets a line end, and
//		a LF that takes the indent (an empty line), whose s is the space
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

alignas(64) constexpr ExpandTable expand_table = make_expand_table();

// The shuffle of a word, at the byte offset of its entry in the table.
KX_AVX2 inline __m128i
expand_shuffle(uint32_t offset)
{
	return _mm_load_si128(reinterpret_cast<const __m128i *>(
	    reinterpret_cast<const unsigned char *>(expand_table.shuffle) + offset));
}

// A window laid out by its kinds a byte at a time, for a word too long
// for a shuffle.
KX_AVX2 unsigned char *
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

// The window c laid out to dst; lf, after_lf (the byte before is a LF),
// counted ('}' that gets a line end) and brace ('{' or '}') mark its
// bytes.  Each word goes out as one 16-byte store, over the end of the
// last (stores reach 64 bytes past dst); a window with a word too long
// for that, by a loop (96 bytes at most).
KX_AVX2 inline __attribute__((always_inline)) unsigned char *
lay_out_window(unsigned char *dst, __m256i c, __m256i lf, __m256i after_lf, __m256i counted,
    __m256i brace)
{
	const __m256i zero = _mm256_setzero_si256();
	__m256i indented = _mm256_andnot_si256(brace, after_lf);
	__m256i empty_line = _mm256_and_si256(lf, after_lf);
	__m256i one = _mm256_or_si256(_mm256_or_si256(lf, counted), indented);
	__m256i two = _mm256_or_si256(counted, empty_line);
	__m256i kinds = _mm256_sub_epi8(_mm256_sub_epi8(zero, one), two);
	__m256i s = _mm256_blendv_epi8(c, splat<' '>(), empty_line);
	__m256i q = _mm256_blendv_epi8(splat<' '>(), splat<'\r'>(), _mm256_or_si256(lf, counted));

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

// Chunks that the load check takes in one run.
const size_t check_run = 16;

// The load check's marks of the chunk lo, hi at raw, whose CRs, LFs and
// spaces are marked.
KX_AVX2 inline __attribute__((always_inline)) EntChunk
check_marks(const unsigned char *raw, __m256i lo, __m256i hi, uint64_t cr, uint64_t lf, uint64_t space)
{
	EntChunk c;

	c.raw = raw;
	c.quote = wide_bits(wide_equal<'"'>(lo), wide_equal<'"'>(hi));
	c.white = space | lf | wide_bits(wide_equal<'\t'>(lo), wide_equal<'\t'>(hi));
	c.open_brace = wide_bits(wide_equal<'{'>(lo), wide_equal<'{'>(hi));
	c.close_brace = wide_bits(wide_equal<'}'>(lo), wide_equal<'}'>(hi));
	c.lf = lf;
	c.nul = wide_bits(wide_equal<0>(lo), wide_equal<0>(hi));
	c.cr = cr;
	return c;
}

// The chunks c, n of them, taken by the load check's chunk path as far
// as it can, and each one it leaves fed to the byte scan as text.
KX_AVX2 void
check_chunks(EntCheck *ck, const EntChunk *c, size_t n)
{
	for (size_t k = entcheck_take_chunks(ck, c, n); k < n;
	     k += entcheck_take_chunks(ck, c + k, n - k)) {
		unsigned char text[chunk_size + block_size];
		unsigned char *end = drop_chunk(text, load_wide(c[k].raw),
		    load_wide(c[k].raw + window_size), c[k].cr);
		entcheck_feed(ck, text, static_cast<size_t>(end - text));
		k++;
	}
}

} // namespace

KX_AVX2 size_t
export_wide(const unsigned char *src, size_t n, unsigned char *dst, size_t room, bool *quoted,
    bool *after_lf, unsigned char **end)
{
	const unsigned char *p = src;
	unsigned char *d = dst;

	while (n - static_cast<size_t>(p - src) >= chunk_size &&
	    room - static_cast<size_t>(d - dst) >= export_wide_room) {
		__m256i lo = load_wide(p), hi = load_wide(p + window_size);
		__m256i nul = _mm256_or_si256(wide_equal<0>(lo), wide_equal<0>(hi));
		if (!_mm256_testz_si256(nul, nul))
			break;
		__m256i lf_lo = wide_equal<'\n'>(lo), lf_hi = wide_equal<'\n'>(hi);
		__m256i close_lo = wide_equal<'}'>(lo), close_hi = wide_equal<'}'>(hi);
		uint64_t lf = wide_bits(lf_lo, lf_hi), close = wide_bits(close_lo, close_hi);
		uint64_t quote = wide_bits(wide_equal<'"'>(lo), wide_equal<'"'>(hi));
		// A '}' inside a quoted value, the rare case, gets no line end.
		uint64_t in_value = close & line_quotes(quote, lf, quoted);
		__m256i counted_lo = close_lo, counted_hi = close_hi;
		if (in_value != 0) {
			uint64_t counted = close & ~in_value;
			counted_lo = bits_to_bytes(static_cast<uint32_t>(counted));
			counted_hi = bits_to_bytes(static_cast<uint32_t>(counted >> 32));
		}
		__m256i brace_lo = _mm256_or_si256(close_lo, wide_equal<'{'>(lo));
		__m256i brace_hi = _mm256_or_si256(close_hi, wide_equal<'{'>(hi));
		__m256i before = _mm256_set1_epi8(static_cast<char>(*after_lf ? 0xFF : 0));
		__m256i after_lf_lo = shift_in(before, lf_lo), after_lf_hi = shift_in(lf_lo, lf_hi);
		d = lay_out_window(d, lo, lf_lo, after_lf_lo, counted_lo, brace_lo);
		d = lay_out_window(d, hi, lf_hi, after_lf_hi, counted_hi, brace_hi);
		*after_lf = (lf >> 63) != 0;
		p += chunk_size;
	}
	*end = d;
	return static_cast<size_t>(p - src);
}

KX_AVX2 size_t
import_wide(const unsigned char *raw, size_t n, unsigned char *dst, size_t room, bool *after_lf,
    EntCheck *ck, unsigned char **end)
{
	const unsigned char *p = raw;
	unsigned char *d = dst;
	EntChunk marks[check_run];
	size_t marked = 0;

	while (n - static_cast<size_t>(p - raw) >= import_wide_reach &&
	    room - static_cast<size_t>(d - dst) >= import_wide_room) {
		__m256i lo = load_wide(p), hi = load_wide(p + window_size);
		__m256i sub = _mm256_or_si256(wide_equal<0x1A>(lo), wide_equal<0x1A>(hi));
		if (!_mm256_testz_si256(sub, sub))
			break;
		uint64_t cr = wide_bits(wide_equal<'\r'>(lo), wide_equal<'\r'>(hi));
		uint64_t lf = wide_bits(wide_equal<'\n'>(lo), wide_equal<'\n'>(hi));
		uint64_t space = wide_bits(wide_equal<' '>(lo), wide_equal<' '>(hi));
		uint64_t drop = text_drops(lf, space, cr, after_lf);
		if (ck)
			marks[marked++] = check_marks(p, lo, hi, cr, lf, space);
		if (marked == check_run) {
			check_chunks(ck, marks, marked);
			marked = 0;
		}
		d = drop_chunk(d, lo, hi, drop);
		p += chunk_size;
	}
	if (marked != 0)
		check_chunks(ck, marks, marked);
	*end = d;
	return static_cast<size_t>(p - raw);
}

#else

size_t
export_wide(const unsigned char *, size_t, unsigned char *dst, size_t, bool *, bool *,
    unsigned char **end)
{
	*end = dst;
	return 0;
}

size_t
import_wide(const unsigned char *, size_t, unsigned char *dst, size_t, bool *, EntCheck *,
    unsigned char **end)
{
	*end = dst;
	return 0;
}

#endif
