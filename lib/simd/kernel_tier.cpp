// The tier that kernels run, and in the test builds (KX_TIER_CAP) its
// cap: built once for the programs and once for the test builds, which
// link the one or the other.
#include "tier.h"

#ifdef KX_TIER_CAP
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace {

#ifdef KX_TIER_CAP
// KX_MAX_TIER: plain, sse2 or avx2; unset or empty for no cap.  Anything
// else ends the test, so that it cannot pass on a tier it did not ask.
Tier
tier_cap()
{
	const char *env = std::getenv("KX_MAX_TIER");
	static const char *const names[] = {"plain", "sse2", "avx2"};

	if (!env || !*env)
		return tier_avx512;
	for (int t = tier_plain; t <= tier_avx2; t++)
		if (std::strcmp(env, names[t]) == 0)
			return static_cast<Tier>(t);
	std::fprintf(stderr, "KX_MAX_TIER: cannot use \"%s\"\n", env);
	std::abort();
}
#else
Tier
tier_cap()
{
	return tier_avx512;
}
#endif

} // namespace

Tier
kernel_tier()
{
	static const Tier cap = tier_cap();
	Tier widest = widest_tier();

	return cap < widest ? cap : widest;
}
