// Which kernels a stream or a load check runs: the plain byte loops, the
// chunk paths of wordscan.h (SSE2, which every x86-64 processor has; the
// portable word code elsewhere), the AVX2 kernels where the processor has
// AVX2, or the AVX-512 kernels where it has those.  Each tier runs the
// kernels of the one below where it has none of its own.  The widest the
// processor runs is found once, at the first call, so the same program
// runs on any x86-64 machine.
#ifndef PATHS_H
#define PATHS_H

enum Paths { paths_plain, paths_sse2, paths_avx2, paths_avx512 };

// The widest kernels this build runs on this processor: paths_avx512
// where it has AVX-512 F, BW, VL, VBMI and VBMI2 (and the system saves the
// registers), paths_avx2 where it has AVX2 (with the BMI1, POPCNT and
// PCLMULQDQ instructions that come with it), else paths_sse2.
Paths widest_paths();

#endif
