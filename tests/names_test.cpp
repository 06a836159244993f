// The names as users mistype them: in another order, one too many, a
// wildcard's, a new map named over a file that holds no map; and files
// that are no maps given as maps.  After each run every file keeps its
// bytes and its time, but the one the run is meant to write.
#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "e2e.h"
#include "splicecheck.h"

namespace {

namespace fs = std::filesystem;

const std::string entities =
    "{\n\"kind\" \"quay\"\n\"message\" \"Harbour\"\n}\n"
    "{\n\"kind\" \"lamp_post\"\n\"origin\" \"16 32 64\"\n\"colour\" \"teal\"\n}\n";

// What a run is meant to write, if anything.
enum Outcome { writes_nothing, writes_made_map, writes_exported_def };

// An old map, its def as exported and then edited, and the new map that
// an earlier import of that def made.
class NamesTest : public ScratchTest {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		map = make_map(entities, 200, "", std::string(300, 'T'));
		put("old.bsp", map);
		RunResult r = run("kxexport", {"old.bsp", "e.def"});
		ASSERT_EQ(r.status, 0) << r.err;
		exported = get("e.def");
		def = exported + "{\r\n \"kind\" \"signpost\"\r\n \"text\" \"North quay\"\r\n}\r\n";
		put("e.def", def);
		r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
		ASSERT_EQ(r.status, 0) << r.err;
		made = get("new.bsp");
		lay_out();
	}

	void lay_out()
	{
		for (const auto &[name, bytes] : files()) {
			put(name, bytes);
			age_file(path(name));
		}
	}

	std::vector<std::pair<std::string, std::string>> files() const
	{
		return {{"e.def", def}, {"old.bsp", map}, {"new.bsp", made}};
	}

	std::string bytes_of(Outcome o) const { return o == writes_made_map ? made : exported; }

	// Every file is as it was, but `written`, which holds `bytes`, and
	// whose file is kept as written~; no other file has been made.
	void expect_only(const std::string &written, const std::string &bytes)
	{
		for (const auto &[name, was] : files()) {
			if (name == written) {
				EXPECT_TRUE(get(name) == bytes) << name << " is written";
				expect_untouched(path(name + "~"), was);
			} else {
				expect_untouched(path(name), was);
			}
		}
		size_t n = 0;
		for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
			n++;
		EXPECT_EQ(n, files().size() + (written.empty() ? 0 : 1)) << "no other file made";
	}

	std::string map, exported, def, made;
};

struct OrderCase {
	const char *name;
	const char *prog;
	std::vector<std::string> args;
	const char *text;	// the refusal, nullptr for success
	const char *named;	// the file the refusal names, or the file written
	Outcome outcome;
};

void
PrintTo(const OrderCase &c, std::ostream *os)
{
	*os << c.name;
}

class NameOrder : public NamesTest, public ::testing::WithParamInterface<OrderCase> {};

// Each order of the names: a map is never taken for the def, a def never
// for a map, and only a map or a def is written, where it is meant to be;
// the file it replaces is kept as NAME~ (the new map of the earlier run,
// the old map, the def).
TEST_P(NameOrder, NothingIsLostInAnyOrder)
{
	const OrderCase &c = GetParam();
	RunResult r = run(c.prog, c.args);
	EXPECT_EQ(r.out, "");
	if (c.text) {
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, file_msg(c.text, c.named));
		expect_only("", "");
		return;
	}
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, std::string(c.prog) == "kxexport" ? export_ok : import_ok);
	expect_only(c.named, bytes_of(c.outcome));
}

INSTANTIATE_TEST_SUITE_P(Names, NameOrder, ::testing::Values(
    OrderCase{"DefOldNew", "kximport", {"e.def", "old.bsp", "new.bsp"}, nullptr, "new.bsp",
	writes_made_map},
    // The new map of the earlier run as the old map, and the old map as
    // the new: maps both, the import of the same text gives the same map.
    OrderCase{"DefNewOld", "kximport", {"e.def", "new.bsp", "old.bsp"}, nullptr, "old.bsp",
	writes_made_map},
    OrderCase{"OldDefNew", "kximport", {"old.bsp", "e.def", "new.bsp"}, not_a_map, "e.def",
	writes_nothing},
    OrderCase{"OldNewDef", "kximport", {"old.bsp", "new.bsp", "e.def"}, map_not_def, "old.bsp",
	writes_nothing},
    OrderCase{"NewDefOld", "kximport", {"new.bsp", "e.def", "old.bsp"}, not_a_map, "e.def",
	writes_nothing},
    OrderCase{"NewOldDef", "kximport", {"new.bsp", "old.bsp", "e.def"}, map_not_def, "new.bsp",
	writes_nothing},
    OrderCase{"MapAsItsOwnDef", "kximport", {"old.bsp", "old.bsp", "n.bsp"}, map_not_def, "old.bsp",
	writes_nothing},
    OrderCase{"ExportMapDef", "kxexport", {"old.bsp", "e.def"}, nullptr, "e.def",
	writes_exported_def},
    OrderCase{"ExportDefMap", "kxexport", {"e.def", "old.bsp"}, not_a_map, "e.def", writes_nothing},
    OrderCase{"ExportMapMap", "kxexport", {"old.bsp", "new.bsp"}, overwritten, "new.bsp",
	writes_nothing}),
    [](const auto &info) { return info.param.name; });

struct ExtraCase {
	const char *name;
	const char *prog;
	std::vector<std::string> args;
	const char *first_extra;
};

void
PrintTo(const ExtraCase &c, std::ostream *os)
{
	*os << c.name;
}

class ExtraNames : public NamesTest, public ::testing::WithParamInterface<ExtraCase> {};

// More names than a program takes: refused before anything is opened,
// whatever the names are.
TEST_P(ExtraNames, AreRefusedBeforeAnythingIsOpened)
{
	const ExtraCase &c = GetParam();
	RunResult r = run(c.prog, c.args);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, file_msg(too_many_names, c.first_extra));
	expect_only("", "");
}

INSTANTIATE_TEST_SUITE_P(Names, ExtraNames, ::testing::Values(
    ExtraCase{"ImportOneMore", "kximport", {"e.def", "old.bsp", "new.bsp", "extra"}, "extra"},
    ExtraCase{"ImportSeveral", "kximport", {"e.def", "old.bsp", "new.bsp", "x1", "x2", "x3"}, "x1"},
    ExtraCase{"ImportNoneExist", "kximport", {"none.def", "none.bsp", "n.bsp", "old.bsp"}, "old.bsp"},
    ExtraCase{"ExportOneMore", "kxexport", {"old.bsp", "m.def", "extra"}, "extra"},
    ExtraCase{"ExportSeveral", "kxexport", {"none.bsp", "m.def", "e.def", "new.bsp"}, "e.def"}),
    [](const auto &info) { return info.param.name; });

// The names a shell gives for a pattern: the matching files, sorted.
std::vector<std::string>
expand(const std::string &dir, const std::string &suffix)
{
	std::vector<std::string> names;
	for (const auto &entry : fs::directory_iterator(dir)) {
		std::string n = entry.path().filename().string();
		if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
			names.push_back(n);
	}
	std::sort(names.begin(), names.end());
	return names;
}

// `kximport a.def *.bsp` in a folder of three maps, and `kxexport m.bsp
// *.def` beside two defs: one name too many, and no map or def lost.
TEST_F(ScratchTest, WildcardWithOneNameTooMany)
{
	const std::string m = make_map(entities);
	const std::vector<std::pair<std::string, std::string>> files = {{"a.bsp", m},
	    {"b.bsp", with_slots(m, {{0, 30}})}, {"c.bsp", m + "c"}, {"a.def", "{\r\n}\r\n"},
	    {"b.def", "{\r\n \"k\" \"v\"\r\n}\r\n"}};
	for (const auto &[name, bytes] : files) {
		put(name, bytes);
		age_file(path(name));
	}
	std::vector<std::string> args = {"a.def"};
	for (const std::string &n : expand(dir, ".bsp"))
		args.push_back(n);
	RunResult r = run("kximport", args);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(too_many_names, "c.bsp"));
	args = {"a.bsp"};
	for (const std::string &n : expand(dir, ".def"))
		args.push_back(n);
	r = run("kxexport", args);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(too_many_names, "b.def"));
	for (const auto &[name, bytes] : files)
		expect_untouched(path(name), bytes);
}

// What a file named as an output holds.
enum Holds { holds_map, holds_other, holds_nothing };

struct OverCase {
	const char *name;
	std::string file;
	Holds holds;
};

void
PrintTo(const OverCase &c, std::ostream *os)
{
	*os << c.name;
}

class OutputOver : public NamesTest, public ::testing::WithParamInterface<OverCase> {};

// Names swapped, or a wildcard's name too many: kxexport writes its def
// over anything but a map, kximport its new map only over a map or an
// empty file, and what either replaces is kept as NAME~.  A file either
// refuses is kept, bytes and time.
TEST_P(OutputOver, IsWrittenOverWhatItMayReplace)
{
	const OverCase &c = GetParam();
	for (const std::string prog : {"kxexport", "kximport"}) {
		put("x.bsp", c.file);
		age_file(path("x.bsp"));
		bool kept = prog == "kxexport" ? c.holds == holds_map : c.holds == holds_other;
		RunResult r = prog == "kxexport" ? run(prog, {"old.bsp", "x.bsp"}) :
		    run(prog, {"e.def", "old.bsp", "x.bsp"});
		if (kept) {
			EXPECT_EQ(r.status, 1) << prog;
			EXPECT_EQ(r.err, file_msg(overwritten, "x.bsp")) << prog;
			expect_untouched(path("x.bsp"), c.file);
		} else {
			EXPECT_EQ(r.status, 0) << prog;
			EXPECT_EQ(r.err, prog == "kxexport" ? export_ok : import_ok) << prog;
			EXPECT_TRUE(get("x.bsp") == (prog == "kxexport" ? exported : made)) << prog;
			// What it replaced is kept, but for an empty file.
			EXPECT_EQ(has("x.bsp~"), c.holds != holds_nothing) << prog;
			if (c.holds != holds_nothing) {
				EXPECT_TRUE(get("x.bsp~") == c.file) << prog;
			}
		}
		std::remove(path("x.bsp~").c_str());
		for (const auto &[name, bytes] : files())
			expect_untouched(path(name), bytes);
	}
}

INSTANTIATE_TEST_SUITE_P(Names, OutputOver, ::testing::Values(
    OverCase{"EditorSource", "// harbour, for the map editor\n{\n\"kind\" \"quay\"\n"
	"block 0 0 0 64 64 64 stone\n}\n", holds_other},
    OverCase{"Def", "{\r\n \"kind\" \"lamp\"\r\n}\r\n", holds_other},
    OverCase{"OneByte", "x", holds_other},
    OverCase{"TwoBytes", std::string("\x1d\0", 2), holds_other},
    OverCase{"ThreeBytes", "IBS", holds_other},
    OverCase{"Zeros", std::string(64, '\0'), holds_other},
    OverCase{"LowercaseTag", "vbsp" + le32(20) + std::string(40, '\0'), holds_other},
    OverCase{"OtherVersion", le32(28) + std::string(120, '\0'), holds_other},
    OverCase{"Empty", "", holds_nothing},
    OverCase{"Version29", make_map("{\n}\n"), holds_map},
    OverCase{"Version30", le32(30) + "rest", holds_map},
    OverCase{"Bsp2", "BSP2rest", holds_map},
    OverCase{"TwoPsb", "2PSBrest", holds_map},
    OverCase{"Ibsp38", "IBSP" + le32(38) + "rest", holds_map},
    OverCase{"IbspOtherNumber", "IBSP" + le32(41), holds_map},
    OverCase{"Rbsp", "RBSP", holds_map},
    OverCase{"Fbsp", "FBSP" + le32(1), holds_map},
    OverCase{"Vbsp", "VBSP" + le32(20) + std::string(1028, '\0'), holds_map}),
    [](const auto &info) { return info.param.name; });

// Devices take a new map as before; a file the user may not read is not
// looked into, and is written as before.
TEST_F(NamesTest, NewMapOnANullDevice)
{
	std::vector<std::string> nulls = {"/dev/null"};
	if (windows_programs())
		nulls.push_back("NUL");
	for (const std::string &null : nulls) {
		RunResult r = run("kximport", {"e.def", "old.bsp", null});
		EXPECT_EQ(r.status, 0) << null;
		EXPECT_EQ(r.err, import_ok) << null;
	}
	expect_only("", "");
}

TEST_F(NamesTest, NewMapOverAFileTheUserMayNotRead)
{
	if (!native_run() || ::geteuid() == 0)
		GTEST_SKIP() << "needs a user whom the mode keeps from reading";
	put("x.bsp", "precious notes");
	ASSERT_EQ(::chmod(path("x.bsp").c_str(), 0200), 0);
	RunResult r = run("kximport", {"e.def", "old.bsp", "x.bsp"});
	EXPECT_EQ(r.status, 0);
	ASSERT_EQ(::chmod(path("x.bsp").c_str(), 0600), 0);
	EXPECT_TRUE(get("x.bsp") == made);
}

// A pipe cannot take the header that is written last, over the start of
// the map: refused before a byte goes down it.
TEST_F(NamesTest, NewMapOnAPipeIsRefusedBeforeAnyByte)
{
	if (!native_run())
		GTEST_SKIP() << "a pipe of this host is no pipe to programs run through a runner";
	PipeInput pipe("");
	RunResult r = run("kximport", {"e.def", "old.bsp", pipe.name()});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_create, pipe.name()) + reason(no_seek));
	EXPECT_EQ(pipe.written(), "");
	expect_only("", "");
}

// Windows' console device, as a new map: it cannot be positioned (or,
// with no console, opened), and nothing is written to it.
TEST_F(NamesTest, NewMapOnTheConsoleIsRefused)
{
	if (!windows_programs())
		GTEST_SKIP() << "CON is a device name of Windows";
	RunResult r = run("kximport", {"e.def", "old.bsp", "CON"});
	EXPECT_EQ(r.status, 1);
	std::string msg = file_msg(cannot_create, "CON");
	EXPECT_EQ(r.err.substr(0, msg.size()), msg);
	EXPECT_EQ(r.out, "");
	expect_only("", "");
}

// The first bytes of files of other formats, and a plausible rest.
std::string
png_file()
{
	std::string ihdr = std::string("\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0\x1f\xf3\xff\x61", 25);
	return "\x89PNG\r\n\x1a\n" + ihdr + std::string("\0\0\0\x40IDAT", 8) + std::string(64, 'x') +
	    std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

std::string
jpeg_file()
{
	return std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) +
	    std::string(300, '\x55') + "\xff\xd9";
}

std::string
gzip_file()
{
	return std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) + std::string(200, '\x4b') +
	    std::string("\0\0\0\0\0\0\0\0", 8);
}

std::string
zip_file()
{
	return std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + std::string(180, 'z') +
	    std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

struct NotMapCase {
	const char *name;
	std::string file;
	const char *export_text, *import_text;	// what each program says of it
};

void
PrintTo(const NotMapCase &c, std::ostream *os)
{
	*os << c.name;
}

class NotAMap : public ScratchTest, public ::testing::WithParamInterface<NotMapCase> {};

// A file of another format given as the map: neither program touches its
// output.  (Shorter than the header: cut short, as for every kind.)
TEST_P(NotAMap, IsRefusedByBothPrograms)
{
	const NotMapCase &c = GetParam();
	put("x.bsp", c.file);
	put("m.def", "stale def");
	put("e.def", "{\r\n}\r\n");
	put("new.bsp", earlier_map);
	for (const char *name : {"m.def", "new.bsp"})
		age_file(path(name));
	RunResult r = run("kxexport", {"x.bsp", "m.def"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(c.export_text, "x.bsp"));
	r = run("kximport", {"e.def", "x.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(c.import_text, "x.bsp"));
	expect_untouched(path("m.def"), "stale def");
	expect_untouched(path("new.bsp"), earlier_map);
	EXPECT_TRUE(get("x.bsp") == c.file);
}

const std::string long_def = crlf(
    "{\n \"kind\" \"quay\"\n \"message\" \"Harbour of the north\"\n \"berths\" \"12\"\n}\n\n"
    "{\n \"kind\" \"lamp_post\"\n \"origin\" \"16 32 64\"\n \"colour\" \"teal\"\n}\n\n");

INSTANTIATE_TEST_SUITE_P(Names, NotAMap, ::testing::Values(
    NotMapCase{"Program", read_file("/bin/true"), not_a_map, not_a_map},
    NotMapCase{"Png", png_file(), not_a_map, not_a_map},
    NotMapCase{"Jpeg", jpeg_file(), not_a_map, not_a_map},
    NotMapCase{"Gzip", gzip_file(), not_a_map, not_a_map},
    NotMapCase{"Zip", zip_file(), not_a_map, not_a_map},
    NotMapCase{"Def", long_def, not_a_map, not_a_map},
    NotMapCase{"ShortDef", "{\r\n \"k\" \"v\"\r\n}\r\n", not_a_map, premature},
    NotMapCase{"Zeros", std::string(4096, '\0'), not_a_map, not_a_map},
    // A version of no compiler, with a lump past the end of the file.
    NotMapCase{"OtherVersionCutShort", with_slots(make_map(entities), {{0, 28}, {6, 100}}),
	not_a_map, not_a_map}),
    [](const auto &info) { return info.param.name; });

// A 15-pair map with another version number, whose directory is sound,
// is edited as any, its number kept; a version-29 map cut short is what
// it was: its text exported, the import refused.
TEST_F(ScratchTest, NumberedMapsOfTheUntaggedKind)
{
	const std::string m29 = make_map(entities, 200, "", "lump-two");
	put("m29.bsp", m29);
	ASSERT_EQ(run("kxexport", {"m29.bsp", "m29.def"}).status, 0);
	const std::string def = get("m29.def");
	for (const auto &[name, map] : {std::pair<std::string, std::string>{"m.bsp", with_slots(m29, {{0, 0x1234}})},
	    {"cut.bsp", with_slots(m29, {{6, 100}})}}) {
		put(name, map);
		put("m.def", "stale def");
		RunResult r = run("kxexport", {name, "m.def"});
		EXPECT_EQ(r.status, 0) << name;
		EXPECT_EQ(r.err, export_ok) << name;
		EXPECT_EQ(get("m.def"), def) << name << ": the number plays no part";
	}
	put("e.def", def);
	RunResult r = run("kximport", {"e.def", "m.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	std::string got = get("new.bsp");
	EXPECT_EQ(slot_of(got, 0), 0x1234) << "the number is kept";
	EXPECT_EQ(splice_fault(get("m.bsp"), got, entities), "");
	r = run("kximport", {"e.def", "cut.bsp", "cut-new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(premature, "cut.bsp"));
	EXPECT_FALSE(has("cut-new.bsp"));
}

} // namespace
