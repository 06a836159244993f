// The def layout around braces as users meet it: the def that kxexport
// writes of a text whose braces stand inside quoted values, and the map
// that kximport gives back from that def unedited.
#include <string>

#include "e2e.h"

namespace {

// Entities that the map's text holds many times over, so that the
// export's chunk path meets them at every place in a chunk.
struct BraceCase {
	const char *name;
	std::string text;	// an entity or two of the map's text
	std::string def;	// what kxexport writes of them, before CR LF on disk
};

void
PrintTo(const BraceCase &c, std::ostream *os)
{
	*os << c.name;
}

std::string
times(const std::string &s, int n)
{
	std::string r;
	for (int i = 0; i < n; i++)
		r += s;
	return r;
}

class BraceLayout : public ScratchTest, public ::testing::WithParamInterface<BraceCase> {};

// A '}' after an odd number of quotes on its line gets no line end, so
// that the round trip gives the map back byte for byte; any other '}'
// gets one, as before.
TEST_P(BraceLayout, ExportsAndComesBackByteForByte)
{
	const BraceCase &c = GetParam();
	const int n = 40;
	std::string old = make_map(times(c.text, n), 400, "", std::string(3000, 'T'));
	put("old.bsp", old);
	RunResult r = run("kxexport", {"old.bsp", "e.def"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, export_ok);
	EXPECT_TRUE(get("e.def") == crlf(times(c.def, n))) << get("e.def").substr(0, 400);
	r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	EXPECT_TRUE(get("new.bsp") == old) << "the unedited round trip gives the map back";
}

INSTANTIATE_TEST_SUITE_P(Layout, BraceLayout, ::testing::Values(
    BraceCase{"ValueWithBraces",
        "{\n\"kind\" \"sign\"\n\"message\" \"Press {USE} to open\"\n}\n",
        "{\n \"kind\" \"sign\"\n \"message\" \"Press {USE} to open\"\n}\n\n"},
    BraceCase{"BracesInKeyAndValue", "{\n\"k}\" \"x}{y}}\"\n}\n{\n\"a\" \"b\"\n}\n",
        "{\n \"k}\" \"x}{y}}\"\n}\n\n{\n \"a\" \"b\"\n}\n\n"},
    // After an even number of quotes on its line: a line end as before.
    BraceCase{"BraceAfterEvenQuotes", "{\n\"k\" \"v\" }\n{\n\"a\" \"{b}\"}\n",
        "{\n \"k\" \"v\" }\n\n{\n \"a\" \"{b}\"}\n\n"},
    // A stray quote counts on its own line only: the lines after it are
    // laid out as before.
    BraceCase{"StrayQuoteInAComment",
        "{\n// by \"kx\n\"k\" \"v\"\n}\n{\n\"a\" \"b {c}\"\n}\n",
        "{\n // by \"kx\n \"k\" \"v\"\n}\n\n{\n \"a\" \"b {c}\"\n}\n\n"}),
    [](const auto &info) { return info.param.name; });

} // namespace
