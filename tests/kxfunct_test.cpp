// The header block and the conversions between entity text and def file.
#include <limits>
#include <string>

#include "kxfunct.h"
#include "testutil.h"

namespace {

const std::string example_text = "{\na 1\n}\n{\nb 2\nc 3\n}\n";
const std::string example_def =
    "{\r\n a 1\r\n}\r\n\r\n{\r\n b 2\r\n c 3\r\n}\r\n\r\n";

class KxfunctTest : public ScratchTest {
protected:
	// Exports from the start of `map` bytes; returns the def file bytes.
	std::string export_bytes(const std::string &map, uint32_t len, int *result)
	{
		put("map", map);
		Stream *bsp = stream_open(path("map").c_str(), "rb");
		Stream *kxf = stream_open(path("def").c_str(), "wt");
		EXPECT_TRUE(bsp && kxf);
		*result = export_kelvrix(bsp, kxf, len);
		stream_close(bsp);
		stream_close(kxf);
		return get("def");
	}

	std::string import_bytes(const std::string &def)
	{
		put("def", def);
		Stream *kxf = stream_open(path("def").c_str(), "rt");
		Stream *out = stream_open(path("out").c_str(), "wb");
		EXPECT_TRUE(kxf && out);
		import_kelvrix(kxf, out);
		EXPECT_EQ(stream_getc(kxf), STREAM_EOF) << "reads the def to its end";
		stream_close(kxf);
		stream_close(out);
		return get("out");
	}
};

TEST_F(KxfunctTest, WorkedExampleExportsAndImportsBack)
{
	int result;
	std::string def = export_bytes(example_text + std::string(1, '\0') + "zz", 21, &result);
	EXPECT_EQ(result, 0);
	EXPECT_EQ(def, example_def);
	EXPECT_EQ(def.size(), 34u);
	EXPECT_EQ(import_bytes(def), example_text);
}

struct ExportCase {
	const char *name;
	std::string map;
	uint32_t len;
	int result;
	std::string def_text;	// before CR LF on disk
};

class Export : public KxfunctTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(Export, LaysOutEntityText)
{
	const ExportCase &c = GetParam();
	int result;
	EXPECT_EQ(export_bytes(c.map, c.len, &result), crlf(c.def_text));
	EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Kxfunct, Export, ::testing::Values(
    ExportCase{"LengthZero", "{\nx\n}\n", 0, 0, ""},
    ExportCase{"NulFirst", std::string("\0{\n", 3), 3, 0, ""},
    ExportCase{"FirstByteGetsNoSpace", "ab\ncd", 5, 0, "ab\n cd"},
    ExportCase{"BraceAfterLfGetsNoSpace", "x\n{\n}\n}", 7, 0, "x\n{\n}\n\n}\n"},
    ExportCase{"BraceThenLetter", std::string("}x\0", 3), 3, 0, "}\nx"},
    ExportCase{"BraceLastBeforeNul", std::string("{\n}\0", 4), 4, 0, "{\n}\n"},
    ExportCase{"EmptyLineBecomesSpace", "{\na\n\nb\n}", 8, 0, "{\n a\n \n b\n}\n"},
    ExportCase{"LeadingSpacesGetOneMore", "{\n  k v\n}", 9, 0, "{\n   k v\n}\n"},
    ExportCase{"TabLine", "{\n\tk\n}", 6, 0, "{\n \tk\n}\n"},
    ExportCase{"CrPassesThrough", "{\r\na\r\n}", 7, 0, "{\r\n a\r\n}\n"},
    ExportCase{"SubAndHighBytesPass", "a\x1a\xff\xfe", 4, 0, "a\x1a\xff\xfe"},
    ExportCase{"StopsAfterLen", "abcdef", 3, 0, "abc"},
    ExportCase{"EndOfFileFirst", "{\nab", 10, -1, "{\n ab"},
    ExportCase{"TopBitLengthEndsAtNul", std::string("q\0", 2), 0x80000000u, 0, "q"},
    ExportCase{"TopBitLengthEndsAtEof", "q", 0xFFFFFFFFu, -1, "q"}),
    [](const auto &info) { return info.param.name; });

struct ImportCase {
	const char *name;
	std::string def, stored;
};

class Import : public KxfunctTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(Import, TakesTheLayoutOut)
{
	EXPECT_EQ(import_bytes(GetParam().def), GetParam().stored);
}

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

TEST_F(KxfunctTest, ImportAcrossManyBlocksKeepsEveryByte)
{
	std::string text;
	for (int e = 0; e < 400; e++)
		text += "{\n\"name\" \"box_" + std::to_string(e) + "\"\n\"size\" \"" +
		    std::to_string(e * 37) + "\"\n}\n";
	int result;
	std::string def = export_bytes(text + std::string(1, '\0'), 0xFFFFFFFFu, &result);
	EXPECT_EQ(result, 0);
	EXPECT_EQ(import_bytes(def), text);
}

TEST_F(KxfunctTest, GrabAddressesReadsLittleEndianAndRestoresPosition)
{
	std::vector<int32_t> slots(29);
	for (int i = 0; i < 29; i++)
		slots[i] = i % 2 ? -i * 1000003 : i * 0x01020304;
	put("map", header_bytes(slots) + "rest");
	Stream *bsp = stream_open(path("map").c_str(), "rb");
	ASSERT_NE(bsp, nullptr);
	ASSERT_EQ(stream_seek(bsp, 117), 0);
	size_t got = 0;
	int32_t *hdr = grab_addresses(bsp, &got);
	ASSERT_NE(hdr, nullptr);
	EXPECT_EQ(got, 116u);
	for (int i = 0; i < 29; i++)
		EXPECT_EQ(hdr[i], slots[i]) << "slot " << i;
	EXPECT_EQ(stream_tell(bsp), 117);
	EXPECT_EQ(stream_getc(bsp), 'e');
	delete[] hdr;
	stream_close(bsp);
}

TEST_F(KxfunctTest, GrabAddressesZeroFillsShortFile)
{
	put("map", std::string("\x1d\0\0\0\xc8\0\0\0\x15", 9));
	Stream *bsp = stream_open(path("map").c_str(), "rb");
	ASSERT_NE(bsp, nullptr);
	size_t got = 0;
	int32_t *hdr = grab_addresses(bsp, &got);
	ASSERT_NE(hdr, nullptr);
	EXPECT_EQ(got, 9u);
	EXPECT_EQ(hdr[0], 29);
	EXPECT_EQ(hdr[1], 200);
	EXPECT_EQ(hdr[2], 0x15);
	for (int i = 3; i < 29; i++)
		EXPECT_EQ(hdr[i], 0);
	delete[] hdr;
	stream_close(bsp);
}

struct FixCase {
	const char *name;
	int32_t ent_ofs, lump2_ofs, diff, new_lump2, new_len;
};

class FixHeader : public KxfunctTest, public ::testing::WithParamInterface<FixCase> {};

TEST_P(FixHeader, MovesLumpTwoAndCountsTheLumpBetween)
{
	const FixCase &c = GetParam();
	std::vector<int32_t> slots(29);
	for (int i = 0; i < 29; i++)
		slots[i] = 1000 + i;
	slots[1] = c.ent_ofs;
	slots[5] = c.lump2_ofs;
	std::string body(300, 'b');
	put("map", header_bytes(slots) + body);

	Stream *bsp = stream_open(path("map").c_str(), "rb");
	Stream *out = stream_open(path("out").c_str(), "wb");
	ASSERT_TRUE(bsp && out);
	int32_t *ara = grab_addresses(bsp);
	ASSERT_NE(ara, nullptr);
	ASSERT_EQ(stream_write(std::string(116 + 300, 'x').data(), 416, 1, out), 1u);
	fix_bsp_hdr(out, ara, c.diff);
	EXPECT_EQ(stream_tell(out), 416);
	stream_putc('!', out);
	stream_close(out);
	stream_close(bsp);

	slots[5] = c.new_lump2;
	slots[2] = c.new_len;
	for (int i = 0; i < 29; i++)
		EXPECT_EQ(ara[i], slots[i]) << "slot " << i;
	EXPECT_EQ(get("out"), header_bytes(slots) + std::string(300, 'x') + "!");
	delete[] ara;
}

const int32_t max32 = std::numeric_limits<int32_t>::max();
const int32_t min32 = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(Kxfunct, FixHeader, ::testing::Values(
    FixCase{"WorkedExample", 200, 224, -3, 221, 21},
    FixCase{"DiffZero", 200, 300, 0, 300, 100},
    FixCase{"WrapsAroundTop", 100, max32, 1, min32, max32 - 99},
    FixCase{"NegativeResult", 500, 200, -50, 150, -350}),
    [](const auto &info) { return info.param.name; });

struct LayoutCase {
	const char *name;
	int32_t ent_ofs, lump2_ofs, lump2_len;
	int lump;			// another lump to place, or 0
	int32_t lump_ofs, lump_len;
	std::string tag;		// bytes at the aligned end of lump 2
	bool ok;
};

class Layout : public KxfunctTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, RefusesMapsTheSpliceWouldBreak)
{
	const LayoutCase &c = GetParam();
	std::vector<int32_t> slots(29, 0);
	slots[1] = c.ent_ofs;
	slots[2] = 10;
	slots[5] = c.lump2_ofs;
	slots[6] = c.lump2_len;
	if (c.lump) {
		slots[1 + 2 * c.lump] = c.lump_ofs;
		slots[2 + 2 * c.lump] = c.lump_len;
	}
	std::string map = header_bytes(slots) + std::string(400 - 116, 'm');
	if (!c.tag.empty())
		map.replace(static_cast<size_t>((c.lump2_ofs + c.lump2_len + 3) / 4 * 4), c.tag.size(), c.tag);
	put("map", map.substr(0, 400));
	Stream *bsp = stream_open(path("map").c_str(), "rb");
	ASSERT_NE(bsp, nullptr);
	int32_t *ara = grab_addresses(bsp);
	EXPECT_EQ(check_map_layout(bsp, ara), c.ok ? layout_ok : layout_bad);
	EXPECT_EQ(stream_tell(bsp), 0);
	delete[] ara;
	stream_close(bsp);
}

INSTANTIATE_TEST_SUITE_P(Kxfunct, Layout, ::testing::Values(
    LayoutCase{"Plain", 200, 250, 100, 0, 0, 0, "", true},
    LayoutCase{"LumpTwoAtEnd", 200, 400, 0, 0, 0, 0, "", true},
    LayoutCase{"EntityInsideHeader", 115, 250, 10, 0, 0, 0, "", false},
    LayoutCase{"EntityRightAfterHeader", 116, 250, 10, 0, 0, 0, "", true},
    LayoutCase{"LumpTwoBeforeEntity", 200, 150, 10, 0, 0, 0, "", false},
    LayoutCase{"LumpTwoNegative", 200, -4, 10, 0, 0, 0, "", false},
    LayoutCase{"NegativeEntityLeftToCopy", -5, -10, 10, 0, 0, 0, "", true},
    LayoutCase{"LumpEndsAtEntity", 200, 250, 10, 3, 150, 50, "", true},
    LayoutCase{"LumpCrossesEntity", 200, 250, 10, 3, 150, 51, "", false},
    LayoutCase{"LumpAfterLumpTwo", 200, 250, 10, 13, 300, 20, "", false},
    LayoutCase{"LumpOnePastEntity", 200, 250, 10, 1, 210, 5, "", false},
    LayoutCase{"EmptyLumpAfterEntityIgnored", 200, 250, 10, 4, 300, 0, "", true},
    LayoutCase{"LumpOutsideFileIgnored", 200, 250, 10, 4, 390, 20, "", true},
    LayoutCase{"NegativeLumpOffsetIgnored", 200, 250, 10, 4, -1, 300, "", true},
    LayoutCase{"ExtensionAtAlignedEnd", 200, 250, 9, 0, 0, 0, "BSPX", false},
    LayoutCase{"ExtensionTagMisspelt", 200, 250, 9, 0, 0, 0, "BSPY", true},
    LayoutCase{"ExtensionPastEndIgnored", 200, 390, 8, 0, 0, 0, "", true}),
    [](const auto &info) { return info.param.name; });

} // namespace
