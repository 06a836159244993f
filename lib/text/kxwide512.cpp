// The def conversions' AVX-512 kernels (see kxwide512.h).
#include "kxwide512.h"

#include "kxwide.h"
#include "widescan512.h"

#ifdef WIDESCAN_AVX512

namespace {

// Chunks that the load check takes in one run.
const size_t check_run = 16;

// The load check's marks of the chunk v at raw, whose CRs, LFs and
// spaces are marked.
KX_AVX512_INLINE EntChunk
check_marks(const unsigned char *raw, __m512i v, uint64_t cr, uint64_t lf, uint64_t space)
{
	EntChunk c;

	c.raw = raw;
	c.quote = chunk_equal<'"'>(v);
	c.white = space | lf | chunk_equal<'\t'>(v);
	c.open_brace = chunk_equal<'{'>(v);
	c.close_brace = chunk_equal<'}'>(v);
	c.lf = lf;
	c.nul = chunk_equal<0>(v);
	c.cr = cr;
	return c;
}

// The chunks c, n of them, taken by the load check's chunk path as far
// as it can, and each one it leaves fed to the byte scan as text.
KX_AVX512 void
check_chunks(EntCheck *ck, const EntChunk *c, size_t n)
{
	for (size_t k = entcheck_take_chunks(ck, c, n); k < n;
	     k += entcheck_take_chunks(ck, c + k, n - k)) {
		unsigned char text[2 * chunk_size];
		unsigned char *end = compress_chunk(text, load_chunk(c[k].raw), c[k].cr);
		entcheck_feed(ck, text, static_cast<size_t>(end - text));
		k++;
	}
}

} // namespace

KX_AVX512 size_t
export_wide512(const unsigned char *src, size_t n, unsigned char *dst, size_t room, bool *quoted,
    bool *after_lf, unsigned char **end)
{
	const unsigned char *p = src;
	unsigned char *d = dst;
	uint64_t carry = *after_lf;

	while (n - static_cast<size_t>(p - src) >= chunk_size &&
	    room - static_cast<size_t>(d - dst) >= export_wide512_room) {
		__m512i v = load_chunk(p);
		if (chunk_equal<0>(v) != 0)
			break;
		uint64_t lf = chunk_equal<'\n'>(v), close = chunk_equal<'}'>(v);
		uint64_t quote = chunk_equal<'"'>(v), open = chunk_equal<'{'>(v);
		// A '}' inside a quoted value gets no line end.
		uint64_t counted = close & ~line_quotes(quote, lf, quoted);
		uint64_t indented = (lf << 1 | carry) & ~(open | close);
		d = lay_out_chunk(d, v, lf, counted, indented);
		carry = lf >> 63;
		p += chunk_size;
	}
	*after_lf = carry != 0;
	*end = d;
	return static_cast<size_t>(p - src);
}

KX_AVX512 size_t
import_wide512(const unsigned char *raw, size_t n, unsigned char *dst, size_t room, bool *after_lf,
    EntCheck *ck, unsigned char **end)
{
	const unsigned char *p = raw;
	unsigned char *d = dst;
	EntChunk marks[check_run];
	size_t marked = 0;

	while (n - static_cast<size_t>(p - raw) >= import_wide_reach &&
	    room - static_cast<size_t>(d - dst) >= import_wide_room) {
		__m512i v = load_chunk(p);
		if (chunk_equal<0x1A>(v) != 0)
			break;
		uint64_t cr = chunk_equal<'\r'>(v), lf = chunk_equal<'\n'>(v);
		uint64_t space = chunk_equal<' '>(v);
		uint64_t drop = text_drops(lf, space, cr, after_lf);
		if (ck)
			marks[marked++] = check_marks(p, v, cr, lf, space);
		if (marked == check_run) {
			check_chunks(ck, marks, marked);
			marked = 0;
		}
		d = compress_chunk(d, v, drop);
		p += chunk_size;
	}
	if (marked != 0)
		check_chunks(ck, marks, marked);
	*end = d;
	return static_cast<size_t>(p - raw);
}

#else

size_t
export_wide512(const unsigned char *, size_t, unsigned char *dst, size_t, bool *, bool *,
    unsigned char **end)
{
	*end = dst;
	return 0;
}

size_t
import_wide512(const unsigned char *, size_t, unsigned char *dst, size_t, bool *, EntCheck *,
    unsigned char **end)
{
	*end = dst;
	return 0;
}

#endif
