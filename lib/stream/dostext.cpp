// The chunk loop of text reading on each tier (see dostext.h).
#include "dostext.h"

#include "avx512.h"
#include "sse2.h"

#define KX_GENERIC "dostext.inc"
#include "each_set.inc"

size_t
read_text_kernel(Tier tier, const unsigned char *in, size_t n, unsigned char *out, size_t room,
    unsigned char **end)
{
	*end = out;
	switch (tier) {
	case tier_plain:
		return 0;
#ifdef SIMD_AVX2
	case tier_avx2:
		return avx2::read_text_chunks(in, n, out, room, end);
	case tier_avx512:
		return avx512::read_text_chunks(in, n, out, room, end);
#endif
	default:
		return sse2::read_text_chunks(in, n, out, room, end);
	}
}
