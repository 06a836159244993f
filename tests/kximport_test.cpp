// kximport as a user runs it: the new map's bytes, console text, exit
// status, and inputs that stay as they were.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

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

std::string
with_slots(std::string map, std::initializer_list<std::pair<int, int32_t>> changes)
{
	for (auto [slot, value] : changes)
		map.replace(4 * static_cast<size_t>(slot), 4, header_bytes({value}).substr(0, 4));
	return map;
}

// A map of n_total bytes with the entity lump at e and lump 2 at l; the
// other lumps lie between the header and e.  Every byte is distinct
// enough that a misplaced stretch shows.
std::string
big_map(int32_t n_total, int32_t e, int32_t l)
{
	std::vector<int32_t> s(29, 0);
	s[0] = 29;
	s[1] = e;
	s[2] = l - e;
	s[5] = l;
	s[6] = n_total - l;
	for (int k = 3; k < 14; k++) {
		s[1 + 2 * k] = 116 + 100 * (k - 3);
		s[2 + 2 * k] = 100;
	}
	s[3] = 1300;
	s[4] = e - 1300;
	std::string m = header_bytes(s);
	for (int32_t i = 116; i < n_total; i++)
		m += static_cast<char>((i * 7 + i / 251) & 0xFF);
	return m;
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

TEST_F(KximportTest, WorkedExampleKeepsTheNul)
{
	std::string old = make_map(example_text, 200, "fff", "lump two data");
	std::string def = "{\r\n a 1\r\n}\r\n\r\n{\r\n b 2\r\n c 3\r\n}\r\n\r\n";
	RunResult r = import(def, old, {"e.def", "old.bsp", "new.bsp", "extra", "more"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	std::string expect = with_slots(old.substr(0, 200), {{2, 21}, {5, 221}}) +
	    example_text + std::string(1, '\0') + old.substr(224);
	EXPECT_EQ(get("new.bsp"), expect);
	EXPECT_EQ(get("new.bsp").substr(8, 4), std::string("\x15\0\0\0", 4));
	EXPECT_EQ(get("new.bsp").substr(20, 4), std::string("\xdd\0\0\0", 4));
	EXPECT_FALSE(has("extra"));
}

struct SpliceCase {
	const char *name;
	int32_t n;
	int32_t new_size, new_lump2;
};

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
	EXPECT_EQ(r.err, import_ok);
	std::string got = get("new.bsp");
	ASSERT_EQ(static_cast<int32_t>(got.size()), c.new_size);
	EXPECT_EQ(slot_of(got, 5), c.new_lump2);
	EXPECT_EQ(slot_of(got, 2), c.n + 1);
	EXPECT_EQ(slot_of(got, 1), E);
	EXPECT_EQ(got, with_slots(old.substr(0, E), {{2, c.n + 1}, {5, c.new_lump2}}) + text +
	    std::string(1, '\0') + old.substr(L));
}

INSTANTIATE_TEST_SUITE_P(Kximport, Splice, ::testing::Values(
    SpliceCase{"LongerText", 13000, 200653, 163001},
    SpliceCase{"ShorterText", 9000, 196653, 159001}),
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

TEST_F(KximportTest, RoundTripDropsOnlyTheFill)
{
	std::string old = make_map(example_text, 301, std::string(3, '\0'), "tail");
	put("old.bsp", old);
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	RunResult r = import(get("e.def"), old);
	EXPECT_EQ(r.status, 0);
	std::string expect = make_map(example_text, 301, "", "tail");
	EXPECT_EQ(get("new.bsp"), expect);
	EXPECT_EQ(slot_of(expect, 5), slot_of(old, 5) - 3);
}

struct TextCase {
	const char *name;
	std::string def, text;
};

class Text : public KximportTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(Text, EntityLumpHoldsTextAndNul)
{
	const TextCase &c = GetParam();
	std::string old = make_map(example_text, 200, "", "LUMP2");
	RunResult r = import(c.def, old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	std::string lump = c.text + std::string(1, '\0');
	int32_t len = static_cast<int32_t>(lump.size());
	EXPECT_EQ(get("new.bsp"), with_slots(old.substr(0, 200), {{2, len}, {5, 200 + len}}) +
	    lump + "LUMP2");
}

INSTANTIATE_TEST_SUITE_P(Kximport, Text, ::testing::Values(
    TextCase{"Empty", "", ""},
    TextCase{"OnlyCrs", "\r\r", ""},
    TextCase{"SubFirst", "\x1a{\n}\n", ""},
    TextCase{"CrLfSameAsLf", "{\r\n a\r\n}\r\n", "{\na\n}\n"},
    TextCase{"TrailingSubIgnored", "{\r\n a\r\n}\r\n\x1a", "{\na\n}\n"},
    TextCase{"EarlySubEndsText", "{\n a\n\x1a}\nmore", "{\na\n"},
    TextCase{"OnlyLineFeeds", "\n\n\n", "\n"},
    TextCase{"NothingAlignsLumpTwo", "{\n}\n", "{\n}\n"},
    TextCase{"NoFinalLineEnd", "{\n k v\n}", "{\nk v\n}"}),
    [](const auto &info) { return info.param.name; });

TEST_F(KximportTest, LumpTwoEmptyAtEndOfFile)
{
	std::string old = make_map(example_text, 200, "", "");
	RunResult r = import("{\n}\n", old);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(get("new.bsp"), with_slots(old.substr(0, 200), {{2, 5}, {5, 205}}) +
	    std::string("{\n}\n\0", 5));
}

TEST_F(KximportTest, MissingDefCreatesNothing)
{
	put("old.bsp", make_map(example_text));
	RunResult r = run("kximport", {"none.def", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(not_found, "none.def"));
	EXPECT_FALSE(has("new.bsp"));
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
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(overwritten, old));
	EXPECT_EQ(get(old), map);
	r = run("kximport", {"\xe6\x97\xa0.def", old, made});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(not_found, "\xe6\x97\xa0.def"));
}

TEST_F(KximportTest, MissingOldMapCreatesNothing)
{
	put("e.def", "{\n}\n");
	RunResult r = run("kximport", {"e.def", "none.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_open, "none.bsp"));
	EXPECT_FALSE(has("new.bsp"));
}

TEST_F(KximportTest, NewMapCannotBeCreated)
{
	RunResult r = import("{\n}\n", make_map(example_text), {"e.def", "old.bsp", "nodir/new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_create, "nodir/new.bsp"));
}

struct RefusalCase {
	const char *name;
	std::string old;
	const char *text;
};

class Refusal : public KximportTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesTheNewMapAlone)
{
	put("new.bsp", "precious");
	RunResult r = import("{\n}\n", GetParam().old);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(GetParam().text, "old.bsp"));
	EXPECT_EQ(get("new.bsp"), "precious");
}

std::string
bspx_map()
{
	std::string m = make_map(example_text, 200, "", "lump2");
	m += std::string((4 - m.size() % 4) % 4, '\0');
	return m + "BSPX" + std::string(4, '\0');
}

INSTANTIATE_TEST_SUITE_P(Kximport, Refusal, ::testing::Values(
    RefusalCase{"EmptyFile", "", premature},
    RefusalCase{"ShortHeader", make_map(example_text).substr(0, 115), premature},
    RefusalCase{"EntityInsideHeader", with_slots(make_map(example_text), {{1, 100}}), bad_layout},
    RefusalCase{"LumpTwoBeforeEntity", with_slots(make_map(example_text), {{5, 150}}), bad_layout},
    RefusalCase{"LumpAfterLumpTwo", with_slots(make_map(example_text), {{27, 221}, {28, 4}}), bad_layout},
    RefusalCase{"ExtensionData", bspx_map(), bad_layout}),
    [](const auto &info) { return info.param.name; });

TEST_F(KximportTest, EntityBeyondEndFailsInFirstCopy)
{
	std::string old = with_slots(make_map(example_text, 200, "", std::string(1000, 'z')),
	    {{1, 5000}, {5, 6000}});
	put("new.bsp", "old contents of the new map, longer than what is written");
	RunResult r = import("{\n}\n", old);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, copy_error);
	EXPECT_EQ(get("new.bsp"), old.substr(0, old.size() / 512 * 512));
}

TEST_F(KximportTest, NegativeEntityOffsetFailsInFirstCopy)
{
	std::string old = with_slots(make_map(example_text, 200, "", std::string(1000, 'z')), {{1, -4}});
	RunResult r = import("{\n}\n", old);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, copy_error);
	EXPECT_EQ(get("new.bsp"), old.substr(0, old.size() / 512 * 512));
}

TEST_F(KximportTest, LumpTwoBeyondEndFailsInTailCopy)
{
	std::string old = with_slots(make_map(example_text, 200, "", "tail"), {{5, 100000}});
	RunResult r = import("{\n k\n}\n", old);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, copy_error);
	EXPECT_EQ(get("new.bsp"), old.substr(0, 200) + std::string("{\nk\n}\n\0", 7));
}

TEST_F(KximportTest, NewMapThatIsAnInputIsRefused)
{
	std::string old = make_map(example_text);
	put("e.def", "{\n}\n");
	put("old.bsp", old);
	ASSERT_EQ(::link(path("old.bsp").c_str(), path("hard.bsp").c_str()), 0);
	std::vector<std::pair<std::string, std::string>> cases = {{"old.bsp", "old.bsp"}};
	for (const std::string &name : other_spellings("old.bsp"))
		cases.push_back({name, "old.bsp"});
	cases.push_back({"hard.bsp", "old.bsp"});
	cases.push_back({"e.def", "e.def"});
	for (const std::string &name : other_spellings("e.def"))
		cases.push_back({name, "e.def"});
	for (const auto &[target, named] : cases) {
		RunResult r = run("kximport", {"e.def", "old.bsp", target});
		EXPECT_EQ(r.status, 1) << target;
		EXPECT_EQ(r.err, file_msg(overwritten, named)) << target;
		EXPECT_EQ(get("old.bsp"), old);
		EXPECT_EQ(get("e.def"), "{\n}\n");
	}
	RunResult r = run("kximport", {"old.bsp", "old.bsp", "old.bsp"});
	EXPECT_EQ(r.err, file_msg(overwritten, "old.bsp")) << "the old map is named first";
}

TEST_F(KximportTest, NewMapThatIsASymlinkToAnInputIsRefused)
{
	if (!native_run())
		GTEST_SKIP() << "a symbolic link made on this host is no link to programs run "
				"through a runner (under Wine, a Windows program sees a plain file)";
	std::string old = make_map(example_text);
	put("e.def", "{\n}\n");
	put("old.bsp", old);
	ASSERT_EQ(::symlink("old.bsp", path("soft.bsp").c_str()), 0);
	ASSERT_EQ(::symlink("e.def", path("soft.def").c_str()), 0);
	for (const auto &[target, named] : {std::pair<std::string, std::string>{"soft.bsp", "old.bsp"},
	    {"soft.def", "e.def"}}) {
		RunResult r = run("kximport", {"e.def", "old.bsp", target});
		EXPECT_EQ(r.status, 1) << target;
		EXPECT_EQ(r.err, file_msg(overwritten, named)) << target;
		EXPECT_EQ(get("old.bsp"), old);
		EXPECT_EQ(get("e.def"), "{\n}\n");
	}
}

TEST_F(KximportTest, DefMayBeTheOldMap)
{
	std::string old = make_map("x", 200, "", "T");
	put("old.bsp", old);
	RunResult r = run("kximport", {"old.bsp", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	EXPECT_EQ(get("old.bsp"), old);
}

TEST_F(KximportTest, UnreadableDefIsReported)
{
	put("old.bsp", make_map(example_text));
	::mkdir(path("d.def").c_str(), 0755);
	RunResult r = run("kximport", {"d.def", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_read, "d.def"));
}

TEST_F(KximportTest, WriteFailureIsNotSuccess)
{
	if (!(native_run() || wine_run()) || !file_exists("/dev/full"))
		GTEST_SKIP() << "needs the host's /dev/full, run natively or through Wine's "
				"drive mapping (Windows has no device that fails every write)";
	RunResult r = import("{\n}\n", make_map(example_text), {"e.def", "old.bsp", "/dev/full"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "/dev/full"));
}

} // namespace
