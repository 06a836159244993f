// The conversions between entity text and def file.
#include <cstdlib>
#include <string>

#include "inprocess.h"
#include "testutil.h"

namespace {

// 20 bytes in map form and 34 as a def: CR LF ends each line, lines inside braces gain a space,
// and each closing brace gains an empty line.
const std::string example_text = "{\na 1\n}\n{\nb 2\nc 3\n}\n";
const std::string example_def =
    "{\r\n a 1\r\n}\r\n\r\n{\r\n b 2\r\n c 3\r\n}\r\n\r\n";

// Each helper writes its input to a scratch file, runs the conversion in this process and reads
// the result file back, so one helper's result can be fed to the other.
class KxfunctTest : public ScratchTest {
protected:
	// Exports from the start of `map` bytes; returns the def file bytes.
	std::string export_bytes(const std::string &map, uint32_t len, ExportEnd *result)
	{
		put("map", map);
		*result = export_file(path("map"), path("def"), kernel_tier(), 0, len);
		return get("def");
	}

	// For defs that must import without error: UINT64_MAX rules out the text limit, and the def
	// has to be read to its end even where a 0x1A byte ends the text early, as in the SubFirst
	// case.
	std::string import_bytes(const std::string &def)
	{
		put("def", def);
		bool read_all;
		EXPECT_EQ(import_file(path("def"), path("out"), kernel_tier(), nullptr, UINT64_MAX,
			      &read_all),
		    import_done);
		EXPECT_TRUE(read_all) << "reads the def to its end";
		return get("out");
	}
};

TEST_F(KxfunctTest, WorkedExampleExportsAndImportsBack)
{
	ExportEnd result;
	// Length 21 covers the 20 bytes of text and the NUL; the "zz" after them must not reach the
	// def.
	std::string def = export_bytes(example_text + std::string(1, '\0') + "zz", 21, &result);
	EXPECT_EQ(result, export_done);
	EXPECT_EQ(def, example_def);
	EXPECT_EQ(def.size(), 34u);
	EXPECT_EQ(import_bytes(def), example_text);
}

// The limit is on the text written: a text of exactly max_text bytes
// goes in whole; one byte more goes in only as far as the whole 512-byte
// blocks that fit, and the def is read no further than the block that
// did not fit.
TEST_F(KxfunctTest, ImportStopsAtTheTextLimit)
{
	// No CR, no space and a single LF at the end, so import takes nothing out and the expected
	// file is a plain prefix of the def.
	std::string text = std::string(1999, 'q') + "\n";
	// The 2000 bytes make blocks of 512, 512, 512 and 464. With a limit of 1999 the last block
	// does not fit, so 1536 are kept, yet the def has been read to its end. With 1024 the third
	// block is the one refused, and 464 bytes stay unread.
	const struct {
		uint64_t max_text;
		ImportEnd end;
		size_t kept;
		bool read_all;
	} cases[] = {{2000, import_done, 2000, true}, {UINT64_MAX, import_done, 2000, true},
	    {1999, import_too_long, 1536, true}, {1024, import_too_long, 1024, false},
	    {1023, import_too_long, 512, false}, {0, import_too_long, 0, false}};
	for (const auto &c : cases) {
		put("def", text);
		bool read_all;
		EXPECT_EQ(import_file(path("def"), path("out"), kernel_tier(), nullptr, c.max_text,
			      &read_all),
		    c.end)
		    << c.max_text;
		EXPECT_EQ(read_all, c.read_all) << c.max_text;
		EXPECT_EQ(get("out"), text.substr(0, c.kept)) << c.max_text;
	}
}

// The length may run past the map's bytes: a case then ends at a NUL with export_done, or at the
// end of the file with export_map_ended and the def holding what was read.
struct ExportCase {
	const char *name;
	std::string map;
	uint32_t len;
	ExportEnd result;
	std::string def_text;	// before CR LF on disk
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExportCase; a failure then shows the case by name.
void
PrintTo(const ExportCase &c, std::ostream *os)
{
	*os << c.name;
}

class Export : public KxfunctTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(Export, LaysOutEntityText)
{
	const ExportCase &c = GetParam();
	ExportEnd result;
	EXPECT_EQ(export_bytes(c.map, c.len, &result), crlf(c.def_text));
	EXPECT_EQ(result, c.result);
}

// A closing brace outside quotes gets an LF of its own, and the text's own LF after it then makes
// the empty line. A byte after a text LF gets a space unless it is a brace, but the LF added after
// a brace calls for none: "}x" becomes "}\nx". Maps with a NUL inside need the explicit string
// length, since a plain literal would stop there. Names must be unique and hold only letters,
// digits or underscores, as they become test names.
INSTANTIATE_TEST_SUITE_P(Kxfunct, Export, ::testing::Values(
    ExportCase{"LengthZero", "{\nx\n}\n", 0, export_done, ""},
    ExportCase{"NulFirst", std::string("\0{\n", 3), 3, export_done, ""},
    ExportCase{"FirstByteGetsNoSpace", "ab\ncd", 5, export_done, "ab\n cd"},
    ExportCase{"BraceAfterLfGetsNoSpace", "x\n{\n}\n}", 7, export_done, "x\n{\n}\n\n}\n"},
    ExportCase{"BraceThenLetter", std::string("}x\0", 3), 3, export_done, "}\nx"},
    // A '}' after an odd number of quotes on its line stands in a value.
    ExportCase{"BraceInsideQuotes", "{\n\"m\" \"a {b} c\"\n}", 17, export_done,
        "{\n \"m\" \"a {b} c\"\n}\n"},
    ExportCase{"BraceAfterEvenQuotes", "\"k\" \"v\"}x", 9, export_done, "\"k\" \"v\"}\nx"},
    ExportCase{"StrayQuoteEndsAtItsLf", "\"a}\n}\n\"\"}", 9, export_done, "\"a}\n}\n\n \"\"}\n"},
    ExportCase{"BraceLastBeforeNul", std::string("{\n}\0", 4), 4, export_done, "{\n}\n"},
    ExportCase{"EmptyLineBecomesSpace", "{\na\n\nb\n}", 8, export_done, "{\n a\n \n b\n}\n"},
    ExportCase{"LeadingSpacesGetOneMore", "{\n  k v\n}", 9, export_done, "{\n   k v\n}\n"},
    ExportCase{"TabLine", "{\n\tk\n}", 6, export_done, "{\n \tk\n}\n"},
    ExportCase{"CrPassesThrough", "{\r\na\r\n}", 7, export_done, "{\r\n a\r\n}\n"},
    ExportCase{"SubAndHighBytesPass", "a\x1a\xff\xfe", 4, export_done, "a\x1a\xff\xfe"},
    ExportCase{"StopsAfterLen", "abcdef", 3, export_done, "abc"},
    ExportCase{"EndOfFileFirst", "{\nab", 10, export_map_ended, "{\n ab"},
    ExportCase{"TopBitLengthEndsAtNul", std::string("q\0", 2), 0x80000000u, export_done, "q"},
    ExportCase{"TopBitLengthEndsAtEof", "q", 0xFFFFFFFFu, export_map_ended, "q"}),
    [](const auto &info) { return info.param.name; });

struct ImportCase {
	const char *name;
	std::string def, stored;
};

void
PrintTo(const ImportCase &c, std::ostream *os)
{
	*os << c.name;
}

class Import : public KxfunctTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(Import, TakesTheLayoutOut)
{
	EXPECT_EQ(import_bytes(GetParam().def), GetParam().stored);
}

// After an LF, spaces and further LFs are dropped up to the next other byte, so "a\n   \nb\n"
// gives "a\nb\n"; the first line has no LF before it and keeps its spaces. Import is thus no exact
// inverse of export: empty lines and leading spaces are lost, and "}x" comes back as "}\nx".
INSTANTIATE_TEST_SUITE_P(Kxfunct, Import, ::testing::Values(
    ImportCase{"Empty", "", ""},
    ImportCase{"OnlyCrs", "\r\r\r", ""},
    ImportCase{"SubFirst", "\x1a{\n}\n", ""},
    ImportCase{"SubEndsText", "{\n a\n\x1a}\n", "{\na\n"},
    ImportCase{"TrailingSubIgnored", "{\r\n a\r\n}\r\n\x1a", "{\na\n}\n"},
    ImportCase{"FirstLineSpacesKept", "  {\n  a\n", "  {\na\n"},
    ImportCase{"ThreeEmptyLinesFirst", "\n\n\n{\n", "\n{\n"},
    ImportCase{"OnlyLfs", "\n\n\n\n", "\n"},
    ImportCase{"SpaceLineVanishes", "a\n   \nb\n", "a\nb\n"},
    ImportCase{"SpacesThenTabKept", "a\n  \tb\n", "a\n\tb\n"},
    ImportCase{"InnerAndTrailingSpacesKept", "a\n k  v \n", "a\nk  v \n"},
    ImportCase{"LoneCrDropped", "a\rb\n", "ab\n"},
    ImportCase{"NulAndHighBytesKept", std::string("{\n \0\xff\n", 6), std::string("{\n\0\xff\n", 5)},
    ImportCase{"BraceThenLetterGainsLf", "}\nx", "}\nx"}),
    [](const auto &info) { return info.param.name; });

// Nearly 14,000 bytes, with numbers of growing width so that lines and braces fall at varying
// places in the blocks. The text has no empty lines or leading spaces, which would not survive the
// round trip.
TEST_F(KxfunctTest, ImportAcrossManyBlocksKeepsEveryByte)
{
	std::string text;
	for (int e = 0; e < 400; e++)
		text += "{\n\"name\" \"box_" + std::to_string(e) + "\"\n\"size\" \"" +
		    std::to_string(e * 37) + "\"\n}\n";
	ExportEnd result;
	// The top bit of the length is set, so the appended NUL is what ends the export; without it
	// the result would be export_map_ended.
	std::string def = export_bytes(text + std::string(1, '\0'), 0xFFFFFFFFu, &result);
	EXPECT_EQ(result, export_done);
	EXPECT_EQ(import_bytes(def), text);
}

} // namespace
