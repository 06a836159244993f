// The def conversions' kernels of each tier (see textkernels.h): the
// generic code of layout.inc compiled once for each instruction set,
// inside the namespace of its primitives.
#include "textkernels.h"

#include "layout.h"
#include "avx512.h"
#include "sse2.h"

// Picks the chunk loop for a tier known only at run time and hands the caller's state pointers
// straight to it. Each entry first sets *end to dst, so a tier that takes nothing returns 0 with
// no output and the state unchanged, and all the bytes stay with the caller.
#define KX_GENERIC "layout.inc"
#include "each_set.inc"

#ifdef SIMD_AVX2
// Callers size dst by one constant whatever the tier, so a wider store reach must stop the build
// here. SSE2 needs no such check, as import_kernel() never runs it.
static_assert(avx2::compress_room <= import_kernel_room, "the one pass's room on AVX2");
static_assert(avx512::compress_room <= import_kernel_room, "the one pass's room on AVX-512");
#endif

size_t
export_kernel(Tier tier, const unsigned char *src, size_t n, unsigned char *dst, size_t room,
    bool *quoted, bool *after_lf, unsigned char **end)
{
	*end = dst;
	switch (tier) {
	case tier_plain:
		return 0;
#ifdef SIMD_AVX2
	case tier_avx2:
		return avx2::export_chunks(src, n, dst, room, quoted, after_lf, end);
	case tier_avx512:
		return avx512::export_chunks(src, n, dst, room, quoted, after_lf, end);
#endif
	// Takes tier_sse2, and the wider tiers too where SIMD_AVX2 is not defined.
	default:
		return sse2::export_chunks(src, n, dst, room, quoted, after_lf, end);
	}
}

size_t
lay_in_kernel(Tier tier, const unsigned char *src, size_t n, unsigned char *dst, size_t room,
    bool *after_lf, unsigned char **end)
{
	*end = dst;
	switch (tier) {
	case tier_plain:
		return 0;
#ifdef SIMD_AVX2
	case tier_avx2:
		return avx2::lay_in_chunks(src, n, dst, room, after_lf, end);
	case tier_avx512:
		return avx512::lay_in_chunks(src, n, dst, room, after_lf, end);
#endif
	default:
		return sse2::lay_in_chunks(src, n, dst, room, after_lf, end);
	}
}

size_t
import_kernel(Tier tier, const unsigned char *raw, size_t n, unsigned char *dst, size_t room,
    bool *after_lf, EntCheck *ck, unsigned char **end)
{
	*end = dst;
	switch (tier) {
#ifdef SIMD_AVX2
	case tier_avx2:
		return avx2::import_chunks(raw, n, dst, room, after_lf, ck, end);
	case tier_avx512:
		return avx512::import_chunks(raw, n, dst, room, after_lf, ck, end);
#endif
	// Without SIMD_AVX2 this is the only case, which leaves the parameters otherwise unused.
	default:
		(void)raw;
		(void)n;
		(void)room;
		(void)after_lf;
		(void)ck;
		return 0;
	}
}
