// The chunk loop of text reading on each tier (see dostext.h).
#include "dostext.h"

#include "avx512.h"
#include "sse2.h"

namespace sse2 {
namespace {
#define KX_ISA inline
#define KX_ISA_LOOP [[maybe_unused]]
#include "dostext.inc"
#undef KX_ISA
#undef KX_ISA_LOOP
} // namespace
} // namespace sse2

#ifdef SIMD_AVX2
namespace avx2 {
namespace {
#define KX_ISA KX_AVX2_INLINE
#define KX_ISA_LOOP [[maybe_unused]] KX_AVX2
#include "dostext.inc"
#undef KX_ISA
#undef KX_ISA_LOOP
} // namespace
} // namespace avx2

namespace avx512 {
namespace {
#define KX_ISA KX_AVX512_INLINE
#define KX_ISA_LOOP [[maybe_unused]] KX_AVX512
#include "dostext.inc"
#undef KX_ISA
#undef KX_ISA_LOOP
} // namespace
} // namespace avx512
#endif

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
