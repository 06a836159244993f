// The fast paths against their plain references, in one binary: each
// word and vector trick beside its byte loop (the AVX2 and AVX-512 ones
// where the processor has them), on seeded random bytes at every offset of a chunk
// with the buffer ending where the trick's reach does (so that
// AddressSanitizer sees a read past it), and the load check's chunk path
// and its byte scan beside the independent model.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "entcheck.h"
#include "loadmodel.h"
#include "testutil.h"
#include "widescan512.h"

namespace {

typedef std::vector<unsigned char> Bytes;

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
	std::string("\n}{\"\0 \tab\r\x8a\x80", 12),
	std::string("  \n\n\n a", 7),
	"",
};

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
		if (x != 0) {
			ASSERT_EQ(first_mark(x), plain::first_mark(x)) << std::hex << x;
			ASSERT_EQ(last_mark(x), plain::last_mark(x)) << std::hex << x;
		}
	}
	for (int i = 0; i < 64; i++) {
		uint64_t bit = uint64_t{1} << i;
		EXPECT_EQ(first_mark(bit), plain::first_mark(bit));
		EXPECT_EQ(last_mark(bit), plain::last_mark(bit));
	}
}

// A chunk at every offset from the start of a buffer that ends 64 bytes
// after it: what each search finds.
TEST(FastPaths, ChunkSearchesMatchTheirLoops)
{
	std::mt19937 rng(2);
	for (const std::string &alphabet : alphabets)
	for (int round = 0; round < 50; round++)
	for (size_t off = 0; off < chunk_size; off++) {
		Bytes b = random_bytes(off + chunk_size, alphabet, rng);
		const unsigned char *p = b.data() + off;
		for (unsigned char c : {'\n', '}', '\0', '\r', '"'}) {
			ASSERT_EQ(chunk_marks(p, c), plain::chunk_marks(p, c)) << off;
			ASSERT_EQ(chunk_has(p, c), plain::chunk_has(p, c)) << off;
		}
		ASSERT_EQ(chunk_marks2(p, '\n', '}'), plain::chunk_marks2(p, '\n', '}')) << off;
		bool after_lf = rng() % 2 != 0, plain_after_lf = after_lf;
		ASSERT_EQ(layout_drops(p, &after_lf), plain::layout_drops(p, &plain_after_lf)) << off;
		ASSERT_EQ(after_lf, plain_after_lf) << off;
		uint64_t quote = plain::chunk_marks(p, '"'), lf = plain::chunk_marks(p, '\n');
		bool odd = rng() % 2 != 0, plain_odd = odd;
		ASSERT_EQ(line_quotes(quote, lf, &odd), plain::line_quotes(quote, lf, &plain_odd))
		    << off;
		ASSERT_EQ(odd, plain_odd) << off;
#ifdef WORDSCAN_CHUNK_CLASSES
		ChunkClasses fast = chunk_classes(p), slow = plain::chunk_classes(p);
		ASSERT_EQ(fast.quote, slow.quote) << off;
		ASSERT_EQ(fast.white, slow.white) << off;
		ASSERT_EQ(fast.open_brace, slow.open_brace) << off;
		ASSERT_EQ(fast.close_brace, slow.close_brace) << off;
		ASSERT_EQ(fast.lf_or_nul, slow.lf_or_nul) << off;
		ASSERT_EQ(lane_sum(fast.lfs), lane_sum(slow.lfs)) << off;
#endif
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

// A chunk less the bytes marked, marks from none to every byte, at every
// offset of a source that ends where the loads' reach does (81 bytes on);
// the stores have room for as many.
TEST(FastPaths, SqueezeChunkMatchesItsLoop)
{
	const size_t reach = 81;
	std::mt19937 rng(4);
	for (int round = 0; round < 200; round++)
	for (size_t off = 0; off < chunk_size; off++) {
		Bytes src = random_bytes(off + reach, "", rng);
		uint64_t m[4];
		int density = round % 5;
		for (uint64_t &block : m) {
			block = 0;
			for (size_t i = 0; i < block_size; i++)
				if (density != 0 && rng() % (1u << (2 * density - 2)) == 0)
					block |= uint64_t{1} << i;
			if (density == 1 && rng() % 2 == 0)
				block = block != 0 ? uint64_t{1} << first_mark(block) : 0;
		}
		Bytes fast(reach), slow(chunk_size);
		unsigned char *end = squeeze_chunk(fast.data(), src.data() + off, m);
		unsigned char *plain_end = plain::squeeze_chunk(slow.data(), src.data() + off, m);
		ASSERT_EQ(end - fast.data(), plain_end - slow.data()) << off;
		ASSERT_TRUE(std::equal(fast.data(), end, slow.data())) << off;
	}
}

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

// The drops of reading a def, from marks of LFs, spaces and CRs that do
// not overlap, with each state before the chunk.
TEST(FastPaths, TextDropsMatchTheirLoop)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 100000; round++) {
		uint64_t lf = random_marks(rng, round % 5), space = random_marks(rng, round % 4);
		uint64_t cr = random_marks(rng, round % 3) & ~lf;
		space &= ~lf & ~cr;
		bool after_lf = rng() % 2 != 0, plain_after_lf = after_lf;
		ASSERT_EQ(text_drops(lf, space, cr, &after_lf),
		    plain::text_drops(lf, space, cr, &plain_after_lf))
		    << std::hex << lf << " " << space << " " << cr;
		ASSERT_EQ(after_lf, plain_after_lf);
	}
}

#ifdef WIDESCAN_AVX2
KX_AVX2 unsigned char *
drop_chunk_at(unsigned char *dst, const unsigned char *src, uint64_t drop)
{
	return drop_chunk(dst, load_wide(src), load_wide(src + window_size), drop);
}

KX_AVX2 void
store_bits_as_bytes(unsigned char *dst, uint32_t m)
{
	_mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), bits_to_bytes(m));
}

// The AVX2 tricks, where the processor has them: the carryless prefix
// xor and the bits of a window as its bytes; a chunk less the bytes
// marked, at every offset of a source that ends where the loads do, into
// room for the bytes kept and the 16 that the stores reach past them.
TEST(FastPaths, WideTricksMatchTheirLoops)
{
	if (widest_tier() < tier_avx2)
		GTEST_SKIP() << "the processor has no AVX2";
	std::mt19937 rng(8);
	for (int i = 0; i < 100000; i++) {
		uint64_t x = static_cast<uint64_t>(rng()) << 32 | rng();
		x >>= rng() % 64;
		ASSERT_EQ(carryless_prefix_xor(x), plain::prefix_xor(x)) << std::hex << x;
		uint32_t m = static_cast<uint32_t>(rng()) >> rng() % 32;
		unsigned char bytes[window_size];
		store_bits_as_bytes(bytes, m);
		for (size_t b = 0; b < window_size; b++)
			ASSERT_EQ(bytes[b], (m >> b & 1) ? 0xFF : 0) << std::hex << m << " byte " << b;
	}
	for (int round = 0; round < 200; round++)
	for (size_t off = 0; off < chunk_size; off++) {
		Bytes src = random_bytes(off + chunk_size, "", rng);
		uint64_t drop = random_marks(rng, round % 5);
		if (round % 7 == 0)
			drop = ~drop;
		size_t kept = chunk_size - static_cast<size_t>(__builtin_popcountll(drop));
		Bytes fast(kept + block_size), slow(chunk_size);
		unsigned char *end = drop_chunk_at(fast.data(), src.data() + off, drop);
		unsigned char *plain_end = plain::drop_chunk(slow.data(), src.data() + off, drop);
		ASSERT_EQ(end - fast.data(), plain_end - slow.data()) << off;
		ASSERT_TRUE(std::equal(fast.data(), end, slow.data())) << off;
	}
}
#endif

#ifdef WIDESCAN_AVX512
KX_AVX512 unsigned char *
compress_chunk_at(unsigned char *dst, const unsigned char *src, uint64_t drop)
{
	return compress_chunk(dst, load_chunk(src), drop);
}

KX_AVX512 unsigned char *
lay_out_chunk_at(unsigned char *dst, const unsigned char *src, uint64_t lf, uint64_t counted,
    uint64_t indented)
{
	return lay_out_chunk(dst, load_chunk(src), lf, counted, indented);
}

// The AVX-512 tricks, where the processor has them, at every offset of a
// source that ends where the loads do: a chunk less the bytes marked, into
// room for the 64 bytes its store puts; a chunk laid out by the kinds of
// its bytes (as the export marks them, and marked at random), into room
// for what it puts and the 64 bytes its last store reaches past.
TEST(FastPaths, Avx512TricksMatchTheirLoops)
{
	if (widest_tier() < tier_avx512)
		GTEST_SKIP() << "the processor has no AVX-512";
	std::mt19937 rng(9);
	for (int round = 0; round < 200; round++)
		for (size_t off = 0; off < chunk_size; off++) {
			Bytes src = random_bytes(off + chunk_size, alphabets[round % 3], rng);
			const unsigned char *at = src.data() + off;
			uint64_t drop = random_marks(rng, round % 5);
			if (round % 7 == 0)
				drop = ~drop;
			Bytes fast(chunk_size), slow(chunk_size);
			unsigned char *end = compress_chunk_at(fast.data(), at, drop);
			unsigned char *plain_end = plain::drop_chunk(slow.data(), at, drop);
			ASSERT_EQ(end - fast.data(), plain_end - slow.data()) << off;
			ASSERT_TRUE(std::equal(fast.data(), end, slow.data())) << off;

			uint64_t lf = plain::chunk_marks(at, '\n'),
				 close = plain::chunk_marks(at, '}');
			uint64_t counted = close & random_marks(rng, round % 5);
			uint64_t indented = lf << 1 | (round & 1);
			if (round % 3 == 2) {
				lf = random_marks(rng, round % 5);
				counted = random_marks(rng, round % 5) & ~lf;
				indented = random_marks(rng, round % 5);
			}
			size_t put = chunk_size +
			    static_cast<size_t>(__builtin_popcountll(lf) +
				__builtin_popcountll(indented) + 2 * __builtin_popcountll(counted));
			Bytes wide(put + chunk_size), bytes(3 * chunk_size);
			end = lay_out_chunk_at(wide.data(), at, lf, counted, indented);
			plain_end = plain::lay_out_chunk(bytes.data(), at, lf, counted, indented);
			ASSERT_EQ(end - wide.data(), plain_end - bytes.data()) << off;
			ASSERT_TRUE(std::equal(wide.data(), end, bytes.data()))
			    << off << " round " << round;
		}
}
#endif

// The load check's verdict: the reason ("" when it loads) and the line.
struct Verdict {
	std::string reason;
	uint64_t line;

	bool operator==(const Verdict &o) const { return reason == o.reason && line == o.line; }
};

std::ostream &
operator<<(std::ostream &os, const Verdict &v)
{
	return os << (v.reason.empty() ? "loads" : v.reason) << " at line " << v.line;
}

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
	const char *reason;
	uint64_t line;
	if (!entcheck_end(&ck, &reason, &line))
		return {"", 0};
	return {reason, line};
}

Verdict
model_verdict(const std::string &text)
{
	LoadFault f = load_model(text, lines_of(text));
	return f.any ? Verdict{f.reason, f.line} : Verdict{"", 0};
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
