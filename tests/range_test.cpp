// Offsets and lengths near the top of the signed 32-bit range, on sparse
// files: a map of 2^31 - 1 bytes costs only the blocks written, and
// every case reads or copies a few bytes of it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "e2e.h"

namespace {

const int64_t top = 2147483647;	// 2^31 - 1: the largest offset and map size

// Bytes at an offset of a sparse file.
struct Stretch {
	int64_t at;
	std::string bytes;
};

class RangeTest : public ScratchTest {
protected:
	// A file of `size` bytes holding only the stretches; false, with the
	// test skipped, where the file system cannot hold such a file.
	bool sparse(const std::string &name, int64_t size, const std::vector<Stretch> &parts)
	{
		int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
		for (const Stretch &s : parts)
			ok = ok && ::pwrite(fd, s.bytes.data(), s.bytes.size(),
			    static_cast<off_t>(s.at)) == static_cast<ssize_t>(s.bytes.size());
		int err = errno;
		if (fd >= 0)
			::close(fd);
		if (!ok)
			ADD_FAILURE() << "cannot make a sparse file of " << size << " bytes: " << std::strerror(err);
		return ok;
	}

	// Bytes [at, at + n) of a file.
	std::string bytes_at(const std::string &name, int64_t at, size_t n)
	{
		std::string r(n, '\0');
		int fd = ::open(path(name).c_str(), O_RDONLY);
		ssize_t got = fd >= 0 ? ::pread(fd, &r[0], n, static_cast<off_t>(at)) : -1;
		if (fd >= 0)
			::close(fd);
		r.resize(got < 0 ? 0 : static_cast<size_t>(got));
		return r;
	}
};

struct ExportCase {
	const char *name;
	int64_t ent_ofs, size;
	uint32_t len;
	std::string at_ent;		// bytes at the entity offset
	bool ok;
	std::string def;		// def file afterwards
};

void
PrintTo(const ExportCase &c, std::ostream *os)
{
	*os << c.name;
}

class TopExport : public RangeTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(TopExport, ReadsTheEntityLumpAtTheTop)
{
	const ExportCase &c = GetParam();
	std::string hdr = header_bytes({29, static_cast<int32_t>(c.ent_ofs), static_cast<int32_t>(c.len)});
	if (!sparse("m.bsp", c.size, {{0, hdr}, {c.ent_ofs, c.at_ent}}))
		return;
	RunResult r = run("kxexport", {"m.bsp", "m.def"});
	EXPECT_EQ(r.status, c.ok ? 0 : 1);
	EXPECT_EQ(r.err, c.ok ? export_ok : file_msg(premature, "m.bsp"));
	EXPECT_EQ(get("m.def"), c.def);
	EXPECT_EQ(bytes_at("m.bsp", 0, 116), hdr);
	EXPECT_EQ(bytes_at("m.bsp", c.ent_ofs, c.at_ent.size()), c.at_ent);
}

const std::string top_text = "{\n\"k\" \"v\"\n}\n";
const std::string top_def = "{\r\n \"k\" \"v\"\r\n}\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(Range, TopExport, ::testing::Values(
    ExportCase{"TextAndNulAtTheTop", top - 63, top, 13, top_text + std::string(1, '\0'), true, top_def},
    ExportCase{"TopBitLengthEndsAtNul", top - 63, top, 0xFFFFFFFFu, top_text + std::string(1, '\0'),
        true, top_def},
    ExportCase{"TopBitLengthMeetsTheEnd", top - 12, top, 0x80000010u, top_text, false, top_def},
    ExportCase{"LengthPastTheEnd", top - 5, top, 100, "{\nab\n", false, "{\r\n ab\r\n"},
    ExportCase{"OffsetAtTheEnd", top, top, 5, "", false, ""}),
    [](const auto &info) { return info.param.name; });

// The first 200 bytes of a map whose entity lump is at 200 and lump 2
// at l for len2 bytes; the other lumps lie in the header, so the layout
// is sound.
std::string
import_head(int64_t l, int64_t len2)
{
	std::vector<int32_t> s(29, 0);
	s[0] = 29;
	s[1] = 200;
	s[2] = 21;
	s[3] = 116;
	for (int k = 3; k < 14; k++)
		s[1 + 2 * k] = 116;
	s[5] = static_cast<int32_t>(l);
	s[6] = static_cast<int32_t>(len2);
	std::string head = header_bytes(s) + std::string(8, '\0');
	for (int i = 124; i < 200; i++)
		head += static_cast<char>('A' + i % 26);
	return head;
}

struct ImportCase {
	const char *name;
	int64_t lump2, lump2_len, size;
	std::string tail;		// bytes written at lump 2
	int32_t pad;			// NULs after the text's to keep lump 2's alignment
};

void
PrintTo(const ImportCase &c, std::ostream *os)
{
	*os << c.name;
}

class TopImport : public RangeTest, public ::testing::WithParamInterface<ImportCase> {};

// Lump 2 near 2^31 and a short tail: the new map is small, the fill
// between the entity text and lump 2 goes but for the NULs that keep
// lump 2's alignment, and the tail is copied from the top of the old map.
TEST_P(TopImport, CopiesTheTailFromTheTop)
{
	const ImportCase &c = GetParam();
	std::string head = import_head(c.lump2, c.lump2_len);
	if (!sparse("old.bsp", c.size, {{0, head}, {c.lump2, c.tail}}))
		return;
	put("e.def", "{\r\n k v\r\n}\r\n");
	RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, import_ok);
	std::string tail = bytes_at("old.bsp", c.lump2, static_cast<size_t>(c.size - c.lump2));
	EXPECT_EQ(get("new.bsp"), with_slots(head, {{2, 9}, {5, 209 + c.pad}}) + "{\nk v\n}\n" +
	    std::string(1 + static_cast<size_t>(c.pad), '\0') + tail);
	EXPECT_EQ(bytes_at("old.bsp", 0, 200), head);
}

INSTANTIATE_TEST_SUITE_P(Range, TopImport, ::testing::Values(
    ImportCase{"ShortTailAtTheTop", top - 99, 99, top, std::string(99, 'T'), 3},
    ImportCase{"EmptyLumpTwoAtTheEnd", top, 0, top, "", 2},
    ImportCase{"AlignedEndPast2GiB", top - 11, 9, top, "no tag here", 3}),
    [](const auto &info) { return info.param.name; });

TEST_F(RangeTest, ExtensionDataWithoutItsCountAtTheTopIsRefused)
{
	// Lump 2 ends at 2^31 - 9; its aligned end, 2^31 - 8, holds the tag,
	// and the file ends before the count.
	std::string head = import_head(top - 19, 11);
	if (!sparse("old.bsp", top, {{0, head}, {top - 7, "BSPX"}}))
		return;
	put("e.def", "{\n}\n");
	RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(bad_layout, "old.bsp"));
	EXPECT_FALSE(has("new.bsp"));
}

struct CutCase {
	const char *name;
	int64_t lump2, lump2_len, size;
};

void
PrintTo(const CutCase &c, std::ostream *os)
{
	*os << c.name;
}

class CutAtTheTop : public RangeTest, public ::testing::WithParamInterface<CutCase> {};

// Lump 2 past the end, or running past it, near 2^31: the map is cut
// short, and nothing is created.
TEST_P(CutAtTheTop, IsRefusedBeforeTheNewMap)
{
	const CutCase &c = GetParam();
	if (!sparse("old.bsp", c.size, {{0, import_head(c.lump2, c.lump2_len)}}))
		return;
	put("e.def", "{\n}\n");
	RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(premature, "old.bsp"));
	EXPECT_FALSE(has("new.bsp"));
}

INSTANTIATE_TEST_SUITE_P(Range, CutAtTheTop, ::testing::Values(
    CutCase{"LumpTwoAtTheTopOfAShortMap", top, 0, 1000},
    CutCase{"LumpTwoLengthRunsPast2GiB", top - 7, 100, top}),
    [](const auto &info) { return info.param.name; });

class SizeTest : public RangeTest {
protected:
	// A sound old map of `size` bytes: entity lump at 200, lump 2 from
	// 300 to the end.
	bool old_map(int64_t size)
	{
		std::string head = import_head(300, size - 300);
		return sparse("old.bsp", size, {{0, head}, {200, "{\n}\n"}});
	}

	// A run that may write no file past 8 MiB, so that a build that
	// fails to refuse cannot fill the disk with a map of 2 GiB.
	static RunSetup small_setup()
	{
		RunSetup setup;
		setup.file_limit = 8 << 20;
		setup.time_limit = 60;
		return setup;
	}

	RunResult run_small(const std::string &prog, const std::vector<std::string> &args)
	{
		return run(prog, args, {}, small_setup());
	}
};

// Maps the header cannot describe: refused before the new map is opened.
TEST_F(SizeTest, OldMapPast2GiBIsRefused)
{
	for (int64_t size : {top + 1, (int64_t{1} << 32) + 1000}) {
		if (!old_map(size))
			return;
		put("e.def", "{\n}\n");
		put("new.bsp", earlier_map);
		RunResult r = run_small("kximport", {"e.def", "old.bsp", "new.bsp"});
		EXPECT_EQ(r.status, 1) << size;
		EXPECT_EQ(r.err, file_msg(too_large, "old.bsp")) << size;
		EXPECT_EQ(get("new.bsp"), earlier_map) << size;
		std::remove(path("new.bsp").c_str());
		r = run_small("kximport", {"e.def", "old.bsp", "new.bsp"});
		EXPECT_EQ(r.status, 1) << size;
		EXPECT_FALSE(has("new.bsp")) << "nothing is created";
	}
}

TEST_F(SizeTest, ExportReadsOnlyTheEntityLumpOfAHugeMap)
{
	if (!old_map((int64_t{1} << 32) + 1000))
		return;
	RunResult r = run_small("kxexport", {"old.bsp", "m.def"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, export_ok);
	EXPECT_EQ(get("m.def"), "{\r\n}\r\n\r\n");
}

struct GrowCase {
	const char *name;
	int64_t slack;		// the old map is 2^31 - 1 - slack bytes long
	std::string def;	// def file bytes, or "" for an endless def
	const char *new_map;
	bool refused;		// for its size, or else by the full device
	size_t kept;		// text bytes the new map holds after the head
};

void
PrintTo(const GrowCase &c, std::ostream *os)
{
	*os << c.name;
}

// A def of about n bytes in the editing layout: an indent on every line
// inside an entity, and an empty line after each.
std::string
laid_out_def(size_t n)
{
	std::string def;
	for (int i = 0; def.size() < n; i++)
		def += "{\r\n \"kind\" \"lamp_post\"\r\n \"number\" \"" + std::to_string(i) + "\"\r\n}\r\n\r\n";
	return def;
}

class NewMapSize : public SizeTest, public ::testing::WithParamInterface<GrowCase> {};

// The new map holds the old map's first 200 bytes, the text, its NUL and
// the old map from 300 on, so there is room for slack + 99 bytes of text
// and the NULs after its own that keep the tail 4-aligned.  Past that
// the def is read no further; the new map keeps the head and the whole
// 512-byte blocks of text that fitted, counted from the start of the text.
TEST_P(NewMapSize, TextPastTheRoomIsRefused)
{
	const GrowCase &c = GetParam();
	std::string def_name = "e.def";
	if (c.def.empty()) {
		if (!native_run() || !file_exists("/dev/zero"))
			GTEST_SKIP() << "needs this host's /dev/zero";
		def_name = "/dev/zero";
	} else {
		put("e.def", c.def);
	}
	if (std::string(c.new_map) == "/dev/full" && (!native_run() || !file_exists("/dev/full")))
		GTEST_SKIP() << "needs this host's /dev/full";
	if (!old_map(top - c.slack))
		return;
	// A refused run takes its new map back: the earlier one and the file
	// it kept are as they were.
	bool named = std::string(c.new_map) == "new.bsp";
	if (named) {
		put("new.bsp", earlier_map);
		put("new.bsp~", "kept before");
		age_file(path("new.bsp"));
		age_file(path("new.bsp~"));
	}
	RunResult r = run_small("kximport", {def_name, "old.bsp", c.new_map});
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, c.refused ? file_msg(too_large, def_name) :
	    file_msg(copy_failed, c.new_map) + reason(disk_full));
	if (named) {
		expect_untouched(path("new.bsp"), earlier_map);
		expect_untouched(path("new.bsp~"), "kept before");
	}
	// What it wrote, seen where the removal of the new map fails (the
	// fault seam's builds, on this host): the text up to the limit, after
	// the head, whose first four bytes are zeros until the header is
	// written last.
	if (named && c.refused && native_run()) {
		r = run("kximport_faults", {def_name, "old.bsp", "new.bsp"},
		    {"KX_FAULT=remove 1 EIO"}, small_setup());
		EXPECT_EQ(r.status, 1);
		std::string text = c.def.empty() ? std::string(c.kept, '\0') : model_import(c.def).substr(0, c.kept);
		std::string head = std::string(4, '\0') + bytes_at("old.bsp", 4, 196);
		EXPECT_TRUE(same_bytes(get(c.new_map), head + text));
	}
	if (!c.def.empty()) {
		EXPECT_TRUE(same_bytes(get("e.def"), c.def));
	}
}

INSTANTIATE_TEST_SUITE_P(Range, NewMapSize, ::testing::Values(
    GrowCase{"OneByteTooMany", 50, std::string(150, 'x'), "new.bsp", true, 0},
    // 148 bytes and their NUL need 3 NULs more to keep the tail 4-aligned.
    GrowCase{"PaddingTakesItPast", 50, std::string(148, 'x'), "new.bsp", true, 148},
    // Not refused for its size: the run goes on to the tail copy, which
    // the full device stops.
    GrowCase{"ExactlyFits", 50, std::string(147, 'x'), "/dev/full", false, 0},
    GrowCase{"BlocksBeforeTheLimitStay", 2000, std::string(5000, 'y'), "new.bsp", true, 2048},
    GrowCase{"EndlessDefStopsAtTheLimit", 2000, "", "new.bsp", true, 2048},
    // Room for more than a stream buffer: the text goes straight into the
    // new map's buffer until the room runs short, and then by blocks,
    // the layout taken out in both.
    GrowCase{"LayoutDroppedUpToTheLastBlock", 3000000, laid_out_def(4000000), "new.bsp", true,
	2999808}),
    [](const auto &info) { return info.param.name; });

} // namespace
