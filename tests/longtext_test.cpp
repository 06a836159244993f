// Long texts through the stream layer and the def conversions, on the
// tiers of kernels and on the plain one, checked against plain byte-at-a-time
// models: both must give the same bytes wherever a CR, LF, brace, NUL or
// 0x1A falls in a word, block or chunk, and across buffer ends.
#include <cstdint>
#include <random>
#include <string>

#include "inprocess.h"
#include "stream.h"
#include "testutil.h"

namespace {

// Longer than two stream buffers, and not a multiple of a word.
const size_t long_size = 600 * 1024 + 5;

// Also the result: 0 at the NUL or the end of len, -1 at the end of text.
std::string
model_export(const std::string &text, uint32_t len, ExportEnd *result = nullptr)
{
	std::string r;
	char prev = 0;
	size_t i = 0, quotes = 0;	// on the line so far

	for (; i < text.size() && len != 0; i++, len--) {
		char c = text[i];
		if (c == '\0')
			break;
		if (prev == '\n' && c != '{' && c != '}')
			r += ' ';
		r += c;
		if (c == '}' && quotes % 2 == 0)
			r += '\n';
		quotes = c == '\n' ? 0 : quotes + (c == '"');
		prev = c;
	}
	if (result)
		*result = len != 0 && i == text.size() ? export_map_ended : export_done;
	return crlf(r);
}

std::string
model_import(const std::string &def)
{
	std::string r;
	char prev = 0;

	for (char c : model_text_read(def)) {
		if (prev == '\n' && (c == ' ' || c == '\n'))
			continue;
		r += c;
		prev = c;
	}
	return r;
}

// Bytes drawn from alphabet (see random_text()), from seed.
std::string
seeded_text(const std::string &alphabet, size_t n, unsigned seed)
{
	std::mt19937 rng(seed);

	return random_text(alphabet, n, rng);
}

std::string
entity_text(size_t n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::string r;

	while (r.size() < n) {
		r += "{\n";
		for (unsigned k = 3 + rng() % 10; k > 0; k--) {
			size_t n_value = rng() % 17;
			char letter = static_cast<char>('a' + rng() % 26);
			r += "\"colour\" \"" + std::string(n_value, letter) + "\"\n";
		}
		r += "}\n";
	}
	return r;
}

// The parameter: the tier the streams take, each the processor has.
class LongTextTest : public ScratchTest, public ::testing::WithParamInterface<Tier> {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		if (!tier_runs(GetParam()))
			GTEST_SKIP() << tier_skipped;
	}

	std::string text_read(const std::string &disk)
	{
		put("t", disk);
		Stream *s = stream_open(path("t").c_str(), "rt");
		EXPECT_NE(s, nullptr);
		if (!s)
			return "";
		stream_set_tier(s, GetParam());
		std::string r;
		for (int c; (c = stream_getc(s)) != STREAM_EOF;)
			r += static_cast<char>(c);
		stream_close(s);
		return r;
	}

	std::string export_text(const std::string &text, uint32_t len)
	{
		put("map", text);
		ExportEnd want;
		model_export(text, len, &want);
		EXPECT_EQ(export_file(path("map"), path("def"), GetParam(), 0, len), want);
		return get("def");
	}

	std::string import_def(const std::string &def)
	{
		put("def", def);
		EXPECT_EQ(import_file(path("def"), path("out"), GetParam()), import_done);
		return get("out");
	}
};

TEST_P(LongTextTest, TextReadDropsEveryCrWhereverItFalls)
{
	for (unsigned seed = 1; seed <= 4; seed++) {
		std::string disk = seeded_text("ab\r\r\n x", long_size, seed);
		EXPECT_EQ(text_read(disk), model_text_read(disk)) << "seed " << seed;
	}
	std::string disk = crlf(entity_text(long_size, 9));
	EXPECT_EQ(text_read(disk), model_text_read(disk));
}

TEST_P(LongTextTest, TextReadStopsAtSubAfterManyCrs)
{
	std::string disk = seeded_text("a\r\nb", long_size, 5);
	disk[400 * 1024 + 3] = '\x1a';
	EXPECT_EQ(text_read(disk), model_text_read(disk));
}

TEST_P(LongTextTest, ExportMatchesByteModel)
{
	std::string alphabet("ab {}\n\n\"", 8);
	for (unsigned seed = 1; seed <= 4; seed++) {
		std::string text = seeded_text(alphabet, long_size, seed);
		EXPECT_EQ(export_text(text, UINT32_MAX), model_export(text, UINT32_MAX))
		    << "seed " << seed;
	}
	std::string text = entity_text(long_size, 3);
	EXPECT_EQ(export_text(text, UINT32_MAX), model_export(text, UINT32_MAX));
}

TEST_P(LongTextTest, ExportStopsAtLengthAndNul)
{
	std::string text = entity_text(long_size, 4);
	for (uint32_t len :
	    {1u, 7u, 8u, 9u, 131071u, 131072u, 131073u, 200001u, 262143u, 262144u, 262145u})
		EXPECT_EQ(export_text(text, len), model_export(text, len)) << "len " << len;
	text[300 * 1024 + 1] = '\0';
	EXPECT_EQ(export_text(text, UINT32_MAX), model_export(text, UINT32_MAX));
}

TEST_P(LongTextTest, ExportEndsAtNulRightAfterLf)
{
	std::string text = entity_text(4096, 7);
	size_t lf = 1000;
	for (int tries = 0; tries < 16; tries++) {
		lf = text.find('\n', lf + 1);
		std::string cut = text;
		cut[lf + 1] = '\0';
		EXPECT_EQ(export_text(cut, UINT32_MAX), model_export(cut, UINT32_MAX))
		    << "NUL at " << lf + 1;
	}
}

TEST_P(LongTextTest, ImportMatchesByteModel)
{
	for (unsigned seed = 1; seed <= 4; seed++) {
		std::string def = seeded_text("ab {\n\n  \r", long_size, seed);
		EXPECT_EQ(import_def(def), model_import(def)) << "seed " << seed;
	}
	std::string def = model_export(entity_text(long_size, 6), UINT32_MAX);
	EXPECT_EQ(import_def(def), model_import(def));
}

// Lines and runs of spaces and LFs longer than the 64 bytes the import
// takes at a time, so that both start in one stretch and end in another.
TEST_P(LongTextTest, ImportAcrossLongLinesAndBlankRuns)
{
	std::mt19937 rng(11);
	std::string def;
	while (def.size() < long_size) {
		def.append(rng() % 150, static_cast<char>('a' + rng() % 26));
		for (size_t n = rng() % 150; n > 0; n--)
			def += " \n\r"[rng() % 3];
	}
	EXPECT_TRUE(import_def(def) == model_import(def));
}

INSTANTIATE_TEST_SUITE_P(Tiers, LongTextTest,
    ::testing::Values(tier_plain, tier_sse2, tier_avx2, tier_avx512),
    [](const auto &info) { return tier_name(info.param); });

} // namespace
