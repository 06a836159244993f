// Every kind of map the programs edit, end to end: a map as a compiler of
// the kind lays it out, exported, imported unedited and edited.
#include <string>

#include "e2e.h"
#include "splicecheck.h"

namespace {

struct KindRow {
	const char *name;
	MapLayout kind;
	bool bspx;		// extension data at the aligned end
};

void
PrintTo(const KindRow &c, std::ostream *os)
{
	*os << c.name;
}

// The 0x1B bytes separate the parts of a value, as some compilers write
// them: they pass as any other byte.
const std::string text = "{\n\"kind\" \"harbour\"\n}\n{\n\"kind\" \"lamp_post\"\n\"origin\" \"0 0 64\"\n"
			 "\"on_dusk\" \"lamp\x1bturn_on\x1b\x1b" "0\"\n}\n";
const std::string def = "{\r\n \"kind\" \"harbour\"\r\n}\r\n\r\n"
			"{\r\n \"kind\" \"lamp_post\"\r\n \"origin\" \"0 0 64\"\r\n"
			" \"on_dusk\" \"lamp\x1bturn_on\x1b\x1b" "0\"\r\n}\r\n\r\n";

void
put_entry(std::string *map, const MapLayout &kind, int k, int64_t ofs, int64_t len)
{
	*map = with_entry(*map, kind, k, static_cast<int32_t>(ofs), static_cast<int32_t>(len));
}

void
put_fill(std::string *map, size_t len)
{
	for (size_t i = 0; i < len; i++)
		*map += fill_byte(static_cast<int64_t>(map->size()));
}

// Lump 1 after the header, the entity text with its NUL and NULs to a
// multiple of 4, then lumps 2 up of 12 bytes each (every third empty),
// and extension data, when asked for, at their aligned end: one entry
// with data, one empty at the end of the file.
std::string
compiled_map(const MapLayout &kind, bool bspx)
{
	std::string m = kind.lead + std::string(kind.dir_end() - kind.dir_at(), '\0');
	m.resize(std::max(kind.dir_end(), kind.header_end), '\0');
	put_entry(&m, kind, 1, static_cast<int64_t>(m.size()), 40);
	put_fill(&m, 40);
	put_entry(&m, kind, 0, static_cast<int64_t>(m.size()), static_cast<int64_t>(text.size() + 1));
	m += text + std::string(1, '\0');
	m.resize((m.size() + 3) / 4 * 4, '\0');
	for (int k = 2; k < kind.entries; k++) {
		size_t len = k % 3 == 0 ? 0 : 12;
		put_entry(&m, kind, k, static_cast<int64_t>(m.size()), static_cast<int64_t>(len));
		if (kind.entry_bytes == 16 && k == game_lump) {
			// Two entries whose data follows them in the lump.
			int32_t data = static_cast<int32_t>(m.size()) + 4 + 2 * 16;
			m += game_block({{"prps", data, 8}, {"prpd", data + 8, 4}}, 2);
			put_fill(&m, 12);
			put_entry(&m, kind, k, static_cast<int64_t>(m.size()) - 48, 48);
		} else {
			put_fill(&m, len);
		}
		// Versions and the revision are kept as they are.
		if (kind.entry_bytes == 16)
			m.replace(kind.entry_at(k) + kind.version_at, 4, le32(k % 3));
	}
	if (kind.entry_bytes == 16)
		m.replace(kind.dir_end(), 4, le32(7));
	if (!bspx)
		return m;
	int64_t data = static_cast<int64_t>(m.size()) + 8 + 2 * 32;
	m += bspx_block({{"LIGHT_DATA", static_cast<int32_t>(data), 20},
	    {"EMPTY", static_cast<int32_t>(data + 20), 0}});
	put_fill(&m, 20);
	return m;
}

class Kinds : public ScratchTest, public ::testing::WithParamInterface<KindRow> {
protected:
	// Imports def_bytes into the old map; the new map, or "" after a failure.
	std::string import(const std::string &def_bytes)
	{
		put("e.def", def_bytes);
		RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, import_ok);
		return r.status == 0 ? get("new.bsp") : "";
	}
};

TEST_P(Kinds, ExportAndImportKeepTheMap)
{
	const KindRow &c = GetParam();
	std::string old = compiled_map(c.kind, c.bspx);
	put("old.bsp", old);
	RunResult r = run("kxexport", {"old.bsp", "e.def"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, export_ok);
	EXPECT_EQ(get("e.def"), def);

	EXPECT_TRUE(import(def) == old) << "an unedited import gives the map back";

	const std::string added = "{\r\n \"kind\" \"buoy\"\r\n \"colour\" \"red\"\r\n}\r\n";
	std::string made = import(def + added);
	EXPECT_EQ(splice_fault(old, made, text + "{\n\"kind\" \"buoy\"\n\"colour\" \"red\"\n}\n"), "");
	EXPECT_EQ(made.size() % 4, old.size() % 4);
	EXPECT_GT(made.size(), old.size());

	// Without the first entity, the tail moves back.
	made = import(def.substr(def.find("\r\n\r\n") + 4));
	EXPECT_EQ(splice_fault(old, made, text.substr(text.find("}\n") + 2)), "");
	EXPECT_LT(made.size(), old.size());
	EXPECT_TRUE(get("old.bsp") == old);
}

INSTANTIATE_TEST_SUITE_P(MapKinds, Kinds,
    ::testing::Values(KindRow{"Version29", classic_layout, false},
	KindRow{"Version30", MapLayout{le32(30), 15, 8, 116}, true},
	KindRow{"Bsp2", MapLayout{"BSP2", 15, 8, 116}, false},
	KindRow{"TwoPsb", MapLayout{"2PSB", 15, 8, 116}, true},
	KindRow{"Ibsp38", tagged_layout("IBSP", 38, 19), false},
	KindRow{"Ibsp38Bspx", tagged_layout("IBSP", 38, 19), true},
	KindRow{"Ibsp46", tagged_layout("IBSP", 46, 17), false},
	KindRow{"Ibsp47", tagged_layout("IBSP", 47, 17), true},
	KindRow{"Rbsp", tagged_layout("RBSP", 1, 18), false},
	KindRow{"Fbsp", tagged_layout("FBSP", 1, 18), true}, KindRow{"Vbsp20", vbsp_layout(20), false},
	KindRow{"Vbsp17", vbsp_layout(17), false}, KindRow{"Vbsp29", vbsp_layout(29), false},
	KindRow{"Vbsp21OtherOrder", vbsp_other_order(), false}),
    [](const auto &info) { return info.param.name; });

} // namespace
