// The processor's widest kernels, asked once.
#include "paths.h"

namespace {

Paths
processor_paths()
{
#if defined(__GNUC__) && defined(__x86_64__) && !defined(KX_NO_FAST_PATHS)
	__builtin_cpu_init();
	// KX_AVX2 functions are compiled for all four features, so a processor lacking any one gets
	// paths_sse2.
	if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
	    __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul"))
		return paths_avx2;
#endif
	return paths_sse2;
}

} // namespace

Paths
widest_paths()
{
	// Set on the first call, and only once even when threads race.
	static const Paths widest = processor_paths();

	return widest;
}
