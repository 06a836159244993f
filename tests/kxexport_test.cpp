// kxexport as a user runs it: files on disk, console text, exit status.
#include <string>
#include <unistd.h>

#include "e2e.h"

namespace {

const std::string usage = crlf(
    "\nKelvrix Exporter v1.0."
    "\n\nUsage:"
    "\n\nkxexport <drive:><\\path\\><mapfile.bsp> <drive:><\\path\\><deffile.def>"
    "\n\n<drive:> and <\\path\\> unnecessary if current directory is adequate"
    "\n<mapfile.bsp> is the filename of the .BSP file to extract from"
    "\n<deffile.def> is the filename for the ASCII dump\n");

const std::string example_text = "{\na 1\n}\n{\nb 2\nc 3\n}\n";

// The map of the worked example: text at 200, 21 bytes with its NUL,
// three fill bytes, lump 2 at 224.
std::string
example_map()
{
	return make_map(example_text, 200, "fff", "lump two data");
}

class KxexportTest : public ScratchTest {
protected:
	// Runs on map bytes `map` and checks that the map is left as it was.
	RunResult export_map(const std::string &map, std::vector<std::string> extra = {})
	{
		put("m.bsp", map);
		std::vector<std::string> args = {"m.bsp", "m.def"};
		args.insert(args.end(), extra.begin(), extra.end());
		RunResult r = run("kxexport", args);
		EXPECT_EQ(get("m.bsp"), map) << "the map is only read";
		return r;
	}
};

TEST_F(KxexportTest, UsageWithFewerThanTwoNames)
{
	for (std::vector<std::string> args : {std::vector<std::string>{}, {"m.bsp"}}) {
		put("m.bsp", example_map());
		RunResult r = run("kxexport", args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, usage);
		EXPECT_EQ(r.err, "");
		EXPECT_FALSE(has("m.def"));
	}
}

TEST_F(KxexportTest, WorkedExample)
{
	RunResult r = export_map(example_map());
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, export_ok);
	EXPECT_EQ(get("m.def"), "{\r\n a 1\r\n}\r\n\r\n{\r\n b 2\r\n c 3\r\n}\r\n\r\n");
}

TEST_F(KxexportTest, NamesAfterTheSecondAreIgnored)
{
	RunResult r = export_map(example_map(), {"third", "fourth"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, export_ok);
	EXPECT_EQ(get("m.def").size(), 34u);
	EXPECT_FALSE(has("third"));
}

TEST_F(KxexportTest, NamesAreTheBytesTyped)
{
	// UTF-8 names, as a shell passes them; messages print the same bytes.
	const std::string map = "carte-\xc3\xa9t\xc3\xa9.bsp";
	const std::string def = "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.def";
	const std::string none = "\xe6\x97\xa0\xe5\x9c\xb0\xe5\x9b\xbe.bsp";
	ASSERT_EQ(export_map(example_map()).status, 0);
	put(map, example_map());
	RunResult r = run("kxexport", {map, def});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, export_ok);
	EXPECT_EQ(get(def), get("m.def"));
	r = run("kxexport", {none, def});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_open, none));
}

TEST_F(KxexportTest, ExistingDefIsReplaced)
{
	put("m.def", std::string(5000, 'o'));
	EXPECT_EQ(export_map(example_map()).status, 0);
	EXPECT_EQ(get("m.def").size(), 34u);
}

struct ExportRun {
	const char *name;
	std::string map;
	int status;
	std::string def;	// def file afterwards, as on disk
	bool ok;		// success message, else the premature-end message
};

class KxexportRun : public KxexportTest, public ::testing::WithParamInterface<ExportRun> {};

TEST_P(KxexportRun, DefAndMessage)
{
	const ExportRun &c = GetParam();
	put("m.def", "stale contents");
	RunResult r = export_map(c.map);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.err, c.ok ? export_ok : file_msg(premature, "m.bsp"));
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(get("m.def"), c.def);
}

std::string
map_with(int32_t ofs, int32_t len, const std::string &after_header)
{
	return header_bytes({29, ofs, len}) + after_header;
}

INSTANTIATE_TEST_SUITE_P(Kxexport, KxexportRun, ::testing::Values(
    ExportRun{"LengthZero", map_with(116, 0, "{\n}\n"), 0, "", true},
    ExportRun{"NulBeforeLength", map_with(116, 50, std::string("{\nk v\n}\n\0junk", 13)), 0,
        "{\r\n k v\r\n}\r\n\r\n", true},
    ExportRun{"TopBitLengthEndsAtNul", map_with(116, -1, std::string("{\n}\0", 4)), 0, "{\r\n}\r\n", true},
    ExportRun{"TopBitLengthEndsAtEof", map_with(116, -2, "{\nx"), 1, "{\r\n x", false},
    ExportRun{"MapEndsInsideLump", map_with(116, 100, "{\nkey"), 1, "{\r\n key", false},
    ExportRun{"OffsetAtEnd", map_with(116, 10, ""), 1, "", false},
    ExportRun{"OffsetBeyondEnd", map_with(5000, 10, "{\n}\n"), 1, "", false},
    ExportRun{"NegativeOffset", map_with(-8, 10, "{\n}\n"), 1, "", false},
    ExportRun{"EmptyFile", "", 1, "", false},
    ExportRun{"ElevenBytes", std::string("\x1d\0\0\0\x04\0\0\0\x02\0\0", 11), 1, "", false},
    ExportRun{"TwelveBytesAreEnough", std::string("\x1d\0\0\0\x00\0\0\0\x02\0\0\0", 12), 0,
        "\x1d", true},
    ExportRun{"NotAMapFile", std::string("ABCD\x0c\0\0\0\x03\0\0\0xyz!", 16), 0, "xyz", true}),
    [](const auto &info) { return info.param.name; });

TEST_F(KxexportTest, MissingMap)
{
	RunResult r = run("kxexport", {"none.bsp", "m.def"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_open, "none.bsp"));
	EXPECT_FALSE(has("m.def"));
}

TEST_F(KxexportTest, DefCannotBeCreated)
{
	put("m.bsp", example_map());
	RunResult r = run("kxexport", {"m.bsp", "nodir/m.def"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_create, "nodir/m.def"));
}

TEST_F(KxexportTest, MapThatIsADirectoryHasNoHeader)
{
	::mkdir(path("d.bsp").c_str(), 0755);
	RunResult r = run("kxexport", {"d.bsp", "m.def"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(premature, "d.bsp"));
	EXPECT_EQ(get("m.def"), "");
}

TEST_F(KxexportTest, DefThatIsTheMapIsRefused)
{
	std::string map = example_map();
	put("m.bsp", map);
	std::vector<std::string> aliases = {"m.bsp"};
	for (const std::string &name : other_spellings("m.bsp"))
		aliases.push_back(name);
	aliases.push_back("hard.bsp");
	ASSERT_EQ(::link(path("m.bsp").c_str(), path("hard.bsp").c_str()), 0);
	for (const std::string &def : aliases) {
		RunResult r = run("kxexport", {"m.bsp", def});
		EXPECT_EQ(r.status, 1) << def;
		EXPECT_EQ(r.err, file_msg(overwritten, "m.bsp")) << def;
		EXPECT_EQ(get("m.bsp"), map) << def;
	}
}

TEST_F(KxexportTest, DefThatIsASymlinkToTheMapIsRefused)
{
	if (!native_run())
		GTEST_SKIP() << "a symbolic link made on this host is no link to programs run "
				"through a runner (under Wine, a Windows program sees a plain file)";
	std::string map = example_map();
	put("m.bsp", map);
	ASSERT_EQ(::symlink("m.bsp", path("soft.def").c_str()), 0);
	RunResult r = run("kxexport", {"m.bsp", "soft.def"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(overwritten, "m.bsp"));
	EXPECT_EQ(get("m.bsp"), map);
}

TEST_F(KxexportTest, WriteFailureIsNotSuccess)
{
	if (!(native_run() || wine_run()) || !file_exists("/dev/full"))
		GTEST_SKIP() << "needs the host's /dev/full, run natively or through Wine's "
				"drive mapping (Windows has no device that fails every write)";
	put("m.bsp", example_map());
	RunResult r = run("kxexport", {"m.bsp", "/dev/full"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "/dev/full"));
}

} // namespace
