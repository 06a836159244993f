// The tier of kernels that streams and load checks run: the plain byte
// loops, the SSE2 kernels (every x86-64 processor has SSE2; the portable
// word code elsewhere), the AVX2 kernels where the processor has AVX2, or
// the AVX-512 ones where it has those.  A tier runs the kernels of the
// one below where it has none of its own.  The processor is asked once,
// at the first call, so the same program runs on any x86-64 machine.
// This layer includes nothing of the project.
#ifndef SIMD_TIER_H
#define SIMD_TIER_H

enum Tier { tier_plain, tier_sse2, tier_avx2, tier_avx512 };

// The widest tier this build runs on this processor: tier_avx512 where
// it has AVX-512 F, BW, VL, VBMI and VBMI2 (and the system saves the
// registers), tier_avx2 where it has AVX2 (with the BMI1, POPCNT and
// PCLMULQDQ instructions that come with it), else tier_sse2.
Tier widest_tier();

// The tier that streams opened now, and load checks begun now, run: the
// widest, but in the test builds (KX_TIER_CAP) at most the one that
// KX_MAX_TIER names (plain, sse2 or avx2), which must give the same
// bytes and messages.  The production programs read no environment.
Tier kernel_tier();

#endif
