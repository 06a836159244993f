// The fast paths against their plain references, in one binary: each
// instruction set's primitives, on the same seeded bytes for every tier
// the processor has, at every offset of a chunk with the buffers ending
// where the primitive's reach does (so that AddressSanitizer sees a read
// or store past it); the word tricks and the layout's rules beside their
// byte loops; and the load check's chunk path and its byte scan beside
// the independent model.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "entcheck.h"
#include "inprocess.h"
#include "layout.h"
#include "loadmodel.h"
#include "avx512.h"
#include "plain.h"
#include "sse2.h"
#include "testutil.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The bytes whose marks the kernels ask for.
const unsigned char probes[] = {'\n', '}', '{', '"', ' ', '\t', '\r', 0, 0x1A};
const size_t n_probes = sizeof probes;

// One instruction set's primitives on bytes in memory.
struct Tricks {
	void (*marks)(const unsigned char *p, uint64_t m[n_probes]);
	unsigned (*any)(const unsigned char *p);
	unsigned char *(*compress)(unsigned char *dst, const unsigned char *src, uint64_t drop);
	unsigned char *(*lay_out)(unsigned char *dst, const unsigned char *src, uint64_t spaced,
	    uint64_t cr_before, uint64_t line_end);
	ChunkMarks (*text_marks)(const unsigned char *p);
	size_t compress_reach, compress_room, lay_out_reach, lay_out_room;
};

} // namespace

#define KX_GENERIC "tricks.inc"
#include "each_set.inc"

namespace {

// The primitives of tier (the SSE2 ones for the portable code too).
const Tricks &
tricks_of(Tier tier)
{
#ifdef SIMD_AVX2
	if (tier == tier_avx512)
		return avx512::tricks;
	if (tier == tier_avx2)
		return avx2::tricks;
#endif
	(void)tier;
	return sse2::tricks;
}

// n bytes drawn from alphabet (or from all 256 values when it is empty).
Bytes
random_bytes(size_t n, const std::string &alphabet, std::mt19937 &rng)
{
	Bytes b(n);
	for (unsigned char &c : b)
		c = alphabet.empty() ? static_cast<unsigned char>(rng()) :
		    static_cast<unsigned char>(alphabet[rng() % alphabet.size()]);
	return b;
}

// Alphabets dense in the bytes the tricks look for, 0x80 and 0x8A (LF
// with its high bit) among them.
const std::string alphabets[] = {
    std::string("\n}{\"\0 \tab\r\x1a\x8a\x80", 13),
    std::string("  \n\n\n a", 7),
    "",
};

// Random marks of a chunk, sparse to dense.
uint64_t
random_marks(std::mt19937 &rng, int density)
{
	uint64_t m = 0;
	for (size_t i = 0; i < chunk_size; i++)
		if (density != 0 && rng() % (1u << (2 * density - 2)) == 0)
			m |= uint64_t{1} << i;
	return m;
}

// A word whose bytes are drawn from those that tell a zero-byte test
// from a near miss.
uint64_t
tricky_word(std::mt19937 &rng)
{
	static const unsigned char bytes[] = { 0x00, 0x01, 0x0A, 0x7F, 0x80, 0x81, 0x8A, 0xFF };
	uint64_t w = 0;
	for (int i = 0; i < 8; i++) {
		uint64_t b = rng() % 4 == 0 ? rng() & 0xFF : bytes[rng() % sizeof bytes];
		w |= b << 8 * i;
	}
	return w;
}

TEST(FastPaths, WordTricksMatchTheirLoops)
{
	std::mt19937 rng(1);
	for (int i = 0; i < 200000; i++) {
		uint64_t w = tricky_word(rng);
		ASSERT_EQ(has_zero(w), plain::has_zero(w)) << std::hex << w;
		uint64_t x = static_cast<uint64_t>(rng()) << 32 | rng();
		x >>= rng() % 64;
		ASSERT_EQ(prefix_xor(x), plain::prefix_xor(x)) << std::hex << x;
		ASSERT_EQ(count_marks(x), plain::count_marks(x)) << std::hex << x;
		if (x != 0) {
			ASSERT_EQ(first_mark(x), plain::first_mark(x)) << std::hex << x;
			ASSERT_EQ(last_mark(x), plain::last_mark(x)) << std::hex << x;
		}
		if (widest_tier() >= tier_avx2) {
			ASSERT_EQ(carryless_prefix_xor(x), plain::prefix_xor(x)) << std::hex << x;
		}
	}
	for (int i = 0; i < 64; i++) {
		uint64_t bit = uint64_t{1} << i;
		EXPECT_EQ(first_mark(bit), plain::first_mark(bit));
		EXPECT_EQ(last_mark(bit), plain::last_mark(bit));
	}
}

// LF counts from every start in a word to every end of a buffer.
TEST(FastPaths, CountLfMatchesItsLoop)
{
	std::mt19937 rng(3);
	for (const std::string &alphabet : alphabets)
	for (int round = 0; round < 20; round++) {
		size_t n = 1 + rng() % 200;
		Bytes b = random_bytes(n, alphabet, rng);
		for (size_t from = 0; from < word_size && from < n; from++)
		for (size_t to = from; to <= n; to++) {
			const unsigned char *p = b.data();
			ASSERT_EQ(count_lf(p + from, p + to), plain::count_lf(p + from, p + to))
			    << from << " to " << to << " of " << n;
		}
	}
}

// The layout's rules, from marks of LFs, spaces, CRs and quotes that do
// not overlap, with each state before the chunk.
TEST(FastPaths, LayoutRulesMatchTheirLoops)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 100000; round++) {
		uint64_t lf = random_marks(rng, round % 5), space = random_marks(rng, round % 4);
		uint64_t gone = round % 2 ? random_marks(rng, round % 3) & ~lf : 0;
		space &= ~lf & ~gone;
		bool after_lf = rng() % 2 != 0, plain_after_lf = after_lf;
		ASSERT_EQ(layout_drops(lf, space, gone, &after_lf),
		    plain::layout_drops(lf, space, gone, &plain_after_lf))
		    << std::hex << lf << " " << space << " " << gone;
		ASSERT_EQ(after_lf, plain_after_lf);
		uint64_t quote = space;
		bool odd = rng() % 2 != 0, plain_odd = odd;
		ASSERT_EQ(line_quotes(quote, lf, &odd), plain::line_quotes(quote, lf, &plain_odd))
		    << std::hex << quote << " " << lf;
		ASSERT_EQ(odd, plain_odd);
	}
}

// The widest tier is the one the compiler's own test of the processor
// finds: a fault in ours that took an AVX-512 processor for an SSE2 one
// would otherwise pass, every wider tier's tests skipping.
TEST(TiersTest, WidestIsWhatTheProcessorHas)
{
	Tier want = tier_sse2;
#if defined(SIMD_AVX2)
	__builtin_cpu_init();
	if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
	    __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul"))
		want = tier_avx2;
	if (want == tier_avx2 && __builtin_cpu_supports("avx512f") &&
	    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
	    __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
	    __builtin_cpu_supports("bmi2"))
		want = tier_avx512;
#endif
	EXPECT_EQ(widest_tier(), want);
	// A capped run (KX_MAX_TIER) takes the narrower of the two.
	const char *cap = std::getenv("KX_MAX_TIER");
	std::string caps[] = {"plain", "sse2", "avx2"};
	for (Tier t : {tier_plain, tier_sse2, tier_avx2})
		if (cap && caps[t] == cap)
			want = std::min(want, t);
	EXPECT_EQ(kernel_tier(), want);
	std::printf("kernels: the widest tier here is %s, the tier run %s\n",
	    tier_name(widest_tier()).c_str(), tier_name(kernel_tier()).c_str());
}

// The parameter: the tier whose primitives are compared with the loops.
class TierTricks : public ::testing::TestWithParam<Tier> {
protected:
	void SetUp() override
	{
		if (!tier_runs(GetParam()))
			GTEST_SKIP() << tier_skipped;
	}
	const Tricks &t = tricks_of(GetParam());
};

// A chunk at every offset of a buffer that ends where the loads do: the
// marks of each byte the kernels ask for, whether it holds a NUL or a
// 0x1A, and the load check's marks of it as text.
TEST_P(TierTricks, MarksMatchTheirLoops)
{
	std::mt19937 rng(2);
	for (const std::string &alphabet : alphabets)
		for (int round = 0; round < 50; round++)
			for (size_t off = 0; off < chunk_size; off++) {
				Bytes b = random_bytes(off + chunk_size, alphabet, rng);
				const unsigned char *p = b.data() + off;
				uint64_t m[n_probes];
				t.marks(p, m);
				for (size_t k = 0; k < n_probes; k++)
					ASSERT_EQ(m[k], plain::chunk_marks(p, probes[k]))
					    << off << " byte " << +probes[k];
				ASSERT_EQ(t.any(p), (m[7] != 0 ? 1u : 0u) | (m[8] != 0 ? 2u : 0u))
				    << off;
				ChunkMarks c = t.text_marks(p);
				uint64_t lf = plain::chunk_marks(p, '\n');
				ASSERT_EQ(c.at, p);
				ASSERT_EQ(c.quote, plain::chunk_marks(p, '"')) << off;
				ASSERT_EQ(c.white,
				    lf | plain::chunk_marks(p, ' ') | plain::chunk_marks(p, '\t'))
				    << off;
				ASSERT_EQ(c.open_brace, plain::chunk_marks(p, '{')) << off;
				ASSERT_EQ(c.close_brace, plain::chunk_marks(p, '}')) << off;
				ASSERT_EQ(c.lf, lf) << off;
				ASSERT_EQ(c.nul, plain::chunk_marks(p, 0)) << off;
				ASSERT_EQ(c.cr, 0u) << off;
			}
}

// A chunk less the bytes marked, marks from none to every byte, at every
// offset of a source that ends where the loads' reach does, into room
// that ends where the stores' does.
TEST_P(TierTricks, CompressMatchesItsLoop)
{
	std::mt19937 rng(4);
	for (int round = 0; round < 200; round++)
	for (size_t off = 0; off < chunk_size; off++) {
		Bytes src = random_bytes(off + t.compress_reach, alphabets[round % 3], rng);
		uint64_t drop = random_marks(rng, round % 5);
		if (round % 7 == 0)
			drop = ~drop;
		if (round % 5 == 1)
			drop = drop != 0 ? uint64_t{1} << first_mark(drop) : 0;
		Bytes fast(t.compress_room), slow(chunk_size);
		unsigned char *end = t.compress(fast.data(), src.data() + off, drop);
		unsigned char *plain_end = plain::drop_chunk(slow.data(), src.data() + off, drop);
		ASSERT_EQ(end - fast.data(), plain_end - slow.data()) << off;
		ASSERT_TRUE(std::equal(fast.data(), end, slow.data())) << off;
	}
}

// A chunk laid out by the marks the export gives its bytes, and by random
// ones (spaces anywhere, a CR before some of its LFs, line ends after
// bytes neither), at every offset of a source that ends where the loads
// do, into room that ends where the stores do.
TEST_P(TierTricks, LayOutMatchesItsLoop)
{
	std::mt19937 rng(9);
	for (int round = 0; round < 200; round++)
		for (size_t off = 0; off < chunk_size; off++) {
			Bytes src = random_bytes(off + t.lay_out_reach, alphabets[round % 3], rng);
			const unsigned char *at = src.data() + off;
			uint64_t lf = plain::chunk_marks(at, '\n'),
				 close = plain::chunk_marks(at, '}');
			uint64_t brace = close | plain::chunk_marks(at, '{');
			uint64_t spaced = (lf << 1 | (round & 1)) & ~brace, cr_before = lf;
			uint64_t line_end = close & random_marks(rng, round % 5);
			if (round % 3 == 2) {
				spaced = random_marks(rng, round % 5);
				cr_before = lf & random_marks(rng, round % 5);
				line_end = random_marks(rng, round % 5) & ~(spaced | cr_before);
			}
			Bytes fast(t.lay_out_room), slow(3 * chunk_size);
			unsigned char *end = t.lay_out(fast.data(), at, spaced, cr_before, line_end);
			unsigned char *plain_end =
			    plain::lay_out_chunk(slow.data(), at, spaced, cr_before, line_end);
			ASSERT_EQ(end - fast.data(), plain_end - slow.data())
			    << off << " round " << round;
			ASSERT_TRUE(std::equal(fast.data(), end, slow.data()))
			    << off << " round " << round;
		}
}

INSTANTIATE_TEST_SUITE_P(Tiers, TierTricks, ::testing::Values(tier_sse2, tier_avx2, tier_avx512),
    [](const auto &info) { return tier_name(info.param); });

// The text fed in pieces of the sizes that next() gives, on either path.
template <typename Sizes>
Verdict
check(const std::string &text, bool plain, Sizes next)
{
	EntCheck ck;
	entcheck_init(&ck);
	ck.tier = plain ? tier_plain : widest_tier();
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
	for (size_t at = 0; at < text.size();) {
		size_t n = std::min(next(), text.size() - at);
		entcheck_feed(&ck, p + at, n);
		at += n;
	}
	return verdict_of(&ck);
}

Verdict
model_verdict(const std::string &text)
{
	return verdict_of(load_model(text, lines_of(text)));
}

// The tokens of generated entity texts: keys and values as they usually
// are and as the chunk path finds hard (quoted tokens that start with a
// brace or run over a chunk's end), and now and then a token that breaks
// the text or that only one family reads as the other does.  A new kind
// of fault is one more row here.
const std::string usual_tokens[] = {
	"\"kind\"", "\"lamp_post\"", "\"\"", "\"a b\"", "\"{x\"", "\"}y\"", "\"{\"",
	"\"\x8a\"", "bare", "\"origin\" \"1 2 3\"", "\" \"", "\" { } \"",
};
const std::string rare_tokens[] = {
	"}", "{", "\"stray\"", "word", "{w", "}w", "//c\n", "/", "(", "'", ":",
	"\x01", "\"", "a\"b", "\"x\n y\"", "\"\n\"", "x{", "x}",
	std::string("\0", 1), std::string("\0 \n", 3), std::string("\"a\0 b\"", 6),
};
const std::string white_runs[] = { " ", "\n", "\t", "\n ", "  ", "\n\n", " \n " };

template <size_t n>
const std::string &
pick(const std::string (&table)[n], std::mt19937 &rng)
{
	return table[rng() % n];
}

// A quoted token long enough to run over a chunk's end, starting with a
// brace or not, and holding white space and braces that, read outside
// the quotes, would be tokens the chunk path takes; now and then a LF,
// which makes it a fault.
std::string
long_quoted(std::mt19937 &rng)
{
	static const std::string firsts = "{} v", fills[] = { "  v{}\t", "  \t", " { } " };
	const std::string &fill = fills[rng() % 3];
	std::string t = "\"";
	t += firsts[rng() % firsts.size()];
	for (size_t n = rng() % 90; n > 0; n--)
		t += fill[rng() % fill.size()];
	if (rng() % 8 == 0)
		t.insert(1 + rng() % t.size(), "\n");
	return t + "\"";
}

// Whole entities of usual tokens (long quoted ones among them), a rare
// token in about one text in two.
std::string
entity_soup(std::mt19937 &rng)
{
	std::string t;
	size_t n_ent = 1 + rng() % 12;
	bool rare = rng() % 2 == 0;
	size_t rare_at = rng() % (n_ent * 6 + 1);
	for (size_t e = 0, k = 0; e < n_ent; e++) {
		t += "{" + pick(white_runs, rng);
		for (size_t f = 2 * (rng() % 5); f > 0; f--, k++) {
			std::string tok = pick(usual_tokens, rng);
			if (rng() % 4 == 0)
				tok = long_quoted(rng);
			if (rare && k == rare_at)
				tok = pick(rare_tokens, rng);
			t += tok + pick(white_runs, rng);
		}
		t += "}" + pick(white_runs, rng);
		if (rare && rng() % 8 == 0)
			t += (rng() % 2 ? pick(rare_tokens, rng) : long_quoted(rng)) +
			    pick(white_runs, rng);
	}
	if (rng() % 16 == 0)
		t.resize(rng() % (t.size() + 1));
	if (rng() % 32 == 0)
		t = pick(white_runs, rng) + (rng() % 2 ? "//c\n" : "") + pick(white_runs, rng);
	if (rng() % 16 == 0)
		t += std::string(1, '\0') +
		    (rng() % 2 ? pick(white_runs, rng) : pick(usual_tokens, rng));
	return t;
}

// Generated texts, each moved through every offset of a chunk by the
// spaces before it, on the chunk path (whole and in pieces of many
// sizes) and on the byte scan: the model's verdict every time.
TEST(FastPaths, LoadCheckMatchesTheModelOnBothPaths)
{
	std::mt19937 rng(5);
	for (int round = 0; round < 400; round++) {
		std::string text = entity_soup(rng);
		Verdict want = model_verdict(text);
		for (size_t off = 0; off <= chunk_size; off++) {
			std::string shifted = std::string(off, ' ') + text;
			auto whole = [&] { return shifted.size(); };
			auto pieces = [&] { return 1 + rng() % 150; };
			ASSERT_EQ(check(shifted, false, whole), want) << "round " << round << " at " << off;
			ASSERT_EQ(check(shifted, false, pieces), want) << "round " << round << " at " << off;
			ASSERT_EQ(check(shifted, true, pieces), want) << "round " << round << " at " << off;
		}
	}
}

// Random bytes, dense in those the families treat differently: the same
// verdicts, most of them faults found at once.
TEST(FastPaths, LoadCheckMatchesTheModelOnByteNoise)
{
	std::mt19937 rng(6);
	for (int round = 0; round < 3000; round++) {
		Bytes b = random_bytes(1 + rng() % 300,
		    std::string("{}\"  \n\n\t/ab(:\x8a\x01\0", 17), rng);
		std::string text(b.begin(), b.end());
		Verdict want = model_verdict(text);
		auto whole = [&] { return text.size(); };
		auto pieces = [&] { return 1 + rng() % 100; };
		ASSERT_EQ(check(text, false, whole), want) << "round " << round;
		ASSERT_EQ(check(text, true, pieces), want) << "round " << round;
	}
}

} // namespace
