// kxexport as a user runs it: files on disk, console text, exit status.
#include <string>
#include <sys/stat.h>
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
	EXPECT_EQ(r.err, file_msg(cannot_open, none) + reason(no_file));
}

TEST_F(KxexportTest, ExistingDefIsReplaced)
{
	put("m.def", std::string(5000, 'o'));
	EXPECT_EQ(export_map(example_map()).status, 0);
	EXPECT_EQ(get("m.def").size(), 34u);
	// Down to an empty def over a def of one byte.
	put("m.def", "o");
	EXPECT_EQ(export_map(header_bytes({29, 116, 0})).status, 0);
	EXPECT_EQ(get("m.def"), "");
}

// A def reached through a standard descriptor's name is not renamed but
// cut: one byte down to an empty def.
TEST_F(KxexportTest, DefOnAStandardDescriptorIsCut)
{
	if (!native_run() || !file_exists("/dev/stdin"))
		GTEST_SKIP() << "/dev/stdin of this host";
	put("m.bsp", header_bytes({29, 116, 0}));
	put("in.def", "o");
	RunSetup setup;
	setup.input = "in.def";
	RunResult r = run("kxexport", {"m.bsp", "/dev/stdin"}, {}, setup);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(get("in.def"), "");
	EXPECT_FALSE(file_exists("/dev/stdin~"));
}

struct ExportRun {
	const char *name;
	std::string map;
	int status;
	std::string def;	// def file afterwards, as on disk
	const char *refusal;	// the message naming the map, or nullptr for success
};

void
PrintTo(const ExportRun &c, std::ostream *os)
{
	*os << c.name;
}

class KxexportRun : public KxexportTest, public ::testing::WithParamInterface<ExportRun> {};

const std::string stale_def = "stale contents";

// A refusal before the def exists leaves a def of that name as it was.
TEST_P(KxexportRun, DefAndMessage)
{
	const ExportRun &c = GetParam();
	put("m.def", stale_def);
	RunResult r = export_map(c.map);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.err, c.refusal ? file_msg(c.refusal, "m.bsp") : export_ok);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(get("m.def"), c.def);
}

std::string
map_with(int32_t ofs, int32_t len, const std::string &after_header)
{
	return header_bytes({29, ofs, len}) + after_header;
}

// The header of a "VBSP" map whose entity lump of len bytes is at ofs,
// its packed length as given.
std::string
vbsp_map(int32_t ofs, int32_t len, int32_t packed)
{
	MapLayout kind = vbsp_layout(20);
	std::string m = kind_map(kind, 1036, {{0, ofs, len}});
	m.replace(kind.entry_at(0) + 12, 4, le32(packed));
	return m;
}

// A "VBSP" map of the given kind whose lump 0 at 1036 is stored as the
// bytes given, the file ending with them: plainly, or packed (its entry
// holding the unpacked length of the header, or 1).
std::string
vbsp_text_map(const std::string &stored, bool packed, const MapLayout &kind = vbsp_layout(20))
{
	std::string m = kind_map(kind, 1036, {{0, 1036, static_cast<int32_t>(stored.size())}});
	if (packed)
		m.replace(kind.packed_at(0), 4, le32(std::max(1, le32_at(stored, 4))));
	return m + stored;
}

const std::string packed_text = "{\n\"kind\" \"lamp_post\"\n\"colour\" \"teal\"\n}\n";

// A packed lump with a byte of its header changed.
std::string
packed_with(size_t at, const std::string &bytes)
{
	return packed_lump(packed_text + '\0').replace(at, bytes.size(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Kxexport, KxexportRun,
    ::testing::Values(ExportRun{"LengthZero", map_with(116, 0, "{\n}\n"), 0, "", nullptr},
	ExportRun{"NulBeforeLength", map_with(116, 50, std::string("{\nk v\n}\n\0junk", 13)), 0,
	    "{\r\n k v\r\n}\r\n\r\n", nullptr},
	ExportRun{"TopBitLengthEndsAtNul", map_with(116, -1, std::string("{\n}\0", 4)), 0,
	    "{\r\n}\r\n", nullptr},
	// Found only while exporting: the def holds what was read.
	ExportRun{"TopBitLengthEndsAtEof", map_with(116, -2, "{\nx"), 1, "{\r\n x", premature},
	ExportRun{"MapEndsInsideLump", map_with(116, 100, "{\nkey"), 1, "{\r\n key", premature},
	// Found before the def is created.
	ExportRun{"OffsetAtEnd", map_with(116, 10, ""), 1, stale_def, premature},
	ExportRun{"OffsetBeyondEnd", map_with(5000, 10, "{\n}\n"), 1, stale_def, premature},
	ExportRun{"OffsetBeyondEndLengthZero", map_with(5000, 0, "{\n}\n"), 0, "", nullptr},
	ExportRun{"NegativeOffset", map_with(-8, 10, "{\n}\n"), 1, stale_def, premature},
	ExportRun{"OffsetMinusOne", map_with(-1, 10, "{\n}\n"), 1, stale_def, premature},
	ExportRun{"OffsetInsideTheHeader", map_with(100, 10, "{\n}\n"), 1, stale_def, bad_layout},
	ExportRun{"EmptyFile", "", 1, stale_def, premature},
	ExportRun{"ElevenBytes", std::string("\x1d\0\0\0\x74\0\0\0\0\0\0", 11), 1, stale_def,
	    premature},
	ExportRun{"TwelveBytesAreEnough", std::string("\x1d\0\0\0\x74\0\0\0\0\0\0\0", 12), 0, "",
	    nullptr},
	ExportRun{"UnknownTag", std::string("ABCD\x74\0\0\0\x03\0\0\0xyz!", 16), 1, stale_def,
	    not_a_map},
	ExportRun{"ListedTagOtherNumber", "IBSP" + le32(41) + le32(160) + le32(3) + "xyz", 1,
	    stale_def, not_a_map},
	ExportRun{"TaggedShortOfLumpZero", "IBSP" + le32(38) + le32(160) + "xyz", 1, stale_def,
	    premature},
	ExportRun{"Vbsp", vbsp_map(1036, 8, 0) + "{\nk v\n}\n", 0, "{\r\n k v\r\n}\r\n\r\n", nullptr},
	// A packed lump 0 without the packed header whole in its lump.
	ExportRun{"VbspPacked", vbsp_map(1036, 8, 300) + "{\nk v\n}\n", 1, stale_def, bad_layout},
	ExportRun{"VbspPackedNotLzma", vbsp_text_map(packed_with(0, "LZMB"), true), 1, stale_def,
	    bad_layout},
	ExportRun{"VbspPackedOtherwise", vbsp_text_map(std::string(64, '\x5d'), true), 1, stale_def,
	    bad_layout},
	ExportRun{"VbspPackedLengthPastTheLump",
	    vbsp_text_map(packed_with(8,
			      le32(static_cast<int32_t>(packed_lump(packed_text + '\0').size()) - 16)),
		true),
	    1, stale_def, bad_layout},
	ExportRun{"VbspPackedPropertiesPastTheirRange",
	    vbsp_text_map(packed_with(12, "\xe1"), true), 1, stale_def, bad_layout},
	ExportRun{"VbspPackedLcLpAboveFour",
	    vbsp_text_map(packed_with(12, std::string(1, (2 * 5 + 1) * 9 + 4)), true), 1, stale_def,
	    bad_layout},
	ExportRun{"VbspPackedMapEndsInTheHeader",
	    vbsp_text_map(packed_with(0, "LZMA"), true).substr(0, 1036 + 12), 1, stale_def, premature},
	ExportRun{"VbspShortOfLumpZero", vbsp_map(1036, 5, 0).substr(0, 23), 1, stale_def, premature}),
    [](const auto &info) { return info.param.name; });

// A packed lump 0 gives the def that the same text stored plainly
// gives: short, without a NUL, longer than the streams' buffers, in the
// other entry order, packed with other properties (lc, lp, pb; the
// properties byte a multiple of 45, all in pb).
TEST_F(KxexportTest, PackedTextGivesTheDefOfThePlainText)
{
	std::string long_text;
	for (int i = 0; long_text.size() < 300 * 1024; i++)
		long_text += "{\n\"kind\" \"buoy\"\n\"tag\" \"b" +
		    std::to_string(i * 7919 % 100003) + "\"\n}\n";
	const struct {
		std::string text;
		MapLayout kind;
		uint32_t lc = 3, lp = 0, pb = 2;
	} cases[] = {{packed_text + '\0', vbsp_layout(20)}, {packed_text, vbsp_layout(20)},
	    {long_text + '\0', vbsp_layout(25)}, {packed_text + '\0', vbsp_other_order()},
	    {long_text + '\0', vbsp_layout(20), 0, 0, 1},
	    {long_text + '\0', vbsp_layout(20), 0, 0, 4},
	    {long_text + '\0', vbsp_layout(20), 1, 3, 0}};
	for (const auto &c : cases) {
		ASSERT_EQ(export_map(vbsp_text_map(c.text, false, c.kind)).status, 0);
		std::string plain = get("m.def");
		std::string lump = packed_lump(c.text, 1 << 16, c.lc, c.lp, c.pb);
		RunResult r = export_map(vbsp_text_map(lump, true, c.kind));
		EXPECT_EQ(r.status, 0) << c.text.size();
		EXPECT_EQ(r.err, export_ok);
		EXPECT_TRUE(get("m.def") == plain) << c.text.size();
	}
}

// Packed data that ends, or turns out corrupt, before the unpacked
// length (here a text without a NUL): premature end, and the def holds
// what was unpacked (the def of that much plain text).
TEST_F(KxexportTest, PackedDataCutOrCorruptIsAPrematureEnd)
{
	std::string text;
	for (int i = 0; text.size() < 4000; i++)
		text += "{\n\"kind\" \"lamp_post\"\n\"tag\" \"l" + std::to_string(i * 31 % 997) +
		    "\"\n}\n";
	std::string whole = packed_lump(text);
	int32_t data_len = le32_at(whole, 8);
	const struct {
		const char *name;
		std::string lump; // stored
		size_t file_cut;  // bytes of it in the file
	} cases[] = {
	    {"packed length cut",
		whole.substr(0, 17 + data_len / 2).replace(8, 4, le32(data_len / 2)), 0},
	    {"map cut inside the data", whole, 17 + static_cast<size_t>(data_len) / 3},
	    {"corrupt first byte", whole.substr(0, 17) + "\x01" + whole.substr(18), 0},
	    {"ends before the unpacked length",
		whole.substr(0, 4) + le32(static_cast<int32_t>(text.size() + 100)) + whole.substr(8),
		0},
	};
	for (const auto &c : cases) {
		std::string map = vbsp_text_map(c.lump, true);
		if (c.file_cut != 0)
			map.resize(1036 + c.file_cut);
		bool whole_text;
		std::string got = lzma_unpacked(map.substr(1036), 1 << 20, &whole_text);
		ASSERT_FALSE(whole_text) << c.name;
		ASSERT_EQ(export_map(vbsp_text_map(got, false)).status, 0);
		std::string want = get("m.def");
		put("m.def", stale_def);
		RunResult r = export_map(map);
		EXPECT_EQ(r.status, 1) << c.name;
		EXPECT_EQ(r.err, file_msg(premature, "m.bsp")) << c.name;
		EXPECT_TRUE(get("m.def") == want)
		    << c.name << ": " << got.size() << " bytes unpacked";
	}
}

struct SysCase {
	const char *name;
	const char *map, *def;	// the names given
	const char *text;	// the message,
	const char *named;	// the file it names,
	const SysError *why;	// and the reason line
	bool def_made;		// the def exists afterwards
};

void
PrintTo(const SysCase &c, std::ostream *os)
{
	*os << c.name;
}

class KxexportSys : public KxexportTest, public ::testing::WithParamInterface<SysCase> {};

// Failed system calls, each with the system's reason: m.bsp is a map,
// d.bsp a directory, plain a file.
TEST_P(KxexportSys, MessageSaysWhy)
{
	const SysCase &c = GetParam();
	put("m.bsp", example_map());
	put("plain", "not a directory");
	ASSERT_EQ(::mkdir(path("d.bsp").c_str(), 0755), 0);
	RunResult r = run("kxexport", {c.map, c.def});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(c.text, c.named) + reason(*c.why));
	EXPECT_EQ(has(c.def), c.def_made);
	EXPECT_EQ(get("m.bsp"), example_map());
}

INSTANTIATE_TEST_SUITE_P(Kxexport, KxexportSys, ::testing::Values(
    SysCase{"MissingMap", "none.bsp", "m.def", cannot_open, "none.bsp", &no_file, false},
    SysCase{"MapPathThroughAFile", "plain/m.bsp", "m.def", cannot_open, "plain/m.bsp", &not_dir,
        false},
    // A directory opens, and its read fails before the def is created.
    SysCase{"MapIsADirectory", "d.bsp", "m.def", cannot_read, "d.bsp", &dir_read, false},
    SysCase{"DefInAMissingDirectory", "m.bsp", "nodir/m.def", cannot_create, "nodir/m.def",
        &no_path, false},
    SysCase{"DefIsADirectory", "m.bsp", "d.bsp", cannot_create, "d.bsp", &dir_write, true}),
    [](const auto &info) { return info.param.name; });

// A pipe holding the whole map: every byte is there, but a map is read
// by position.  /dev/fd/N, as a shell's <(...) gives it.
TEST_F(KxexportTest, MapThatCannotBePositionedIsToldBeforeTheDefIsMade)
{
	if (!native_run())
		GTEST_SKIP() << "a pipe of this host is no pipe to programs run through a runner";
	put("m.def", "stale");
	PipeInput pipe(example_map());
	std::string pipe_name = pipe.name();
	RunResult r = run("kxexport", {pipe_name, "m.def"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_read, pipe_name) + reason(no_seek));
	EXPECT_EQ(get("m.def"), "stale");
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
	EXPECT_EQ(r.err, file_msg(cannot_write, "/dev/full") + reason(disk_full));
}

} // namespace
