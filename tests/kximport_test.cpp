// kximport as a user runs it: the new map's bytes, console text, exit
// status, and inputs that stay as they were.
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"
#include "splicecheck.h"

namespace {

const std::string usage = crlf(
    "\nKelvrix Importer v1.0."
    "\n\nUsage:"
    "\n\nkximport <drive:><\\path\\><deffile.def> <drive:><\\path\\><old_map.bsp>"
    "\n         <drive:><\\path\\><new_map.bsp>"
    "\n\n<drive:> and <\\path\\> unnecessary if current directory is adequate."
    "\n<deffile.def> is the filename of the Kelvrix ASCII file."
    "\n<old_map.bsp> is the filename of the .BSP file that deffile.def"
    "\n              came from."
    "\n<new_map.bsp> is the filename of the new .BSP file to create.\n");

const std::string example_text = "{\na 1\n}\n{\nb 2\nc 3\n}\n";

// A map of n_total bytes with the entity lump at e and lump 2 at l; the
// other lumps lie between the header and e.
std::string
big_map(int32_t n_total, int32_t e, int32_t l)
{
	std::vector<LumpAt> lumps = {{0, e, l - e}, {1, 1300, e - 1300}, {2, l, n_total - l}};
	for (int k = 3; k < 14; k++)
		lumps.push_back({k, 124 + 100 * (k - 3), 100});
	return layout_map(n_total, lumps);
}

class KximportTest : public ScratchTest {
protected:
	// Runs on def and old map bytes; checks both are left as they were.
	RunResult import(const std::string &def, const std::string &old,
	    std::vector<std::string> args = {"e.def", "old.bsp", "new.bsp"})
	{
		put("e.def", def);
		put("old.bsp", old);
		RunResult r = run("kximport", args);
		EXPECT_EQ(get("e.def"), def) << "the def file is only read";
		EXPECT_EQ(get("old.bsp"), old) << "the old map is only read";
		EXPECT_EQ(r.out, "");
		return r;
	}
};

TEST_F(KximportTest, UsageWithFewerThanThreeNames)
{
	put("e.def", "{\n}\n");
	put("old.bsp", make_map(example_text));
	for (std::vector<std::string> args :
	    {std::vector<std::string>{}, {"e.def"}, {"e.def", "old.bsp"}}) {
		RunResult r = run("kximport", args);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, usage);
		EXPECT_EQ(r.err, "");
		EXPECT_FALSE(has("new.bsp"));
	}
}

std::string
nuls(int32_t n)
{
	return std::string(static_cast<size_t>(n), '\0');
}

TEST_F(KximportTest, WorkedExampleKeepsTheNulAndTheAlignment)
{
	// E 200, L 224, n 20: the NUL and 3 NULs fill the lump up to 224.
	std::string old = make_map(example_text, 200, "fff", "lump two data");
	std::string def = "{\r\n a 1\r\n}\r\n\r\n{\r\n b 2\r\n c 3\r\n}\r\n\r\n";
	RunResult r = import(def, old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	std::string got = get("new.bsp");
	EXPECT_EQ(got, with_slots(old.substr(0, 200), {{2, 21}}) + example_text + nuls(4) +
	    old.substr(224));
	EXPECT_EQ(got.substr(8, 4), std::string("\x15\0\0\0", 4));
	EXPECT_EQ(got.substr(20, 4), std::string("\xe0\0\0\0", 4));
	EXPECT_EQ(got.substr(220, 4), nuls(4));
}

struct SpliceCase {
	const char *name;
	int32_t n;
	int32_t new_size, new_lump2;
};

void
PrintTo(const SpliceCase &c, std::ostream *os)
{
	*os << c.name;
}

class Splice : public KximportTest, public ::testing::WithParamInterface<SpliceCase> {};

TEST_P(Splice, LargeMapLayout)
{
	const int32_t N = 200000, E = 150000, L = 162348;
	const SpliceCase &c = GetParam();
	std::string text;
	while (static_cast<int32_t>(text.size()) < c.n)
		text += "\"key\" \"v\"\n";
	text.resize(static_cast<size_t>(c.n - 1));
	text += "\n";
	std::string old = big_map(N, E, L);
	RunResult r = import(text, old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, load_warning("text outside an entity", 1, "e.def") + import_ok);
	std::string got = get("new.bsp");
	ASSERT_EQ(static_cast<int32_t>(got.size()), c.new_size);
	EXPECT_EQ(slot_of(got, 5), c.new_lump2);
	EXPECT_EQ(slot_of(got, 2), c.n + 1);
	EXPECT_EQ(slot_of(got, 1), E);
	// p 3 in both: the text, its NUL and 3 NULs.
	EXPECT_EQ(got, with_slots(old.substr(0, E), {{2, c.n + 1}, {5, c.new_lump2}}) + text +
	    nuls(4) + old.substr(L));
}

INSTANTIATE_TEST_SUITE_P(Kximport, Splice, ::testing::Values(
    SpliceCase{"LongerText", 13000, 200656, 163004},
    SpliceCase{"ShorterText", 9000, 196656, 159004}),
    [](const auto &info) { return info.param.name; });

TEST_F(KximportTest, UneditedRoundTripGivesBackTheMap)
{
	std::string text;
	for (int e = 0; e < 300; e++)
		text += "{\n\"kind\" \"lamp_post\"\n\"colour\" \"teal " + std::to_string(e) + "\"\n}\n";
	std::string old = make_map(text, 400, "", std::string(3000, 'T'));
	put("old.bsp", old);
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	RunResult r = import(get("e.def"), old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(get("new.bsp"), old);
}

struct FillCase {
	const char *name;
	std::string fill, new_fill;	// between the entity text's NUL and lump 2
};

void
PrintTo(const FillCase &c, std::ostream *os)
{
	*os << c.name;
}

class Fill : public KximportTest, public ::testing::WithParamInterface<FillCase> {};

// Entity text at 301 whose NUL ends at 322: the fill up to lump 2 comes
// back as NULs up to the same 4-byte alignment.
TEST_P(Fill, RoundTripKeepsTheAlignment)
{
	std::string old = make_map(example_text, 301, GetParam().fill, "tail");
	put("old.bsp", old);
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	RunResult r = import(get("e.def"), old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(get("new.bsp"), make_map(example_text, 301, GetParam().new_fill, "tail"));
}

INSTANTIATE_TEST_SUITE_P(Kximport, Fill, ::testing::Values(
    FillCase{"None", "", ""},
    FillCase{"ThreeNuls", nuls(3), nuls(3)},
    FillCase{"Spaces", "  ", nuls(2)},
    FillCase{"FiveNuls", nuls(5), nuls(1)},
    FillCase{"EightSpaces", "        ", ""}),
    [](const auto &info) { return info.param.name; });

struct TextCase {
	const char *name;
	std::string def, text;
	int32_t pad;
	const char *reason = nullptr;	// the load warning's, if any
	int line = 0;
};

void
PrintTo(const TextCase &c, std::ostream *os)
{
	*os << c.name;
}

class Text : public KximportTest, public ::testing::WithParamInterface<TextCase> {};

// Lump 2 at 221: the text, its NUL and pad NULs end at 221 + a multiple of 4.
TEST_P(Text, EntityLumpHoldsTextAndNul)
{
	const TextCase &c = GetParam();
	std::string old = make_map(example_text, 200, "", "LUMP2");
	RunResult r = import(c.def, old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, (c.reason ? load_warning(c.reason, c.line, "e.def") : "") + import_ok);
	std::string lump = c.text + nuls(1);
	int32_t len = static_cast<int32_t>(lump.size());
	EXPECT_EQ(get("new.bsp"), with_slots(old.substr(0, 200), {{2, len}, {5, 200 + len + c.pad}}) +
	    lump + nuls(c.pad) + "LUMP2");
}

INSTANTIATE_TEST_SUITE_P(Kximport, Text, ::testing::Values(
    TextCase{"Empty", "", "", 0, "no entity", 1},
    TextCase{"OnlyCrs", "\r\r", "", 0, "no entity", 1},
    TextCase{"SubFirst", "\x1a{\n}\n", "", 0, "text after a 0x1A byte is left out", 1},
    TextCase{"CrLfSameAsLf", "{\r\n a 1\r\n}\r\n", "{\na 1\n}\n", 0},
    TextCase{"TrailingSubIgnored", "{\r\n a 1\r\n}\r\n\x1a", "{\na 1\n}\n", 0},
    TextCase{"EarlySubEndsText", "{\n a 1\n}\x1a}\nmore", "{\na 1\n}", 1,
        "text after a 0x1A byte is left out", 3},
    TextCase{"OnlyLineFeeds", "\n\n\n", "\n", 3, "no entity", 1},
    TextCase{"Utf8BomLeftOut", "\xEF\xBB\xBF{\r\n a 1\r\n}\r\n", "{\na 1\n}\n", 0},
    TextCase{"Utf8BomAlone", "\xEF\xBB\xBF", "", 0, "no entity", 1},
    TextCase{"Utf8BomOnceOnly", "\xEF\xBB\xBF\xEF\xBB\xBF{\n}\n", "\xEF\xBB\xBF{\n}\n", 1,
        "text outside an entity", 1},
    TextCase{"Braces", "{\n}\n", "{\n}\n", 0},
    TextCase{"NoFinalLineEnd", "{\n k v\n}", "{\nk v\n}", 1}),
    [](const auto &info) { return info.param.name; });

TEST_F(KximportTest, LumpTwoEmptyAtEndOfFile)
{
	std::string old = make_map(example_text, 200, "", "");
	RunResult r = import("{\n}\n", old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(get("new.bsp"), with_slots(old.substr(0, 200), {{2, 5}, {5, 205}}) +
	    std::string("{\n}\n\0", 5));
}

TEST_F(KximportTest, NamesAreTheBytesTyped)
{
	// UTF-8 names, as a shell passes them; messages print the same bytes.
	const std::string def = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.def";
	const std::string old = "carte-\xc3\xa9t\xc3\xa9.bsp", made = "\xc3\xa0-neuf.bsp";
	std::string map = make_map(example_text);
	put(def, "{\n}\n");
	put(old, map);
	RunResult r = run("kximport", {def, old, made});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	EXPECT_EQ(get(made).size(), 200u + 5u + 8u);
	r = run("kximport", {def, old, old});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	EXPECT_EQ(get(old + "~"), map) << "edited in place, the old map kept";
	EXPECT_EQ(get(old), get(made));
	r = run("kximport", {"\xe6\x97\xa0.def", old, made});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(not_found, "\xe6\x97\xa0.def") + reason(no_file));
}

struct SysCase {
	const char *name;
	std::vector<std::string> args;
	const char *text;	// the message,
	const char *named;	// the file it names,
	const SysError *why;	// and the reason line
	bool new_map_made;	// new.bsp exists afterwards
};

void
PrintTo(const SysCase &c, std::ostream *os)
{
	*os << c.name;
}

class KximportSys : public KximportTest, public ::testing::WithParamInterface<SysCase> {};

// Failed system calls, each with the system's reason: e.def and old.bsp
// are sound, d a directory, plain a file.
TEST_P(KximportSys, MessageSaysWhy)
{
	const SysCase &c = GetParam();
	put("plain", "not a directory");
	ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
	RunResult r = import("{\n}\n", make_map(example_text), c.args);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(c.text, c.named) + reason(*c.why));
	EXPECT_EQ(has("new.bsp"), c.new_map_made);
}

// A name whose message line is longer than 1 KiB.
const std::string long_def_name = [] {
	std::string n;
	for (int i = 0; i < 520; i++)
		n += "./";
	return n + "missing.def";
}();

INSTANTIATE_TEST_SUITE_P(Kximport, KximportSys, ::testing::Values(
    SysCase{"MissingDef", {"none.def", "old.bsp", "new.bsp"}, not_found, "none.def", &no_file, false},
    SysCase{"MissingDefOfALongName", {long_def_name, "old.bsp", "new.bsp"}, not_found,
        long_def_name.c_str(), &no_file_long_name, false},
    SysCase{"DefPathThroughAFile", {"plain/e.def", "old.bsp", "new.bsp"}, not_found,
        "plain/e.def", &not_dir, false},
    SysCase{"MissingOldMap", {"e.def", "none.bsp", "new.bsp"}, cannot_open, "none.bsp", &no_file,
        false},
    SysCase{"OldMapIsADirectory", {"e.def", "d", "new.bsp"}, cannot_read, "d", &dir_read, false},
    SysCase{"NewMapInAMissingDirectory", {"e.def", "old.bsp", "nodir/new.bsp"}, cannot_create,
        "nodir/new.bsp", &no_path, false},
    SysCase{"NewMapIsADirectory", {"e.def", "old.bsp", "d"}, cannot_create, "d", &dir_write, false},
    // The def's first bytes are read before the new map is opened.
    SysCase{"DefIsADirectory", {"d", "old.bsp", "new.bsp"}, cannot_read, "d", &dir_read, false}),
    [](const auto &info) { return info.param.name; });

// An old map in a pipe cannot be positioned, and is refused before the
// new map is made; a def in a pipe is read as any def.
TEST_F(KximportTest, PipesAsOldMapAndAsDef)
{
	if (!native_run())
		GTEST_SKIP() << "a pipe of this host is no pipe to programs run through a runner";
	std::string map = make_map(example_text);
	put("old.bsp", map);
	put("e.def", "{\n}\n");
	put("new.bsp", earlier_map);
	{
		PipeInput pipe(map);
		RunResult r = run("kximport", {"e.def", pipe.name(), "new.bsp"});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, file_msg(cannot_read, pipe.name()) + reason(no_seek));
		EXPECT_EQ(get("new.bsp"), earlier_map);
	}
	ASSERT_EQ(run("kximport", {"e.def", "old.bsp", "from-file.bsp"}).status, 0);
	PipeInput pipe("{\r\n}\r\n");
	RunResult r = run("kximport", {pipe.name(), "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	EXPECT_EQ(get("new.bsp"), get("from-file.bsp"));
}

struct RefusalCase {
	const char *name;
	std::string old;
	const char *text;
};

void
PrintTo(const RefusalCase &c, std::ostream *os)
{
	*os << c.name;
}

class Refusal : public KximportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesTheNewMapAlone)
{
	put("new.bsp", earlier_map);
	age_file(path("new.bsp"));
	RunResult r = import("{\n}\n", GetParam().old);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(GetParam().text, "old.bsp"));
	expect_untouched(path("new.bsp"), earlier_map);
}

// A def saved as UTF-16, with its byte-order mark first in either byte
// order: refused once the old map is found sound, before the new map is
// opened, so that a file of its name is left alone, even where that name
// is the def's own or leads nowhere.
TEST_F(KximportTest, Utf16DefIsRefusedBeforeTheNewMap)
{
	const std::string utf16le = std::string("{\0\r\0\n\0}\0\r\0\n\0", 12);
	const std::string utf16be = '\0' + utf16le.substr(0, utf16le.size() - 1);
	for (const std::string &def : {"\xFF\xFE" + utf16le, "\xFE\xFF" + utf16be,
	    std::string("\xFF\xFE")}) {
		put("new.bsp", earlier_map);
		age_file(path("new.bsp"));
		RunResult r = import(def, make_map(example_text));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, file_msg(utf16_text, "e.def"));
		expect_untouched(path("new.bsp"), earlier_map);
		for (const char *made : {"e.def", "nodir/new.bsp"}) {
			r = run("kximport", {"e.def", "old.bsp", made});
			EXPECT_EQ(r.status, 1) << made;
			EXPECT_EQ(r.err, file_msg(utf16_text, "e.def")) << made;
			EXPECT_EQ(get("e.def"), def);
		}
	}
	// The old map's own faults come first.
	RunResult r = import("\xFF\xFE" + utf16le, "ABCD" + std::string(111, '\0'));
	EXPECT_EQ(r.err, file_msg(premature, "old.bsp"));
	r = run("kximport", {"e.def", "none.bsp", "new.bsp"});
	EXPECT_EQ(r.err, file_msg(cannot_open, "none.bsp") + reason(no_file));
	expect_untouched(path("new.bsp"), earlier_map);
}

// Tagged kinds, each with its entity text after its directory.
const MapLayout ibsp38 = tagged_layout("IBSP", 38, 19), ibsp46 = tagged_layout("IBSP", 46, 17);
const MapLayout rbsp = tagged_layout("RBSP", 1, 18), fbsp = tagged_layout("FBSP", 1, 18);

std::string
cut(const std::string &map, size_t len)
{
	return map.substr(0, len);
}

INSTANTIATE_TEST_SUITE_P(Kximport, Refusal, ::testing::Values(
    RefusalCase{"EmptyFile", "", premature},
    RefusalCase{"ShortHeader", make_map(example_text).substr(0, 115), premature},
    RefusalCase{"ShortHeaderBeforeTag", "ABCD" + std::string(111, '\0'), premature},
    RefusalCase{"Ibsp38Short", cut(kind_map(ibsp38, 300, {{0, 160, 20}}), 159), premature},
    RefusalCase{"Ibsp46Short", cut(kind_map(ibsp46, 300, {{0, 144, 20}}), 143), premature},
    RefusalCase{"RbspShort", cut(kind_map(rbsp, 300, {{0, 152, 20}}), 151), premature},
    RefusalCase{"UnknownTag", kind_map(tagged_layout("ABCD", 38, 19), 300, {{0, 160, 20}}), not_a_map},
    RefusalCase{"Ibsp41", kind_map(tagged_layout("IBSP", 41, 19), 300, {{0, 160, 20}}), not_a_map},
    RefusalCase{"Rbsp2", kind_map(tagged_layout("RBSP", 2, 18), 300, {{0, 160, 20}}), not_a_map},
    RefusalCase{"FbspShortBeforeTag", cut(kind_map(tagged_layout("FBSP", 2, 18), 300, {}), 120),
	not_a_map},
    // Tags of the letters and digits at the ends of their ranges, before
    // a header that would be a sound 15-pair map's were they no tag.
    RefusalCase{"TagOfDigitsAndSmallLetters", with_slots(layout_map(300, {{0, 200, 20}}),
	{{0, le32_at("09az", 0)}}), not_a_map},
    RefusalCase{"TagOfCapitals", with_slots(layout_map(300, {{0, 200, 20}}),
	{{0, le32_at("AZAZ", 0)}}), not_a_map}),
    [](const auto &info) { return info.param.name; });

const int32_t none = -1, all = std::numeric_limits<int32_t>::min();

// A "VBSP" map: lump 1 after the header, the entities, lump 35 (the game
// data directory) and lump 40.
const MapLayout vbsp = vbsp_layout(20);
const std::vector<LumpAt> vbsp_lumps = {{1, 1036, 64}, {0, 1100, 40}, {35, 1140, 60}, {40, 1200, 100}};

// A game data directory of 18 entries, one more than a piece of the
// table holds: 16 in lump 1, then a packed one before the file, whose
// stored bytes run to the last one's offset.
std::vector<BspxEntry>
packed_entry_ends_a_piece()
{
	std::vector<BspxEntry> v;
	for (int32_t i = 0; i < 16; i++)
		v.push_back({"g", 1500 + i, 1});
	v.push_back({"prps", -5, 0, 1});
	v.push_back({"tail", 1600, 10});
	return v;
}

// An old map's directory (the unnamed entries 0, 0) and extension data,
// and the new map that a text of n bytes gives: the old bytes before E,
// the text, its NUL, pad NULs, and the old bytes from the tail start on,
// with the lumps and extension entries named moved.
struct LayoutCase {
	const char *name;
	int32_t size;
	std::vector<LumpAt> lumps;
	int32_t bspx_at;		// -1: none
	std::vector<BspxEntry> bspx;
	int32_t bspx_count;		// as written, or `all` for the number of entries
	int32_t n;
	const char *refusal;		// the message, or nullptr for success
	int32_t tail, pad;
	std::vector<std::pair<int, int32_t>> moved;	// lump, new offset
	std::vector<int32_t> bspx_moved;		// every entry's new offset
	MapLayout kind = classic_layout;
};

void
PrintTo(const LayoutCase &c, std::ostream *os)
{
	*os << c.name;
}

// The table of a case's kind: extension data, or in the "VBSP" kind the
// game data directory.
bool
game_kind(const LayoutCase &c)
{
	return c.kind.entry_bytes == 16;
}

std::string
old_map_of(const LayoutCase &c)
{
	std::string m = kind_map(c.kind, c.size, c.lumps);
	if (c.bspx_at >= 0) {
		int32_t count = c.bspx_count == all ? static_cast<int32_t>(c.bspx.size()) : c.bspx_count;
		std::string b = game_kind(c) ? game_block(c.bspx, count) : bspx_block(c.bspx, count);
		m.replace(static_cast<size_t>(c.bspx_at), b.size(), b);
		m.resize(static_cast<size_t>(c.size));
	}
	return m;
}

std::string
new_map_of(const LayoutCase &c, const std::string &old, const std::string &text)
{
	const TableShape &shape = game_kind(c) ? game_shape : bspx_shape;
	std::string moved = old;
	for (size_t i = 0; i < c.bspx_moved.size(); i++)
		moved.replace(static_cast<size_t>(c.bspx_at) + shape.head + shape.entry * i + shape.ofs_at, 4,
		    le32(c.bspx_moved[i]));
	int32_t e = entry_ofs(old, c.kind, 0);
	std::string head = moved.substr(0, static_cast<size_t>(e));
	head.replace(c.kind.entry_at(0) + c.kind.len_at, 4, le32(c.n + 1));
	for (auto [k, ofs] : c.moved)
		head.replace(c.kind.entry_at(k) + c.kind.ofs_at, 4, le32(ofs));
	return head + text + nuls(1 + c.pad) + moved.substr(static_cast<size_t>(c.tail));
}

class Layout : public KximportTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(Layout, NewDirectoryMatchesItsData)
{
	const LayoutCase &c = GetParam();
	std::string old = old_map_of(c), text(static_cast<size_t>(c.n), 't');
	put("new.bsp", earlier_map);
	age_file(path("new.bsp"));
	RunResult r = import(text, old);
	if (c.refusal) {
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, file_msg(c.refusal, "old.bsp"));
		expect_untouched(path("new.bsp"), earlier_map);
		return;
	}
	EXPECT_EQ(r.status, 0);
	// A run of 't' is no entity text: the import says so and writes it.
	EXPECT_EQ(r.err, (c.n > 0 ? load_warning("text outside an entity", 1, "e.def") : "") +
	    import_ok);
	std::string got = get("new.bsp");
	EXPECT_EQ(got, new_map_of(c, old, text));
	// What an engine reads: every lump's bytes at its offset, and the
	// extension data at the aligned end.
	if (c.bspx_at >= 0 && !game_kind(c)) {
		EXPECT_EQ(got.substr(static_cast<size_t>(aligned_end(got, c.kind, c.kind.entries - 1)), 4), "BSPX");
	}
	EXPECT_EQ(splice_fault(old, got, text), "");
}

INSTANTIATE_TEST_SUITE_P(Kximport, Layout,
    ::testing::Values(
	// Compiled maps: every lump before the entities but lump 2; 2 fill bytes.
	LayoutCase{"ClassicPad0", 452,
	    {{0, 300, 50}, {1, 124, 76}, {3, 200, 96}, {14, 296, 4}, {2, 352, 100}}, none, {}, all,
	    39, nullptr, 352, 0, {{2, 340}}, {}},
	LayoutCase{"ClassicPad1", 452,
	    {{0, 300, 50}, {1, 124, 76}, {3, 200, 96}, {14, 296, 4}, {2, 352, 100}}, none, {}, all,
	    42, nullptr, 352, 1, {{2, 344}}, {}},
	LayoutCase{"ClassicPad2", 452,
	    {{0, 300, 50}, {1, 124, 76}, {3, 200, 96}, {14, 296, 4}, {2, 352, 100}}, none, {}, all,
	    41, nullptr, 352, 2, {{2, 344}}, {}},
	LayoutCase{"ClassicPad3", 452,
	    {{0, 300, 50}, {1, 124, 76}, {3, 200, 96}, {14, 296, 4}, {2, 352, 100}}, none, {}, all,
	    40, nullptr, 352, 3, {{2, 344}}, {}},
	// Lumps in index order: everything after the entities moves, lump 14 too.
	LayoutCase{"IndexOrder", 248,
	    {{0, 124, 30}, {1, 156, 40}, {2, 196, 20}, {3, 216, 12}, {4, 228, 4}, {13, 232, 8},
		{14, 240, 8}},
	    none, {}, all, 10, nullptr, 156, 1,
	    {{1, 136}, {2, 176}, {3, 196}, {4, 208}, {13, 212}, {14, 220}}, {}},
	LayoutCase{"EntitiesLast", 328,
	    {{1, 124, 100}, {2, 224, 40}, {3, 264, 36}, {14, 300, 8}, {0, 308, 20}}, none, {}, all,
	    50, nullptr, 328, 1, {}, {}},
	LayoutCase{"EntitiesAtTheEnd", 200, {{1, 124, 76}, {0, 200, 0}, {2, 200, 0}}, none, {}, all,
	    3, nullptr, 200, 0, {{2, 204}}, {}},
	// A file that ends with the 15th pair: lump 14 empty at its end moves.
	LayoutCase{"LumpFourteenEmptyAtTheEnd", 124, {{0, 124, 0}, {14, 124, 0}}, none, {}, all, 4,
	    nullptr, 124, 3, {{14, 132}}, {}},
	// Bytes 116-123 are lump 13's data, whatever pair they would make.
	LayoutCase{"LumpThirteenOverTheFifteenthPair", 300,
	    {{13, 116, 8}, {14, 260, 8}, {0, 200, 20}, {2, 224, 76}}, none, {}, all, 4, nullptr, 224, 3,
	    {{2, 208}}, {}},
	// Lump 14 moved onto lump 13's old offset: written back all the same.
	LayoutCase{"LumpFourteenMovesOntoLumpThirteensOffset", 500,
	    {{0, 200, 100}, {2, 300, 100}, {13, 332, 0}, {14, 400, 100}}, none, {}, all, 30,
	    nullptr, 300, 1, {{2, 232}, {13, 264}, {14, 332}}, {}},
	// Entity text where a 15th pair would be: the header block written
	// back ends before it.
	LayoutCase{"EntitiesWhereTheFifteenthPairWouldBe", 400, {{0, 116, 32}, {2, 200, 200}}, none,
	    {}, all, 4, nullptr, 200, 3, {{2, 124}}, {}},
	LayoutCase{"LumpTwoBeforeEntities", 272,
	    {{1, 124, 60}, {2, 184, 16}, {0, 200, 40}, {3, 240, 20}, {4, 260, 12}}, none, {}, all,
	    38, nullptr, 240, 1, {}, {}},
	// Empty lumps: at E kept; between E and X to X; at X and N moved;
	// past the end kept.
	LayoutCase{"EmptyLumps", 260,
	    {{1, 124, 76}, {0, 200, 30}, {4, 200, 0}, {8, 220, 0}, {6, 240, 0}, {2, 240, 20},
		{7, 260, 0}, {9, 264, 0}},
	    none, {}, all, 9, nullptr, 240, 2, {{2, 212}, {8, 212}, {6, 212}, {7, 232}}, {}},
	// Junk: entries of no length, wherever they point.
	LayoutCase{"EntriesWithoutLengthIgnored", 300,
	    {{0, 200, 20}, {3, 190, 0}, {4, -1, 0}, {5, 5000, -3}, {2, 224, 30}}, none, {}, all, 23,
	    nullptr, 224, 0, {}, {}},
	// Extension data: entries in the tail move, empty ones in the
	// replaced stretch to the start of the moved part, others stay.
	LayoutCase{"BspxAfterLumpTwo", 404, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256,
	    {{"LIT", 392, 10}, {"EMPTY_AT_END", 404, 0}, {"IN_LUMP_ONE", 150, 4},
		{"EMPTY_IN_TEXT", 210, 0}},
	    all, 30, nullptr, 224, 1, {{2, 232}}, {400, 412, 150, 232}},
	LayoutCase{"BspxAfterEntitiesLast", 272, {{1, 124, 76}, {0, 200, 21}}, 224,
	    {{"LIT", 264, 8}}, all, 30, nullptr, 224, 1, {}, {272}},
	LayoutCase{"BspxEntryEndsAtEntities", 296, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256,
	    {{"LIT", 196, 4}}, all, 30, nullptr, 224, 1, {{2, 232}}, {196}},
	// Lump 2 empty at E is no tail start: the extension data after the
	// old text is, and stays at the aligned end.
	// A lump over the header, before the entity text, is no lump before
	// the file.
	LayoutCase{"LumpOverTheHeader", 400, {{0, 200, 20}, {3, 0, 4}, {2, 224, 30}}, none, {}, all,
	    4, nullptr, 224, 3, {{2, 208}}, {}},
	LayoutCase{"BspxWithNoEntries", 264, {{1, 124, 76}, {0, 200, 20}, {2, 224, 32}}, 256, {}, all,
	    4, nullptr, 224, 3, {{2, 208}}, {}},
	// The entity lump, as recorded, ends just where the extension data
	// begins: the aligned end is the same whatever its length.
	LayoutCase{"EntitiesEndAtTheBspx", 272, {{1, 124, 76}, {0, 200, 24}}, 224, {{"LIT", 264, 8}},
	    all, 30, nullptr, 224, 1, {}, {272}},
	// Seventeen entries: more than one piece of the table at a time.
	LayoutCase{"BspxManyEntries", 824, {{1, 124, 76}, {0, 200, 20}, {2, 224, 32}}, 256,
	    {{"L0", 800, 1}, {"L1", 801, 1}, {"L2", 802, 1}, {"L3", 803, 1}, {"L4", 804, 1},
		{"L5", 805, 1}, {"L6", 806, 1}, {"L7", 807, 1}, {"L8", 808, 1}, {"L9", 809, 1},
		{"L10", 810, 1}, {"L11", 811, 1}, {"L12", 812, 1}, {"L13", 813, 1}, {"L14", 814, 1},
		{"L15", 815, 1}, {"L16", 816, 8}},
	    all, 4, nullptr, 224, 3, {{2, 208}},
	    {784, 785, 786, 787, 788, 789, 790, 791, 792, 793, 794, 795, 796, 797, 798, 799, 800}},
	// A lump that ends where the old text, as recorded, ends: the text
	// is not the last, the extension data stays where engines find it.
	LayoutCase{"LumpEndsWithTheOldText", 248, {{0, 200, 40}, {2, 240, 0}, {3, 220, 20}}, 240,
	    {}, all, 4, nullptr, 220, 3, {{3, 208}, {2, 228}}, {}},
	// Extension entries have no flags: whatever byte stands before one,
	// its stored bytes are its length.
	LayoutCase{"BspxEntriesAreNeverPacked", 420, {{0, 200, 29}, {2, 229, 71}}, 300,
	    {{"A", 0, -1}, {"B", -50, 0}, {"C", 100, 0}}, all, 4, nullptr, 229, 0, {{2, 205}},
	    {0, -50, 100}},
	LayoutCase{"EmptyLumpTwoAtEntities", 336, {{1, 124, 76}, {0, 200, 22}, {2, 200, 0}}, 224,
	    {{"LIT", 328, 8}, {"EMPTY_AT_TEXT", 200, 0}, {"EMPTY_IN_TEXT", 210, 0}}, all, 30,
	    nullptr, 224, 1, {}, {336, 200, 232}},
	// Tagged kinds: their last entries move too.
	LayoutCase{"Ibsp38", 400, {{1, 160, 40}, {0, 200, 30}, {18, 232, 100}, {2, 332, 68}}, none,
	    {}, all, 33, nullptr, 232, 2, {{18, 236}, {2, 336}}, {}, ibsp38},
	LayoutCase{"Ibsp46", 400,
	    {{1, 144, 56}, {0, 200, 30}, {16, 232, 100}, {12, 332, 0}, {11, 332, 68}}, none, {},
	    all, 33, nullptr, 232, 2, {{16, 236}, {12, 336}, {11, 336}}, {}, ibsp46},
	LayoutCase{"Rbsp", 400, {{1, 152, 48}, {0, 200, 30}, {17, 232, 168}}, none, {}, all, 20,
	    nullptr, 232, 3, {{17, 224}}, {}, rbsp},
	LayoutCase{"FbspIndexOrder", 400, {{0, 152, 40}, {1, 192, 100}, {17, 292, 108}}, none, {},
	    all, 40, nullptr, 192, 3, {{1, 196}, {17, 296}}, {}, fbsp},
	LayoutCase{"Ibsp38Bspx", 300, {{1, 160, 40}, {0, 200, 22}}, 224, {{"LIT", 264, 36}}, all,
	    30, nullptr, 224, 1, {}, {272}, ibsp38},
	// Refused: the layout.
	LayoutCase{"EntitiesInHeader", 300, {{0, 100, 20}, {2, 224, 30}}, none, {}, all, 4,
	    bad_layout, 0, 0, {}, {}},
	LayoutCase{"EntitiesBeforeTheFile", 300, {{0, -4, 20}, {2, 224, 30}}, none, {}, all, 4,
	    bad_layout, 0, 0, {}, {}},
	LayoutCase{"LumpTwoNegative", 300, {{0, 200, 20}, {2, -4, 30}}, none, {}, all, 4,
	    bad_layout, 0, 0, {}, {}},
	LayoutCase{"LumpBeforeTheFile", 300, {{0, 200, 20}, {4, -1, 300}, {2, 224, 30}}, none, {},
	    all, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"LumpStraddlesEntities", 300, {{0, 200, 20}, {3, 190, 20}, {2, 224, 30}}, none,
	    {}, all, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"LumpTwoStraddlesEntities", 300, {{0, 200, 20}, {2, 190, 20}}, none, {}, all, 4,
	    bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxBeforeEntities", 400, {{1, 124, 76}, {0, 300, -1}, {2, 0, 0}}, 200, {}, all,
	    4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxCountMissing", 260, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256, {},
	    all, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxCountNegative", 300, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256, {},
	    -1, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxEntriesPastEnd", 296, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256,
	    {{"LIT", 150, 4}}, 2, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxEntryInReplacedBytes", 296, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256,
	    {{"LIT", 210, 4}}, all, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxEntryStraddlesEntities", 296, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}},
	    256, {{"LIT", 198, 4}}, all, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxEntryBeforeTheFile", 296, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256,
	    {{"LIT", -8, 4}}, all, 4, bad_layout, 0, 0, {}, {}},
	// The old entity lump, as recorded, runs into lump 2 and past every
	// lump: engines would look for the extension data at its end.
	LayoutCase{"OldTextRunsIntoTheTail", 300, {{1, 124, 76}, {0, 200, 40}, {2, 224, 12}}, 240,
	    {{"LIT", 280, 4}}, all, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"Ibsp38EntitiesInHeader", 300, {{0, 156, 20}}, none, {}, all, 4, bad_layout, 0,
	    0, {}, {}, ibsp38},
	LayoutCase{"Ibsp46EntitiesInHeader", 300, {{0, 140, 20}}, none, {}, all, 4, bad_layout, 0,
	    0, {}, {}, ibsp46},
	LayoutCase{"RbspEntitiesInHeader", 300, {{0, 148, 20}}, none, {}, all, 4, bad_layout, 0, 0,
	    {}, {}, rbsp},
	LayoutCase{"Ibsp38LumpStraddlesEntities", 300, {{0, 200, 20}, {18, 190, 20}}, none, {}, all,
	    4, bad_layout, 0, 0, {}, {}, ibsp38},
	// Refused: cut short, whatever the layout.
	LayoutCase{"EntitiesBeyondTheEnd", 300, {{0, 301, 0}, {3, 190, 20}}, none, {}, all, 4,
	    premature, 0, 0, {}, {}},
	LayoutCase{"EntitiesRunPastTheEnd", 300, {{0, 200, 101}, {2, 224, 30}}, none, {}, all, 4,
	    premature, 0, 0, {}, {}},
	LayoutCase{"LumpTwoBeyondTheEnd", 300, {{0, 200, 20}, {2, 301, 0}}, none, {}, all, 4,
	    premature, 0, 0, {}, {}},
	LayoutCase{"LumpRunsPastTheEnd", 300, {{0, 200, 20}, {3, 190, 1000}, {2, 224, 30}}, none,
	    {}, all, 4, premature, 0, 0, {}, {}},
	LayoutCase{"LumpAtZeroRunsPastTheEnd", 300, {{0, 200, 20}, {3, 0, 1000}, {2, 224, 30}}, none,
	    {}, all, 4, premature, 0, 0, {}, {}},
	LayoutCase{"BspxEntryAtZeroRunsPastTheEnd", 400, {{0, 200, 29}, {2, 229, 71}}, 300,
	    {{"LIT", 0, 1000}}, all, 4, premature, 0, 0, {}, {}},
	LayoutCase{"BspxEntryJustBeforeTheFileRunsPastTheEnd", 400, {{0, 200, 29}, {2, 229, 71}},
	    300, {{"LIT", -1, 1000}}, all, 4, bad_layout, 0, 0, {}, {}},
	LayoutCase{"BspxEntryRunsPastTheEnd", 296, {{1, 124, 76}, {0, 200, 20}, {2, 224, 30}}, 256,
	    {{"LIT", 280, 40}}, all, 4, premature, 0, 0, {}, {}},
	LayoutCase{"Ibsp46LastLumpPastTheEnd", 300, {{0, 200, 20}, {16, 232, 100}}, none, {}, all,
	    4, premature, 0, 0, {}, {}, ibsp46},
	// The "VBSP" kind: its game data directory in lump 35 is handled as
	// extension data is, in the tail or before the entities.
	LayoutCase{"VbspGameDataInTail", 1300, vbsp_lumps, 1140,
	    {{"prps", 1176, 12}, {"prpd", 1188, 12}}, all, 30, nullptr, 1140, 1,
	    {{35, 1132}, {40, 1192}}, {1168, 1180}, vbsp},
	LayoutCase{"VbspGameDataInHead", 1300,
	    {{35, 1036, 84}, {1, 1120, 4}, {0, 1124, 40}, {40, 1200, 100}}, 1036,
	    {{"prps", 1104, 12}, {"tail", 1220, 20}, {"empt", 1170, 0}, {"atE", 1124, 0}}, all, 30,
	    nullptr, 1200, 1, {{40, 1156}}, {1104, 1176, 1156, 1124}, vbsp},
	LayoutCase{"VbspPastTheLastLump", 1300, vbsp_lumps, 1140,
	    {{"prps", 1176, 12}, {"end", 1300, 0}}, all, 41, nullptr, 1140, 2,
	    {{35, 1144}, {40, 1204}}, {1180, 1304}, vbsp},
	LayoutCase{"VbspGameDataEndsTheFile", 1300, vbsp_lumps, 1140,
	    {{"prps", 1176, 12}, {"last", 1298, 2}}, all, 30, nullptr, 1140, 1,
	    {{35, 1132}, {40, 1192}}, {1168, 1290}, vbsp},
	LayoutCase{"VbspGameDirectoryEmpty", 1300,
	    {{1, 1036, 64}, {0, 1100, 40}, {35, 1140, 4}, {40, 1200, 100}}, 1140, {}, all, 30, nullptr,
	    1140, 1, {{35, 1132}, {40, 1192}}, {}, vbsp},
	LayoutCase{"VbspOtherOrderGameDataInTail", 1300, vbsp_lumps, 1140,
	    {{"prps", 1176, 12}, {"prpd", 1188, 12}}, all, 30, nullptr, 1140, 1,
	    {{35, 1132}, {40, 1192}}, {1168, 1180}, vbsp_other_order()},
	// Game data stored packed: its length field is the unpacked length,
	// its stored bytes run to the next entry's offset, the last entry's
	// to its length; an end entry of length 0 marks where they end.
	LayoutCase{"VbspPackedGameDataBeforeEntities", 1300, vbsp_lumps, 1140,
	    {{"prps", 1040, 500000, 1}, {"", 1060, 0}}, all, 30, nullptr, 1140, 1,
	    {{35, 1132}, {40, 1192}}, {1040, 1060}, vbsp},
	LayoutCase{"VbspPackedGameDataInTail", 1300, vbsp_lumps, 1140,
	    {{"prps", 1192, 99999, 1}, {"prpd", 1196, 99999, 1}, {"", 1199, 0}}, all, 30, nullptr,
	    1140, 1, {{35, 1132}, {40, 1192}}, {1184, 1188, 1191}, vbsp},
	LayoutCase{"VbspPackedGameDataLast", 1300, vbsp_lumps, 1140, {{"prps", 1188, 12, 1}}, all,
	    30, nullptr, 1140, 1, {{35, 1132}, {40, 1192}}, {1180}, vbsp},
	LayoutCase{"VbspGameDataEndEntryAlone", 1300, vbsp_lumps, 1140, {{"", 1300, 0}}, all, 30,
	    nullptr, 1140, 1, {{35, 1132}, {40, 1192}}, {1292}, vbsp},
	LayoutCase{"VbspPackedGameDataStraddlesEntities", 1300, vbsp_lumps, 1140,
	    {{"prps", 1090, 4, 1}, {"", 1110, 0}}, all, 4, bad_layout, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspPackedGameDataLastPastTheEnd", 1300, vbsp_lumps, 1140,
	    {{"prps", 1290, 20, 1}}, all, 4, premature, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspGameDirectoryOutsideItsLump", 1300,
	    {{1, 1036, 64}, {0, 1100, 40}, {35, 1140, 20}, {40, 1200, 100}}, 1140,
	    {{"prps", 1176, 12}, {"prpd", 1188, 12}}, all, 4, bad_layout, 0, 0, {}, {}, vbsp},
	// A game lump too short for its count, at the end of the file or
	// before it, is no directory that fits.
	LayoutCase{"VbspGameLumpTooShortForItsCount", 1700,
	    {{0, 1400, 29}, {1, 1500, 200}, {35, 1036, 2}}, none, {}, all, 4, bad_layout, 0, 0, {},
	    {}, vbsp},
	LayoutCase{"VbspGameLumpTooShortAtTheEnd", 1300, {{1, 1036, 64}, {0, 1100, 40}, {35, 1298, 2}},
	    none, {}, all, 4, bad_layout, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspGameLumpBeforeTheFile", 1300, {{1, 1036, 64}, {0, 1100, 40}, {35, -8, 16}},
	    none, {}, all, 4, bad_layout, 0, 0, {}, {}, vbsp},
	// The last entry of a piece is packed: its stored bytes are known
	// only from the next piece's first entry, and run from before the file.
	LayoutCase{"VbspPackedGameDataEndsAPiece", 1700,
	    {{0, 1400, 29}, {1, 1500, 200}, {35, 1036, 292}}, 1036, packed_entry_ends_a_piece(),
	    all, 4, bad_layout, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspGameCountNegative", 1300, vbsp_lumps, 1140, {}, -1, 4, bad_layout, 0, 0, {},
	    {}, vbsp},
	LayoutCase{"VbspGameDataStraddlesEntities", 1300, vbsp_lumps, 1140, {{"prps", 1090, 20}},
	    all, 4, bad_layout, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspGameDataInReplacedBytes", 1300, vbsp_lumps, 1140, {{"prps", 1110, 4}}, all,
	    4, bad_layout, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspGameDataBeforeTheFile", 1300, vbsp_lumps, 1140, {{"prps", -4, 4}}, all, 4,
	    bad_layout, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspGameDataPastTheEnd", 1300, vbsp_lumps, 1140, {{"prps", 1290, 20}}, all, 4,
	    premature, 0, 0, {}, {}, vbsp},
	LayoutCase{"VbspEntitiesInHeader", 1300, {{0, 1032, 40}}, none, {}, all, 4, bad_layout, 0,
	    0, {}, {}, vbsp}),
    [](const auto &info) { return info.param.name; });

// A "VBSP" map whose entity lump is stored packed, in either entry
// order: the new text is stored plainly, its entry's unpacked length 0
// and its version kept; other packed lumps move as they are.
TEST_F(KximportTest, PackedEntityLumpIsWrittenPlainly)
{
	for (const MapLayout &kind : {vbsp, vbsp_other_order()}) {
		std::string old = kind_map(kind, 1300, vbsp_lumps);
		old.replace(1140, 4, le32(0));
		// In the other order lump 0's version is 0, which tells the order.
		int32_t version0 = kind.version_at == 0 ? 0 : 3;
		for (int k : {0, 1, 40}) {
			old.replace(kind.packed_at(k), 4, le32(600 + k));
			old.replace(kind.entry_at(k) + kind.version_at, 4,
			    le32(k == 0 ? version0 : k + 3));
		}
		RunResult r = import("{\n}\n", old);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, import_ok);
		std::string made = get("new.bsp");
		EXPECT_EQ(splice_fault(old, made, "{\n}\n"), "");
		EXPECT_EQ(le32_at(made, static_cast<int64_t>(kind.packed_at(0))), 0);
		EXPECT_EQ(le32_at(made, static_cast<int64_t>(kind.entry_at(0) + kind.version_at)),
		    version0);
		EXPECT_EQ(le32_at(made, static_cast<int64_t>(kind.packed_at(40))), 640);
	}
}

// The other entry order with game data, packed and not, and a packed
// lump 0, through both programs: the def of the text, and every lump and
// stored game data carried over.
TEST_F(KximportTest, OtherOrderWithGameDataAndPackedText)
{
	const MapLayout kind = vbsp_other_order();
	const std::string text = "{\n\"kind\" \"harbour\"\n}\n{\n\"kind\" \"buoy\"\n}\n";
	std::string lump0 = packed_lump(text + '\0');
	int32_t e = 1100, games = e + static_cast<int32_t>(lump0.size()) + 3,
		tail = games + 4 + 3 * 16;
	std::string old = kind_map(kind, 1036,
	    {{1, 1036, 64}, {0, e, static_cast<int32_t>(lump0.size())},
		{35, games, tail + 30 - games}, {40, tail + 30, 50}});
	old.replace(kind.packed_at(0), 4, le32(static_cast<int32_t>(text.size() + 1)));
	for (int64_t i = 1036; i < e; i++)
		old += fill_byte(i);
	old += lump0 + std::string(3, '\0');
	old += game_block({{"prps", tail, 77777, 1}, {"prpd", tail + 10, 20}, {"", tail + 30, 0}}, 3);
	for (int64_t i = tail; i < tail + 80; i++)
		old += fill_byte(i);
	put("old.bsp", old);
	RunResult r = run("kxexport", {"old.bsp", "e.def"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string def = get("e.def");
	EXPECT_EQ(def, "{\r\n \"kind\" \"harbour\"\r\n}\r\n\r\n{\r\n \"kind\" \"buoy\"\r\n}\r\n\r\n");
	for (const auto &[edited, want] : {std::pair{def, text},
		 std::pair{def + "{\r\n \"kind\" \"lamp\"\r\n}\r\n",
		     text + "{\n\"kind\" \"lamp\"\n}\n"}}) {
		r = import(edited, old);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(splice_fault(old, get("new.bsp"), want), "");
	}
}

TEST_F(KximportTest, CutShortMapIsRefusedBeforeTheCopy)
{
	std::string old = with_slots(make_map(example_text, 200, "", "tail"), {{5, 100000}});
	put("new.bsp", earlier_map);
	RunResult r = import("{\n k\n}\n", old);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(premature, "old.bsp"));
	EXPECT_EQ(get("new.bsp"), earlier_map);
}

// The old map as the new one is an edit in place (replace_test.cpp);
// the def, by any name, is not.
TEST_F(KximportTest, NewMapThatIsTheDefIsRefused)
{
	std::string old = make_map(example_text);
	put("e.def", "{\n}\n");
	put("old.bsp", old);
	ASSERT_EQ(::link(path("e.def").c_str(), path("hard.def").c_str()), 0);
	std::vector<std::string> names = {"e.def", "hard.def"};
	for (const std::string &name : other_spellings("e.def"))
		names.push_back(name);
	for (const std::string &target : names) {
		RunResult r = run("kximport", {"e.def", "old.bsp", target});
		EXPECT_EQ(r.status, 1) << target;
		EXPECT_EQ(r.err, file_msg(overwritten, "e.def")) << target;
		EXPECT_EQ(get("old.bsp"), old);
		EXPECT_EQ(get("e.def"), "{\n}\n");
	}
	EXPECT_FALSE(has("e.def~"));
	RunResult r = run("kximport", {"old.bsp", "old.bsp", "old.bsp"});
	EXPECT_EQ(r.err, file_msg(map_not_def, "old.bsp")) << "the def is told from a map first";
}

TEST_F(KximportTest, NewMapThatIsASymlinkToTheDefIsRefused)
{
	if (!native_run())
		GTEST_SKIP() << "a symbolic link made on this host is no link to programs run "
				"through a runner (under Wine, a Windows program sees a plain file)";
	std::string old = make_map(example_text);
	put("e.def", "{\n}\n");
	put("old.bsp", old);
	ASSERT_EQ(::symlink("e.def", path("soft.def").c_str()), 0);
	RunResult r = run("kximport", {"e.def", "old.bsp", "soft.def"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(overwritten, "e.def"));
	EXPECT_EQ(get("old.bsp"), old);
	EXPECT_EQ(get("e.def"), "{\n}\n");
	EXPECT_FALSE(has("soft.def~"));
}

TEST_F(KximportTest, WriteFailureIsNotSuccess)
{
	if (!(native_run() || wine_run()) || !file_exists("/dev/full"))
		GTEST_SKIP() << "needs the host's /dev/full, run natively or through Wine's "
				"drive mapping (Windows has no device that fails every write)";
	RunResult r = import("{\n}\n", make_map(example_text), {"e.def", "old.bsp", "/dev/full"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "/dev/full") + reason(disk_full));
}

} // namespace
