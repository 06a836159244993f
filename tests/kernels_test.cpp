// The conversions' kernels against the byte loops on the same inputs, on
// every path the processor has: seeded random texts shifted through every
// offset of a chunk, and long ones that cross chunk and stream buffer
// ends.  The export must write the byte loop's def.
#include <cstdint>
#include <random>
#include <string>

#include "kxfunct.h"
#include "stream.h"
#include "testutil.h"

namespace {

// Bytes drawn from alphabet, now and then in runs, so that the bytes the
// kernels look for come both in clusters and far apart.
std::string
random_text(const std::string &alphabet, size_t n, std::mt19937 &rng)
{
	std::string r;
	while (r.size() < n) {
		char c = alphabet[rng() % alphabet.size()];
		r.append(rng() % 8 == 0 ? rng() % 40 : 1, c);
	}
	r.resize(n);
	return r;
}

// Entities as a def holds them: CR LF line ends, indents, quoted
// keys and values, braces and spaces in some; and one pair in odd_in of
// them (a rare fault in a long text, many in a short one) with something
// else: a bare token, a comment, an empty line, a lone CR, a CR inside
// quotes (right after the opening one too), a stray quote or brace.
std::string
entity_def(size_t n, std::mt19937 &rng, unsigned odd_in)
{
	static const char *const usual[] = { "\"kind\"", "\"lamp_post\"", "\"Press {USE}\"",
		"\"{\"", "\"{x}\"", "\"\"", "\"a b\"", "\"1 2 3\"" };
	static const char *const odd[] = { "bare", "//c", "\"", "{", "}", "x}", "\"}x\"",
		"\"a\rb\"", "(", "\t", "\"a\nb\"", "\"\r}x\"", "\"\r\"" };
	static const char *const odd_ends[] = { "\n", "\r\n\r\n", " ", "\r", "\r\r\n",
		"\r\n  " };
	std::string r;
	while (r.size() < n) {
		r += "{\r\n";
		for (size_t k = rng() % 8; k > 0; k--) {
			bool strange = rng() % odd_in == 0;
			const char *key = usual[rng() % 8], *value = usual[rng() % 8], *end = "\r\n";
			switch (strange ? rng() % 3 : 3) {
			case 0:
				key = odd[rng() % 13];
				break;
			case 1:
				value = odd[rng() % 13];
				break;
			case 2:
				end = odd_ends[rng() % 6];
				break;
			}
			r += std::string(" ") + key + " " + value + end;
		}
		r += rng() % odd_in == 0 ? "}" : "}\r\n\r\n";
	}
	return r;
}

// The parameter: the paths to compare with the plain ones.
class Kernels : public ScratchTest, public ::testing::WithParamInterface<Paths> {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		if (GetParam() > widest_paths())
			GTEST_SKIP() << "the processor has no such kernels";
	}

	// The def that exporting len bytes of text gives on paths p, the
	// text standing skip bytes into the map's first buffer.
	std::string export_on(Paths p, const std::string &text, size_t skip, uint32_t len)
	{
		put("map", std::string(skip, 'f') + text);
		Stream *bsp = stream_open(path("map").c_str(), "rb");
		Stream *kxf = stream_open(path("def").c_str(), "wt");
		EXPECT_TRUE(bsp && kxf);
		bsp->paths = kxf->paths = p;
		std::string filler(skip, '\0');
		EXPECT_EQ(stream_read(&filler[0], 1, skip, bsp), skip);
		int rc = export_kelvrix(bsp, kxf, len);
		stream_close(bsp);
		EXPECT_EQ(stream_close(kxf), 0);
		return std::to_string(rc) + ":" + get("def");
	}

	void expect_export_alike(const std::string &text, size_t skip, uint32_t len,
	    const std::string &what)
	{
		std::string want = export_on(paths_plain, text, skip, len);
		ASSERT_TRUE(export_on(GetParam(), text, skip, len) == want) << what;
	}
};

const std::string export_alphabet("ab {}\n\n\"\"\t\r", 11);

// Short texts at every offset of a chunk, the map's buffer ending with
// them: a NUL now and then ends the text, and len ends it before its end.
TEST_P(Kernels, ExportAtEveryOffset)
{
	std::mt19937 rng(21);
	for (int round = 0; round < 24; round++) {
		std::string text = random_text(export_alphabet, 1 + rng() % 700, rng);
		if (round % 4 == 3)
			text[rng() % text.size()] = '\0';
		uint32_t len = round % 6 == 5 ? static_cast<uint32_t>(rng() % text.size()) :
		    static_cast<uint32_t>(text.size());
		for (size_t skip = 0; skip < 64; skip++)
			expect_export_alike(text, skip, len,
			    "round " + std::to_string(round) + " at " + std::to_string(skip));
	}
}

// Texts longer than two stream buffers: every chunk and buffer end meets
// LFs, braces and quotes somewhere.
TEST_P(Kernels, ExportAcrossBufferEnds)
{
	std::mt19937 rng(22);
	for (size_t skip : {size_t{0}, size_t{1}, size_t{37}, size_t{63}}) {
		std::string text = random_text(export_alphabet, 300 * 1024 + 5, rng);
		expect_export_alike(text, skip, UINT32_MAX, "at " + std::to_string(skip));
		text = entity_def(300 * 1024, rng, 20);
		expect_export_alike(text, skip, UINT32_MAX, "entities at " + std::to_string(skip));
	}
}

INSTANTIATE_TEST_SUITE_P(Paths, Kernels, ::testing::Values(paths_sse2, paths_avx2),
    [](const auto &info) { return std::string(info.param == paths_sse2 ? "Sse2" : "Avx2"); });

} // namespace
