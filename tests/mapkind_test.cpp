// The table of map kinds and the header reader both programs use.
#include <cstdlib>
#include <string>

#include "kxfunct.h"
#include "mapkind.h"
#include "testutil.h"

namespace {

// One header and the answers expected for it. Where entries is 0, map_kind_of() must return null,
// so dir_at, dir_end and ofs_at go unchecked; map is checked for every case.
struct KindCase {
	const char *name;
	std::string head;	// bytes 0-7, or 0-11
	int entries;		// 0: no kind these programs edit
	size_t dir_at, dir_end;
	bool map;		// looks_like_map()
	// With 0 an entry's length is expected at byte 4 of the entry; the one case that sets 4
	// expects it at byte 8.
	size_t ofs_at = 0;	// where an entry keeps its offset
};

void
PrintTo(const KindCase &c, std::ostream *os)
{
	*os << c.name;
}

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, TheFirstBytesTellTheKind)
{
	const KindCase &c = GetParam();
	// Bytes 8-11 as lump 0's offset in a map with a tag has them.
	std::string bytes = c.head.size() < 12 ? c.head + le32(1036) : c.head;
	// This points into bytes, which must stay alive and unchanged while head and its results are
	// in use.
	const unsigned char *head = reinterpret_cast<const unsigned char *>(bytes.data());
	const MapKind *kind = map_kind_of(head);
	if (c.entries == 0) {
		EXPECT_EQ(kind, nullptr);
	} else {
		ASSERT_NE(kind, nullptr);
		EXPECT_EQ(kind->entries, c.entries);
		EXPECT_EQ(kind->dir_at, c.dir_at);
		EXPECT_EQ(kind->dir_end, c.dir_end);
		EXPECT_EQ(kind->classic, c.entries == 15);
		EXPECT_EQ(kind->ofs_at, c.ofs_at);
		EXPECT_EQ(kind->len_at, c.ofs_at + 4);
	}
	// The answer must be the same from 4 bytes as from 8, so the number after a tag plays no part:
	// IBSP with 41 has no kind here, yet still looks like a map. Three bytes are too few even for
	// a real tag.
	EXPECT_EQ(looks_like_map(head, 8), c.map);
	EXPECT_EQ(looks_like_map(head, 4), c.map);
	EXPECT_FALSE(looks_like_map(head, 3));
}

// A kind alone does not prove a map: version 28 and plain text both get the 15-entry kind, with
// map false. That kind's dir_end covers only 14 pairs, 4 + 14 * 8 = 116, while the 19 entries of
// IBSP 38 all fit before 8 + 19 * 8 = 160.
INSTANTIATE_TEST_SUITE_P(MapKind, Kinds,
    ::testing::Values(KindCase{"Version29", le32(29) + le32(200), 15, 4, 116, true},
	KindCase{"Version30", le32(30) + le32(200), 15, 4, 116, true},
	KindCase{"OtherVersion", le32(28) + le32(200), 15, 4, 116, false},
	KindCase{"NotQuiteATag", std::string("IBS\x01", 4) + le32(38), 15, 4, 116, false},
	KindCase{"Bsp2", "BSP2" + le32(200), 15, 4, 116, true},
	KindCase{"TwoPsb", "2PSB" + le32(200), 15, 4, 116, true},
	KindCase{"Ibsp38", "IBSP" + le32(38), 19, 8, 160, true},
	KindCase{"Ibsp46", "IBSP" + le32(46), 17, 8, 144, true},
	KindCase{"Ibsp47", "IBSP" + le32(47), 17, 8, 144, true},
	KindCase{"Rbsp1", "RBSP" + le32(1), 18, 8, 152, true},
	KindCase{"Fbsp1", "FBSP" + le32(1), 18, 8, 152, true},
	KindCase{"Ibsp41", "IBSP" + le32(41), 0, 0, 0, true},
	KindCase{"Rbsp2", "RBSP" + le32(2), 0, 0, 0, true},
	KindCase{"Vbsp17", "VBSP" + le32(17), 64, 8, 1036, true},
	KindCase{"Vbsp29", "VBSP" + le32(29), 64, 8, 1036, true},
	// Version 21 with bytes 8-11 zero: each entry's version first.
	KindCase{"Vbsp21", "VBSP" + le32(21), 64, 8, 1036, true},
	KindCase{"Vbsp21OtherOrder", "VBSP" + le32(21) + le32(0), 64, 8, 1036, true, 4},
	KindCase{"Vbsp20ZeroAt8", "VBSP" + le32(20) + le32(0), 64, 8, 1036, true},
	KindCase{"Vbsp16", "VBSP" + le32(16), 0, 0, 0, true},
	KindCase{"Vbsp30", "VBSP" + le32(30), 0, 0, 0, true},
	KindCase{"OtherTag", "ab12" + le32(38), 0, 0, 0, false},
	KindCase{"Text", "{\r\n \"cl", 15, 4, 116, false}),
    [](const auto &info) { return info.param.name; });

class HeaderTest : public ScratchTest {
protected:
	// The caller closes the stream. A null stream is reported with EXPECT, since ASSERT cannot be
	// used in a function that returns a value.
	Stream *open_map(const std::string &bytes)
	{
		put("map", bytes);
		Stream *bsp = stream_open(path("map").c_str(), "rb");
		EXPECT_NE(bsp, nullptr);
		return bsp;
	}
};

TEST_F(HeaderTest, GrabAddressesReadsTheKindsEntriesAndRestoresPosition)
{
	MapLayout kind = tagged_layout("IBSP", 38, 19);
	std::vector<LumpAt> lumps;
	// Every entry differs, so a swapped or shifted read shows up. Entry 1 is -1000003 and 399,
	// entry 2 is 0x02040608 and 398; the negative offsets must come back as they are, not rejected
	// or clamped.
	for (int k = 0; k < 19; k++)
		lumps.push_back({k, k % 2 ? -k * 1000003 : k * 0x01020304, 400 - k});
	Stream *bsp = open_map(kind_map(kind, 400, lumps));
	// 201 lies past the 160-byte directory, so neither a rewind nor a stop at the directory's end
	// could pass for a restored position.
	ASSERT_EQ(stream_seek(bsp, 201), 0);
	MapHeader *hdr = grab_addresses(bsp);
	ASSERT_NE(hdr, nullptr);
	EXPECT_EQ(hdr->got, 400u);
	ASSERT_NE(hdr->kind, nullptr);
	for (int k = 0; k < 19; k++) {
		EXPECT_EQ(hdr->lump[k].ofs, lumps[k].ofs) << "lump " << k;
		EXPECT_EQ(hdr->lump[k].len, lumps[k].len) << "lump " << k;
	}
	EXPECT_EQ(stream_tell(bsp), 201);
	// Reading a byte shows that the stream really stands where stream_tell() says. The cast
	// matches the unsigned value that stream_getc() gives.
	EXPECT_EQ(stream_getc(bsp), static_cast<unsigned char>(fill_byte(201)));
	std::free(hdr);
	stream_close(bsp);
}

TEST_F(HeaderTest, ShortFileIsZeroFilled)
{
	// The nine bytes are version 29, offset 200 and only the lowest byte of lump 0's length. The
	// three missing bytes must count as zero, which makes the length 0x15. The explicit size keeps
	// the zeros inside the literal.
	Stream *bsp = open_map(std::string("\x1d\0\0\0\xc8\0\0\0\x15", 9));
	MapHeader *hdr = grab_addresses(bsp);
	ASSERT_NE(hdr, nullptr);
	EXPECT_EQ(hdr->got, 9u);
	EXPECT_EQ(hdr->lump[0].ofs, 200);
	EXPECT_EQ(hdr->lump[0].len, 0x15);
	for (int k = 1; k < 15; k++)
		EXPECT_TRUE(hdr->lump[k].ofs == 0 && hdr->lump[k].len == 0) << "lump " << k;
	std::free(hdr);
	stream_close(bsp);
}

// The size serves twice: the file is cut to it, and kind_verdict() is given it as the file's
// length.
struct UntaggedCase {
	const char *name;
	int32_t version;
	int32_t size;
	std::vector<LumpAt> lumps;
	MapVerdict verdict;
};

void
PrintTo(const UntaggedCase &c, std::ostream *os)
{
	*os << c.name;
}

class Untagged : public HeaderTest, public ::testing::WithParamInterface<UntaggedCase> {};

// A header with no tag is a map's by its version, or by a directory that
// could be one: the edges of that test.
TEST_P(Untagged, IsAMapByItsVersionOrItsDirectory)
{
	const UntaggedCase &c = GetParam();
	// Slot 0 is the version, set over whatever layout_map() put there. The cut gives the file its
	// exact length, which the 115-byte case needs to end inside the header.
	std::string bytes = with_slots(layout_map(c.size, c.lumps), {{0, c.version}});
	Stream *bsp = open_map(bytes.substr(0, static_cast<size_t>(c.size)));
	MapHeader *hdr = grab_addresses(bsp);
	ASSERT_NE(hdr, nullptr);
	EXPECT_EQ(kind_verdict(hdr, c.size), c.verdict);
	EXPECT_EQ(kind_verdict(hdr, -1), c.version == 29 ? map_ok : map_unreadable)
	    << "without the length only a version tells";
	std::free(hdr);
	stream_close(bsp);
}

// Lump 0 may start at 116 but not at 115, and a lump may end at the file's length but not past it:
// 190 + 10 = 200 passes, 191 + 10 = 201 fails. Lumps with a length of zero or less are not held to
// the range. Lump 14's entry lies beyond the 116 bytes looked at, so its end at 289 does no harm.
// Version 29 is accepted whatever its directory says.
INSTANTIATE_TEST_SUITE_P(MapKind, Untagged, ::testing::Values(
    UntaggedCase{"TextAtTheHeaderEnd", 28, 200, {{0, 116, 84}}, map_ok},
    UntaggedCase{"TextInTheHeader", 28, 200, {{0, 115, 10}}, map_not_a_map},
    UntaggedCase{"Version29TextInTheHeader", 29, 200, {{0, 115, 10}}, map_ok},
    UntaggedCase{"LumpEndsAtTheEnd", 0, 200, {{0, 124, 10}, {13, 190, 10}}, map_ok},
    UntaggedCase{"LumpOneBytePast", 0, 200, {{0, 124, 10}, {13, 191, 10}}, map_not_a_map},
    UntaggedCase{"Version29LumpPast", 29, 200, {{0, 124, 10}, {13, 191, 10}}, map_ok},
    UntaggedCase{"LumpBeforeTheFile", 0, 200, {{0, 124, 10}, {5, -1, 10}}, map_not_a_map},
    UntaggedCase{"EmptyLumpsAnywhere", 0, 200, {{0, 124, 10}, {5, -1, 0}, {6, 9999, 0}, {7, 5, -3}},
	map_ok},
    UntaggedCase{"LumpFourteenNotLooked", 0, 200, {{0, 124, 10}, {14, 190, 99}}, map_ok},
    UntaggedCase{"HeaderOnly", 0, 116, {{0, 116, 0}}, map_ok},
    UntaggedCase{"ShortOfTheHeader", 0, 115, {{0, 116, 0}}, map_not_a_map}),
    [](const auto &info) { return info.param.name; });

} // namespace
