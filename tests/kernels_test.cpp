// The conversions' kernels against the byte loops on the same inputs, on
// every tier the processor has: seeded random texts shifted through every
// offset of a chunk, and long ones that cross chunk and stream buffer
// ends.  The export must write the byte loop's def; the import the byte
// loop's text, and its load check the byte scan's verdict (and, for texts
// of entities, the model's).
#include <cstdint>
#include <random>
#include <string>

#include "inprocess.h"
#include "testutil.h"

namespace {

// Entities as an edited def holds them: CR LF line ends, indents, quoted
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

// The parameter: the tier to compare with the plain one.
class Kernels : public ScratchTest, public ::testing::WithParamInterface<Tier> {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		if (!tier_runs(GetParam()))
			GTEST_SKIP() << tier_skipped;
	}

	// The def that exporting len bytes of text gives on tier t, the
	// text standing skip bytes into the map's first buffer.
	std::string export_on(Tier t, const std::string &text, size_t skip, uint32_t len)
	{
		put("map", std::string(skip, 'f') + text);
		ExportEnd end = export_file(path("map"), path("def"), t, skip, len);
		return std::to_string(end) + ":" + get("def");
	}

	// The text that importing def gives on tier t, and the load check's
	// verdict of it.
	std::string import_on(Tier t, const std::string &def, Verdict *v)
	{
		put("def", def);
		EntCheck ck;
		EXPECT_EQ(import_file(path("def"), path("out"), t, &ck), import_done);
		*v = verdict_of(&ck);
		return get("out");
	}

	void expect_export_alike(const std::string &text, size_t skip, uint32_t len,
	    const std::string &what)
	{
		std::string want = export_on(tier_plain, text, skip, len);
		ASSERT_TRUE(export_on(GetParam(), text, skip, len) == want) << what;
	}

	void expect_import_alike(const std::string &def, const std::string &what)
	{
		Verdict want, got;
		std::string text = import_on(tier_plain, def, &want);
		ASSERT_TRUE(import_on(GetParam(), def, &got) == text) << what;
		ASSERT_EQ(got, want) << what;
	}
};

const std::string export_alphabet("ab {}\n\n\"\"\t\r", 11);
const std::string import_alphabet("ab {}\n\n\r\r  \"\t", 13);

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
		std::string text = random_text(export_alphabet, 600 * 1024 + 5, rng);
		expect_export_alike(text, skip, UINT32_MAX, "at " + std::to_string(skip));
		text = entity_def(600 * 1024, rng, 20);
		expect_export_alike(text, skip, UINT32_MAX, "entities at " + std::to_string(skip));
	}
}

// Short defs at every offset of a chunk (the spaces before them are the
// first line's, and stay): now and then a NUL or a 0x1A.
TEST_P(Kernels, ImportAtEveryOffset)
{
	std::mt19937 rng(23);
	for (int round = 0; round < 24; round++) {
		std::string def = round % 2 ? entity_def(1 + rng() % 600, rng, 10) :
		    random_text(import_alphabet, 1 + rng() % 600, rng);
		if (round % 6 == 5)
			def[rng() % def.size()] = rng() % 2 ? '\0' : '\x1a';
		for (size_t skip = 0; skip < 64; skip++)
			expect_import_alike(std::string(skip, ' ') + def,
			    "round " + std::to_string(round) + " at " + std::to_string(skip));
	}
}

// Defs longer than two stream buffers, and the verdict of the model for
// those of entities.
TEST_P(Kernels, ImportAcrossBufferEnds)
{
	std::mt19937 rng(24);
	for (size_t skip : {size_t{0}, size_t{1}, size_t{62}, size_t{63}}) {
		std::string def = random_text(import_alphabet, 600 * 1024 + 5, rng);
		expect_import_alike(std::string(skip, ' ') + def, "at " + std::to_string(skip));
		def = std::string(skip, ' ') + entity_def(600 * 1024, rng, skip % 2 ? 2000 : 200000);
		expect_import_alike(def, "entities at " + std::to_string(skip));
		Verdict got;
		import_on(GetParam(), def, &got);
		EXPECT_EQ(got, verdict_of(def_load_model(def))) << "the model, at " << skip;
	}
}

INSTANTIATE_TEST_SUITE_P(Tiers, Kernels, ::testing::Values(tier_sse2, tier_avx2, tier_avx512),
    [](const auto &info) { return tier_name(info.param); });

} // namespace
