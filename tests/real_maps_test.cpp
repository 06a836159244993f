// Maps made by a real map compiler, where the checkout has them beside it.
#include <string>

#include "e2e.h"
#include "splicecheck.h"

namespace {

class RealMaps : public ScratchTest {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		if (!real_maps_present(KX_REAL_MAPS_DIR))
			GTEST_SKIP() << "no real maps at " << KX_REAL_MAPS_DIR;
	}

	std::string load(const std::string &name)
	{
		std::string bytes = read_file(std::string(KX_REAL_MAPS_DIR) + "/" + name);
		put("old.bsp", bytes);
		return bytes;
	}
};

struct RoundTrip {
	const char *name, *map;
	int64_t fill_at;	// -1: the map comes back byte for byte
};

void
PrintTo(const RoundTrip &c, std::ostream *os)
{
	*os << c.map;
}

class RealRoundTrip : public RealMaps, public ::testing::WithParamInterface<RoundTrip> {};

// The entity text ends with its NUL, and 2 fill bytes align lump 2: an
// unedited import gives them back as NULs.
TEST_P(RealRoundTrip, UneditedImportGivesBackTheMap)
{
	std::string old = load(GetParam().map);
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, import_ok);
	std::string expect = old;
	if (GetParam().fill_at >= 0)
		expect.replace(static_cast<size_t>(GetParam().fill_at), 2, std::string(2, '\0'));
	EXPECT_TRUE(get("new.bsp") == expect);
	EXPECT_TRUE(get("old.bsp") == old);
}

// An edit that adds an entity, and one that takes the first away (so
// that the tail moves back): every lump and extension lump keeps its
// bytes at its new offset, and the extension data stays where engines
// look.
TEST_P(RealRoundTrip, EditedImportCarriesEveryLumpOver)
{
	std::string old = load(GetParam().map);
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	std::string def = get("e.def");
	std::string text = model_import(def);
	const std::string added = "{\n\"kind\" \"buoy\"\n\"colour\" \"red\"\n}\n";
	size_t first = text.find("}\n") + 2;
	for (const auto &[edited, want] : {std::pair{def + crlf(added), text + added},
	    std::pair{def.substr(def.find("}\r\n\r\n") + 5), text.substr(first)}}) {
		put("e.def", edited);
		RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, import_ok);
		EXPECT_EQ(splice_fault(old, get("new.bsp"), want), "");
	}
	EXPECT_TRUE(get("old.bsp") == old);
}

INSTANTIATE_TEST_SUITE_P(RealMaps, RealRoundTrip, ::testing::Values(
    RoundTrip{"Plain", "plain.bsp", -1},
    RoundTrip{"BspxLighting", "bspx-lighting.bsp", -1},
    RoundTrip{"BspxBrushlist", "bspx-brushlist.bsp", 27724 + 562},
    RoundTrip{"Version30", "v30.bsp", -1},
    RoundTrip{"Bsp2", "bsp2.bsp", -1},
    RoundTrip{"TwoPsbBspx", "2psb-bspx.bsp", -1},
    RoundTrip{"Ibsp38", "ibsp38.bsp", -1},
    RoundTrip{"Ibsp38Bspx", "ibsp38-bspx.bsp", -1},
    RoundTrip{"Ibsp38Compiled", "ibsp38-compiled.bsp", -1},
    RoundTrip{"Ibsp46", "ibsp46.bsp", -1},
    RoundTrip{"Vbsp20", "vbsp20.bsp", -1},
    RoundTrip{"Vbsp25", "vbsp25.bsp", -1}),
    [](const auto &info) { return info.param.name; });

// The archive in lump 40 of a "VBSP" map counts its offsets from the
// lump's start: moved whole, it is the same archive, its directory found
// from its end record.  Every lump stays 4-aligned.
TEST_F(RealMaps, VbspMapsKeepTheirArchiveAndAlignment)
{
	const MapLayout kind = vbsp_layout(20);
	for (const char *name : {"vbsp20.bsp", "vbsp25.bsp"}) {
		std::string old = load(name);
		ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
		put("e.def", get("e.def") + "{\r\n \"kind\" \"buoy\"\r\n}\r\n");
		ASSERT_EQ(run("kximport", {"e.def", "old.bsp", "new.bsp"}).status, 0) << name;
		std::string made = get("new.bsp");
		size_t at = static_cast<size_t>(entry_ofs(made, kind, 40)), len = static_cast<size_t>(entry_len(made, kind, 40));
		std::string zip = made.substr(at, len);
		EXPECT_TRUE(zip == old.substr(static_cast<size_t>(entry_ofs(old, kind, 40)), len)) << name;
		size_t end = zip.rfind("PK\x05\x06");
		ASSERT_NE(end, std::string::npos) << name;
		int64_t dir_len = le32_at(zip, static_cast<int64_t>(end) + 12), dir_at = le32_at(zip, static_cast<int64_t>(end) + 16);
		EXPECT_EQ(dir_at + dir_len, static_cast<int64_t>(end)) << name;
		if (dir_len > 0) {
			EXPECT_EQ(zip.substr(static_cast<size_t>(dir_at), 4), "PK\x01\x02") << name;
		}
		for (int k = 0; k < kind.entries; k++)
			EXPECT_EQ(entry_ofs(made, kind, k) % 4, 0) << name << " lump " << k;
	}
}

// Maps of the "VBSP" kind written by a map library from vbsp20.bsp and
// vbsp25.bsp (lumps in index order, without fill): lump 0 or every lump
// stored packed, the game data stored packed, the other entry order.
struct WrittenMap {
	const char *name, *map, *compiled;
	bool plain_text; // lump 0 stored plainly
};

void
PrintTo(const WrittenMap &c, std::ostream *os)
{
	*os << c.map;
}

class WrittenMaps : public RealMaps, public ::testing::WithParamInterface<WrittenMap> {};

TEST_P(WrittenMaps, ExportGivesTheDefOfTheCompiledMap)
{
	load(GetParam().compiled);
	ASSERT_EQ(run("kxexport", {"old.bsp", "compiled.def"}).status, 0);
	load(std::string("written/") + GetParam().map);
	RunResult r = run("kxexport", {"old.bsp", "e.def"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, export_ok);
	EXPECT_EQ(get("e.def"), get("compiled.def"));
}

// Unedited, with an entity added and with the first taken away: every
// lump, packed or not, and every game data entry's stored bytes at their
// new offsets, moved by a multiple of 4; versions, unpacked lengths,
// flags, the revision and the entry order kept; the new text plain.
// Where lump 0 was plain, the unedited import gives the map back.
TEST_P(WrittenMaps, ImportCarriesEveryLumpOver)
{
	const WrittenMap &c = GetParam();
	std::string old = load(std::string("written/") + c.map);
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	std::string def = get("e.def"), text = model_import(def);
	const std::string added = "{\n\"kind\" \"buoy\"\n\"colour\" \"red\"\n}\n";
	for (const auto &[edited, want] :
	    {std::pair{def, text}, std::pair{def + crlf(added), text + added},
		std::pair{def.substr(def.find("}\r\n\r\n") + 5), text.substr(text.find("}\n") + 2)}}) {
		put("e.def", edited);
		RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, import_ok);
		std::string made = get("new.bsp");
		EXPECT_EQ(splice_fault(old, made, want), "");
		if (c.plain_text && edited == def) {
			EXPECT_TRUE(made == old) << "the unedited import gives the map back";
		}
	}
	EXPECT_TRUE(get("old.bsp") == old);
}

INSTANTIATE_TEST_SUITE_P(RealMaps, WrittenMaps,
    ::testing::Values(WrittenMap{"PackedGameData", "vbsp20-packed-gamelumps.bsp", "vbsp20.bsp", true},
	WrittenMap{"PackedEntities", "vbsp20-packed-ents.bsp", "vbsp20.bsp", false},
	WrittenMap{"OtherEntryOrder", "vbsp21-other-order.bsp", "vbsp20.bsp", true},
	WrittenMap{"EveryLumpPacked", "vbsp25-packed-all.bsp", "vbsp25.bsp", false}),
    [](const auto &info) { return info.param.name; });

// The mistakes the names invite: a download cut short, the def and the
// map swapped.  Nothing is created or changed.
TEST_F(RealMaps, CutShortOrSwappedNamesAreRefused)
{
	std::string plain = load("plain.bsp");
	ASSERT_EQ(run("kxexport", {"old.bsp", "plain.def"}).status, 0);
	std::string def = get("plain.def");
	put("cut.bsp", plain.substr(0, 50000));
	RunResult r = run("kximport", {"plain.def", "cut.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(premature, "cut.bsp"));
	r = run("kximport", {"old.bsp", "plain.def", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(not_a_map, "plain.def"));
	EXPECT_FALSE(has("new.bsp"));
	r = run("kxexport", {"plain.def", "old.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(not_a_map, "plain.def"));
	EXPECT_TRUE(get("old.bsp") == plain);
	EXPECT_EQ(get("plain.def"), def);
}

TEST_F(RealMaps, EditedImportKeepsTheExtensionData)
{
	std::string old = load("bspx-lighting.bsp");
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	std::string def = get("e.def") + "{\r\n \"kind\" \"lamp_post\"\r\n \"origin\" \"0 0 64\"\r\n}\r\n";
	put("e.def", def);
	RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string made = get("new.bsp");
	// 561 bytes of text and 41 more, the NUL, and 1 NUL to 48552: lump 2
	// and everything after it move by 40.
	EXPECT_EQ(slot_of(made, 2), 603);
	EXPECT_EQ(made.substr(47948 + 602, 2), std::string(2, '\0'));
	EXPECT_EQ(slot_of(made, 5), 48552);
	EXPECT_TRUE(made.substr(48552, 5504) == old.substr(48512, 5504)) << "lump 2";
	EXPECT_EQ(made.size(), old.size() + 40);
	int64_t b = aligned_end(made, 14);
	ASSERT_EQ(b, 54016 + 40);
	EXPECT_EQ(made.substr(static_cast<size_t>(b), 8), old.substr(54016, 8));
	for (int i = 0; i < le32_at(old, 54020); i++) {
		int64_t at = b + 8 + 32 * i, old_at = 54016 + 8 + 32 * i;
		int32_t ofs = le32_at(made, at + 24), len = le32_at(made, at + 28);
		EXPECT_EQ(ofs, le32_at(old, old_at + 24) + 40) << i;
		EXPECT_TRUE(made.substr(static_cast<size_t>(ofs), static_cast<size_t>(len)) ==
		    old.substr(static_cast<size_t>(le32_at(old, old_at + 24)), static_cast<size_t>(len))) << i;
	}
}

} // namespace
