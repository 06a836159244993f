// The processor's widest tier, asked once.
#include "tier.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(KX_NO_FAST_PATHS)
#include <cpuid.h>
#define TIER_ASK_CPUID 1
#endif

namespace {

#ifdef TIER_ASK_CPUID
// The bits that say so, in CPUID leaf 1 (ECX) and leaf 7 (EBX, ECX), and
// in XCR0: the system saves the SSE and AVX registers of each thread,
// and for AVX-512 the mask registers and all 32 of 512 bits.
const unsigned has_pclmul = 1u << 1, has_popcnt = 1u << 23, has_osxsave = 1u << 27,
	       has_avx = 1u << 28;
const unsigned has_bmi1 = 1u << 3, has_avx2 = 1u << 5, has_bmi2 = 1u << 8, has_avx512f = 1u << 16,
	       has_avx512bw = 1u << 30, has_avx512vl = 1u << 31;
const unsigned has_vbmi = 1u << 1, has_vbmi2 = 1u << 6;
const unsigned saves_sse_avx = 0x06, saves_avx512 = 0xE6;

// Two CPUID and one XGETBV: the compiler's own test asks CPUID some
// dozen times at start, each some 3 microseconds in a virtual machine.
Tier
processor_tier()
{
	unsigned a, b, c, d;

	if (!__get_cpuid(1, &a, &b, &c, &d))
		return tier_sse2;
	unsigned want = has_pclmul | has_popcnt | has_osxsave | has_avx;
	if ((c & want) != want)
		return tier_sse2;
	unsigned xcr0, xcr0_hi;
	__asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_hi) : "c"(0));
	if ((xcr0 & saves_sse_avx) != saves_sse_avx)
		return tier_sse2;
	if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
		return tier_sse2;
	if ((b & (has_avx2 | has_bmi1)) != (has_avx2 | has_bmi1))
		return tier_sse2;
	unsigned want512 = has_bmi2 | has_avx512f | has_avx512bw | has_avx512vl;
	if ((b & want512) != want512 || (c & (has_vbmi | has_vbmi2)) != (has_vbmi | has_vbmi2) ||
	    (xcr0 & saves_avx512) != saves_avx512)
		return tier_avx2;
	return tier_avx512;
}
#else
Tier
processor_tier()
{
	return tier_sse2;
}
#endif

} // namespace

Tier
widest_tier()
{
	static const Tier widest = processor_tier();

	return widest;
}
