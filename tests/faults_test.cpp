// Injected OS-call failures.  In process: the stream layer and the
// library on the fault seam.  On files: the fault-seam builds of both
// programs, failing each call of each kind in turn.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "bspmap.h"
#include "copy.h"
#include "fileutil.h"
#include "mapkind.h"
#include "stream.h"
#include "sysfault.h"
#include "sysfile.h"

namespace {

class FaultTest : public ScratchTest {
protected:
	void TearDown() override
	{
		sys_fault_arm(call_open, 0, 0);
		ScratchTest::TearDown();
	}
};

TEST_F(FaultTest, ArmedCallFailsOnceAndNamesItsFile)
{
	put("a", "abc");
	Stream *s = stream_open(path("a").c_str(), "rb");
	ASSERT_NE(s, nullptr);
	sys_fault_arm(call_read, 1, EIO);
	EXPECT_EQ(sys_fault_hit(), nullptr);
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	EXPECT_EQ(sys_error(), EIO);
	EXPECT_TRUE(stream_error(s));
	EXPECT_EQ(stream_sys_error(s), EIO) << "the stream keeps why";
	EXPECT_EQ(sys_fault_hit(), path("a"));
	EXPECT_EQ(stream_seek(s, 0), 0);
	EXPECT_EQ(stream_getc(s), 'a') << "only the k-th call fails";
	stream_close(s);

	sys_fault_arm(call_open, 2, ENOSPC);
	Stream *first = stream_open(path("a").c_str(), "rb");
	EXPECT_NE(first, nullptr);
	EXPECT_EQ(stream_open(path("b").c_str(), "wb"), nullptr);
	EXPECT_EQ(sys_error(), ENOSPC);
	EXPECT_FALSE(has("b"));
	stream_close(first);
}

// Each failed call leaves its own error for the stream, and a failed
// output stream's close hands it on.
TEST_F(FaultTest, StreamsKeepTheErrorOfTheirFailure)
{
	put("in", std::string(1000, 'i'));
	Stream *in = stream_open(path("in").c_str(), "rb");
	Stream *out = stream_open(path("out").c_str(), "wb");
	ASSERT_TRUE(in && out);
	sys_fault_arm(call_seek, 1, ESPIPE);
	EXPECT_NE(stream_seek(in, 10), 0);
	EXPECT_TRUE(stream_error(in));
	EXPECT_EQ(stream_sys_error(in), ESPIPE);
	EXPECT_EQ(stream_getc(in), STREAM_EOF) << "an input whose seek failed is read no further";
	EXPECT_EQ(stream_seek(in, 10), 0);
	EXPECT_EQ(stream_getc(in), 'i') << "until a seek succeeds";

	sys_fault_arm(call_write, 1, ENOSPC);
	EXPECT_EQ(stream_write("abc", 3, 1, out), 1u) << "buffered";
	EXPECT_NE(stream_flush(out), 0);
	EXPECT_EQ(stream_sys_error(out), ENOSPC);
	sys_fault_arm(call_close, 1, EIO);
	sys_set_error(0);
	int err;
	EXPECT_NE(stream_close(out, &err), 0);
	EXPECT_EQ(err, ENOSPC) << "the write's error, not the close's";
	stream_close(in);

	sys_fault_arm(call_open, 1, EACCES);
	EXPECT_EQ(stream_open(path("in").c_str(), "rb", &err), nullptr);
	EXPECT_EQ(err, EACCES) << "kept over the clean-up";
}

// A copy that fails marks the stream whose read or write failed, and
// only that one: the message names the file that failed.
TEST_F(FaultTest, FailedCopyMarksTheSideThatFailed)
{
	put("src", std::string(3 * 128 * 1024, 's'));
	for (SysCall call : {call_read, call_write}) {
		long k = 1;
		for (;; k++) {
			Stream *src = stream_open(path("src").c_str(), "rb");
			Stream *dest = stream_open(path("dest").c_str(), "wb");
			ASSERT_TRUE(src && dest);
			// At 1 and 3: the copy cannot go page to page in the kernel.
			ASSERT_EQ(stream_getc(src), 's');
			ASSERT_EQ(stream_write("ddd", 3, 1, dest), 1u);
			int err = call == call_read ? EIO : ENOSPC;
			sys_fault_arm(call, k, err);
			int rc = copy(dest, src, 2 * 128 * 1024 + 99);
			bool hit = sys_fault_hit() != nullptr;
			sys_fault_arm(call, 0, 0);
			Stream *failed = call == call_read ? src : dest, *other = call == call_read ? dest : src;
			if (hit) {
				EXPECT_EQ(rc, -1) << sys_call_name(call) << " " << k;
				EXPECT_TRUE(stream_error(failed));
				EXPECT_EQ(stream_sys_error(failed), err);
				EXPECT_FALSE(stream_error(other)) << sys_call_name(call) << " " << k;
			}
			stream_close(src);
			stream_close(dest);
			if (!hit) {
				EXPECT_EQ(rc, 0);
				break;
			}
		}
		EXPECT_GT(k, 1) << "no " << sys_call_name(call) << " in the copy";
	}
}

TEST_F(FaultTest, InputThatCannotBeOpenedForWritingIsStillToldApart)
{
	// A read-only input named as the output: the open for writing fails
	// (here by the seam, for root may write anything), and the input is
	// still named, not taken for a file that cannot be created.
	put("in", "keep me");
	Stream *in = stream_open(path("in").c_str(), "rb");
	ASSERT_NE(in, nullptr);
	StreamRefusal why;
	sys_fault_arm(call_open, 1, EIO);
	EXPECT_EQ(stream_create(path("in").c_str(), "wb", &in, 1, &why), nullptr);
	EXPECT_EQ(why.clash, 0u);
	sys_fault_arm(call_open, 1, EIO);
	EXPECT_EQ(stream_create(path("other").c_str(), "wb", &in, 1, &why), nullptr);
	EXPECT_EQ(why.clash, 1u) << "a file that is no input";
	EXPECT_EQ(stream_close(stream_open(path("in").c_str(), "rb")), 0);
	EXPECT_EQ(why.err, EIO) << "the reason is the open's, after other calls too";
	EXPECT_EQ(get("in"), "keep me");
	stream_close(in);
}

// A file to be written over is looked at first, through another open of
// its name: a read of its head that moves less than asked is read on,
// so that a map is still told for one and kept.
TEST_F(FaultTest, ShortReadOfTheOutputsHeadStillKeepsAMap)
{
	put("map", earlier_map);
	StreamRefusal why;
	sys_fault_arm(call_read, 1, fault_short);
	EXPECT_EQ(stream_create(path("map").c_str(), "wb", nullptr, 0, &why, looks_like_map),
	    nullptr);
	EXPECT_EQ(sys_fault_hit(), path("map")) << "the head was read";
	EXPECT_EQ(why.clash, stream_kept);
	EXPECT_EQ(get("map"), earlier_map);
}

TEST_F(FaultTest, FailedSeekStopsOutputAndIsReportedAtClose)
{
	Stream *s = stream_open(path("out").c_str(), "wb");
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(stream_write("0123456789", 10, 1, s), 1u);
	sys_fault_arm(call_seek, 1, EIO);
	EXPECT_NE(stream_seek(s, 2), 0);
	EXPECT_TRUE(stream_error(s));
	EXPECT_EQ(stream_write("AB", 2, 1, s), 0u) << "would land at 10, not at 2";
	EXPECT_NE(stream_close(s), 0);
	EXPECT_EQ(get("out"), "0123456789");
}

// A kernel copy refused or failing at any call goes on through the
// buffers, from where it stood: a failed kernel copy does not say which
// file failed, and the buffered copy's reads and writes do (here,
// where the failure has passed, they copy the rest).
TEST_F(FaultTest, KernelCopyRefusedOrFailing)
{
	std::string bytes;
	for (size_t i = 0; i < 3 * 128 * 1024; i++)
		bytes += static_cast<char>(i * 5 % 251);
	put("src", bytes);
	const uint32_t len = 2 * 128 * 1024 + 99;
	for (int err : {EXDEV, EIO}) {
		Stream *src = stream_open(path("src").c_str(), "rb");
		Stream *dest = stream_open(path("dest").c_str(), "wb");
		ASSERT_TRUE(src && dest);
		// Both at 4: the same place in a page, where the kernel copies.
		char skip[4];
		ASSERT_EQ(stream_read(skip, 4, 1, src), 1u);
		ASSERT_EQ(stream_write("head", 4, 1, dest), 1u);
		sys_fault_arm(call_copy, 1, err);
		int rc = copy(dest, src, len);
		const char *hit = sys_fault_hit();
		EXPECT_TRUE(hit && hit == path("src")) << "the kernel copy was asked";
		EXPECT_EQ(rc, 0);
		EXPECT_FALSE(stream_error(src) || stream_error(dest));
		EXPECT_EQ(stream_tell(src), 4 + int64_t{len});
		EXPECT_EQ(stream_tell(dest), 4 + int64_t{len});
		stream_write("tail", 4, 1, dest);
		stream_close(src);
		EXPECT_EQ(stream_close(dest), 0);
		EXPECT_TRUE(get("dest") == "head" + bytes.substr(4, len) + "tail");
	}
}

TEST_F(FaultTest, LayoutThatCannotBeReadIsNotTakenForGood)
{
	// Extension data whose one entry overlaps the entity lump: a failed
	// size query, seek or read anywhere on the way must not hide it.
	std::string map = layout_map(400, {{0, 200, 10}, {1, 124, 76}, {2, 250, 9}});
	put("map", map.replace(260, 40, bspx_block({{"AT_TEXT", 205, 4}})));
	for (SysCall call : {call_size, call_seek, call_read}) {
		for (long k = 1;; k++) {
			Stream *bsp = stream_open(path("map").c_str(), "rb");
			ASSERT_NE(bsp, nullptr);
			MapHeader hdr;
			SplicePlan plan;
			sys_fault_arm(call, k, EIO);
			read_map_header(bsp, &hdr);
			plan_splice(bsp, &hdr, &plan);
			bool hit = sys_fault_hit() != nullptr;
			sys_fault_arm(call, 0, 0);
			stream_close(bsp);
			if (!hit) {
				EXPECT_EQ(plan.verdict, map_bad_layout) << sys_call_name(call);
				EXPECT_GT(k, 1) << sys_call_name(call) << " is never made";
				break;
			}
			EXPECT_NE(plan.verdict, map_ok) << sys_call_name(call) << " #" << k;
			if (plan.verdict == map_unreadable) {
				EXPECT_EQ(plan.err, EIO) << sys_call_name(call) << " #" << k;
			}
		}
	}
}

// Entity text one and a half stream buffers of buf bytes long, with its
// NUL.
std::string
fault_text(size_t buf)
{
	std::string text;
	for (int i = 0; text.size() < buf + buf / 2; i++) {
		char ent[64];
		std::snprintf(ent, sizeof ent, "{\n\"kind\" \"lamp_post\"\n\"tag\" \"t%05d\"\n}\n", i);
		text += ent;
	}
	return text + '\0';
}

// The len bytes of lump k, each telling the lump and its place.
std::string
fault_lump(int k, int32_t len)
{
	std::string bytes;
	for (int i = 0; i < len; i++)
		bytes += static_cast<char>(k * 37 + i * 11);
	return bytes;
}

// A map that outgrows a stream buffer of buf bytes one and a half times
// over before the entity lump, in the entity text and in the new map, so
// that every stream refills or drains more than once: twelve lumps, the
// entity text, lump 2 (longer than a buffer, so that the tail copy too
// bypasses the buffers), and at its aligned end extension data whose 40
// entries are read, and moved, a few at a time (or 8 bytes that are no
// extension header).
std::string
classic_fault_map(size_t buf, bool extension)
{
	std::vector<int32_t> s(29, 0);
	std::string body;
	int32_t at = 116, lump_len = static_cast<int32_t>(buf / 8);
	s[0] = 29;
	for (int lump : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) {
		s[1 + 2 * lump] = at;
		s[2 + 2 * lump] = lump_len;
		body += fault_lump(lump, lump_len);
		at += lump_len;
	}
	std::string text = fault_text(buf);
	s[1] = at;
	s[2] = static_cast<int32_t>(text.size());
	at += s[2];
	s[5] = at;
	s[6] = static_cast<int32_t>(buf + 640);
	std::string lump2;
	for (int i = 0; i < s[6]; i++)
		lump2 += static_cast<char>(i * 13 + 7);
	std::string map = header_bytes(s) + body + text + lump2;
	map += std::string(-map.size() % 4, '\0');
	if (!extension)
		return map + "no table";
	std::vector<BspxEntry> entries;
	int32_t data = static_cast<int32_t>(map.size()) + 8 + 32 * 40;
	for (int i = 0; i < 40; i++)
		entries.push_back({"X" + std::to_string(i), data + 8 * i, 8});
	map += bspx_block(entries);
	for (int i = 0; i < 40 * 8; i++)
		map += static_cast<char>(i * 29 + 3);
	return map;
}

std::string
fault_map(size_t buf)
{
	return classic_fault_map(buf, true);
}

// An edited def for that map, as long: other values, other length.
// The same in the "VBSP" kind, its game data directory in lump 35 before
// the entity text: 40 entries, read a few at a time and written again
// once the tail has moved, whose data lies in lump 40 after the text.
std::string
vbsp_fault_map(size_t buf)
{
	const MapLayout kind = vbsp_layout(20);
	int32_t lump_len = static_cast<int32_t>(buf / 8), at = 1036;
	std::vector<LumpAt> lumps;
	std::string body;
	for (int lump : {1, 2, 3, 4, 5, 6, 7, 8}) {
		lumps.push_back({lump, at, lump_len});
		body += fault_lump(lump, lump_len);
		at += lump_len;
	}
	std::string text = fault_text(buf);
	int32_t games = at, text_at = games + 4 + 16 * 40;
	text_at = (text_at + 3) / 4 * 4;
	int32_t tail = text_at + static_cast<int32_t>(text.size());
	tail = (tail + 3) / 4 * 4;
	int32_t tail_len = static_cast<int32_t>(buf + 640);
	std::vector<BspxEntry> entries;
	for (int i = 0; i < 40; i++)
		entries.push_back({"g" + std::to_string(i % 10), tail + 8 * i, 8});
	lumps.push_back({game_lump, games, text_at - games});
	lumps.push_back({0, text_at, static_cast<int32_t>(text.size())});
	lumps.push_back({40, tail, tail_len});
	std::string map = kind_map(kind, 1036, lumps) + body;
	map += game_block(entries, 40);
	map += std::string(static_cast<size_t>(text_at) - map.size(), '\0') + text;
	map += std::string(static_cast<size_t>(tail) - map.size(), '\0');
	for (int i = 0; i < tail_len; i++)
		map += static_cast<char>(i * 13 + 7);
	return map;
}

// A "VBSP" map whose lump 0 holds entity text three stream buffers
// long, packed: values of random letters keep the packed data longer
// than a buffer, so that the decoder's reads refill the map stream, and
// the text fills the decoding stream's buffer more than once.
std::string
packed_fault_map(size_t buf)
{
	const MapLayout kind = vbsp_layout(20);
	std::string text;
	uint32_t r = 12345;
	while (text.size() < 3 * buf) {
		text += "{\n\"kind\" \"noise\"\n\"value\" \"";
		for (int i = 0; i < 60; i++, r = r * 1103515245 + 12345)
			text += static_cast<char>('A' + (r >> 16) % 52);
		text += "\"\n}\n";
	}
	std::string lump0 = packed_lump(text + '\0');
	int32_t at = static_cast<int32_t>(buf) - 40, len = static_cast<int32_t>(lump0.size());
	std::string map = kind_map(kind, at, {{1, 1036, at - 1036}, {0, at, len}});
	map.replace(kind.packed_at(0), 4, le32_at(lump0, 4) == 0 ? le32(1) : lump0.substr(4, 4));
	return map + lump0;
}

std::string
fault_def(size_t buf)
{
	std::string def;
	for (int i = 0; def.size() < buf + buf / 2; i++)
		def += "{\r\n \"kind\" \"bench\"\r\n \"tag\" \"edited " + std::to_string(i) +
		    "\"\r\n}\r\n\r\n";
	return def;
}

const std::string stale = "stale output of an earlier run";

// The error each kind of call fails with in the runs below, as a system
// would fail it; the reason lines tell them apart.
struct FaultError {
	const char *name;
	int err;
};

FaultError
fault_error(SysCall call)
{
	switch (call) {
	case call_write:
		return {"ENOSPC", ENOSPC};
	case call_seek:
		return {"ESPIPE", ESPIPE};
	default:
		return {"EIO", EIO};
	}
}

// The two programs' fault-seam builds on the map and def above: m.bsp
// and e.def are inputs, m.def and new.bsp outputs.
class ProgramFaults : public ScratchTest {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		if (!native_run() && !(std::getenv("KX_EXPORT_FAULTS") && std::getenv("KX_IMPORT_FAULTS")))
			GTEST_SKIP() << "KX_RUNNER is set: KX_EXPORT_FAULTS and KX_IMPORT_FAULTS must name its builds";
		// The stream buffer's size, from a stream.
		put("probe", "");
		Stream *probe = stream_open(path("probe").c_str(), "rb");
		ASSERT_NE(probe, nullptr);
		buf = stream_buffer_size(probe);
		stream_close(probe);
		map = fault_map(buf);
		def = fault_def(buf);
	}

	// The inputs, the outputs of an earlier run and the files that the
	// run before kept of theirs, and nothing else.
	void lay_out()
	{
		for (const auto &entry : std::filesystem::directory_iterator(dir))
			std::filesystem::remove(entry.path());
		put("m.bsp", map);
		put("e.def", def);
		put("m.def", old_def);
		put("new.bsp", old_new);
		put("m.def~", older);
		put("new.bsp~", older);
	}

	// A failed import leaves the names as they were.
	void expect_laid_out()
	{
		EXPECT_TRUE(same_bytes(get("new.bsp"), old_new)) << "the new map is as it was";
		EXPECT_EQ(get("new.bsp~"), older) << "and the file it kept";
		size_t n = 0;
		for (auto it = std::filesystem::directory_iterator(dir);
		     it != std::filesystem::directory_iterator(); ++it)
			n++;
		EXPECT_EQ(n, 6u) << "no other file left";
	}

	static std::vector<std::string> args_of(const std::string &prog)
	{
		if (prog.rfind("kxexport", 0) == 0)
			return {"m.bsp", "m.def"};
		return {"e.def", "m.bsp", "new.bsp"};
	}

	// What the production program writes, and then says, without faults.
	std::string good_output(const std::string &prog, const std::string &out)
	{
		lay_out();
		RunResult r = run(prog, args_of(prog));
		EXPECT_EQ(r.status, 0) << r.err;
		return get(out);
	}

	// Runs prog with the k-th call of `call` failing; *hit is the file
	// that call concerned, or "" when the run never made it.
	RunResult run_fault(const std::string &prog, SysCall call, long k, std::string *hit,
	    const RunSetup &setup = {}, const std::vector<std::string> &env = {},
	    const char *err = nullptr)
	{
		lay_out();
		std::string log = dir + ".log";
		std::remove(log.c_str());
		if (!err)
			err = fault_error(call).name;
		std::vector<std::string> all = env;
		all.push_back(std::string("KX_FAULT=") + sys_call_name(call) + " " +
		    std::to_string(k) + " " + err);
		all.push_back("KX_FAULT_LOG=" + log);
		RunResult r = run(prog, names.empty() ? args_of(prog) : names, all, setup);
		std::string line = read_file(log);
		std::remove(log.c_str());
		size_t name = line.find(' ', line.find(' ') + 1);
		*hit = name == std::string::npos ? "" : line.substr(name + 1, line.size() - name - 2);
		EXPECT_TRUE(same_bytes(get("m.bsp"), map)) << "the map is only read";
		EXPECT_TRUE(same_bytes(get("e.def"), def)) << "the def file is only read";
		EXPECT_EQ(r.out, "");
		// Unless someone else swapped a name in (KX_FAULT_SWAP).
		bool swapped = std::any_of(env.begin(), env.end(),
		    [](const std::string &e) { return e.rfind("KX_FAULT_SWAP=", 0) == 0; });
		if (r.status != 0 && prog.rfind("kximport", 0) == 0 && !swapped)
			expect_laid_out();
		return r;
	}

	// Runs prog with its nth call of `call` on `file` failing, with err
	// or the kind's own error: the earlier fault points of that kind are
	// run too, to find it.
	RunResult run_fault_on(const std::string &prog, SysCall call,
	    const std::string &file, int nth, const char *err = nullptr)
	{
		std::string hit;
		for (long k = 1;; k++) {
			RunResult r = run_fault(prog, call, k, &hit, {}, {}, err);
			if (hit.empty()) {
				ADD_FAILURE() << "no call " << nth << " of that kind on " << file;
				return r;
			}
			if (hit == file && --nth == 0)
				return r;
		}
	}

	std::string map, def;
	// What the outputs hold before a run.
	std::string old_def = stale, old_new = earlier_map;
	// The names the programs are given, when not the usual ones.
	std::vector<std::string> names;
	const std::string older = "kept by the run before";
	size_t buf;
};

TEST_F(ProgramFaults, FailedSeekToTheHeadIsACopyError)
{
	// The 5th seek of the old map: the header (a seek to 0 and one back),
	// the extension header and its entries have been read, and the head
	// copy is to start at 0.
	RunResult r = run_fault_on("kximport_faults", call_seek, "m.bsp", 5);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(copy_failed, "m.bsp") + reason(ESPIPE));
	EXPECT_EQ(get("new.bsp"), earlier_map) << "the new map taken back";
}

TEST_F(ProgramFaults, UnreadableExtensionEntriesAreReported)
{
	// The 2nd read of the old map: at the extension header, with the
	// directory read from the first buffer.
	RunResult r = run_fault_on("kximport_faults", call_read, "m.bsp", 2);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_read, "m.bsp") + reason(EIO));
	EXPECT_EQ(get("new.bsp"), earlier_map) << "refused before the new map is created";
}

TEST_F(ProgramFaults, UnreadableLayoutIsReported)
{
	RunResult r = run_fault_on("kximport_faults", call_size, "m.bsp", 1);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_read, "m.bsp") + reason(EIO));
	EXPECT_EQ(get("new.bsp"), earlier_map) << "refused before the new map is created";
}

TEST_F(ProgramFaults, FailedSeekToTheHeaderIsNotSuccess)
{
	// The 1st seek of the new map tells, before a byte is written, that
	// it can be positioned; the 2nd comes once the map is complete and
	// its header block is to be written over its start.
	RunResult r = run_fault_on("kximport_faults", call_seek, "new.bsp", 1);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_create, "new.bsp") + reason(ESPIPE));
	EXPECT_EQ(get("new.bsp"), earlier_map) << "nothing written, the new map taken back";
	r = run_fault_on("kximport_faults", call_seek, "new.bsp", 2);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "new.bsp") + reason(ESPIPE));
}

TEST_F(ProgramFaults, DefGoneAtTheSecondOpen)
{
	// The probe found the def file; the open that reads it, before the
	// new map is opened, fails.
	RunResult r = run_fault_on("kximport_faults", call_open, "e.def", 2);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_open, "e.def") + reason(EIO));
	EXPECT_EQ(get("new.bsp"), earlier_map);
}

TEST_F(ProgramFaults, DefThatMayNotBeReadSaysSo)
{
	// What a def without read permission gives, for a user other than
	// root: the probe is refused.
	RunResult r = run_fault_on("kximport_faults", call_open, "e.def", 1, "EACCES");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(not_found, "e.def") + reason(EACCES));
	EXPECT_EQ(get("new.bsp"), earlier_map);
}

// The reads that go on in the def file past the 0x1A that ended its
// text, to find what it leaves out, fail as any read of the def does;
// without a fault the text after it is found, a buffer and more on.
TEST_F(ProgramFaults, FailedReadPastTheSubIsReported)
{
	def += "\x1a" + std::string(def.size(), ' ') + "x";
	int def_reads = 0;
	for (long k = 1;; k++) {
		std::string hit;
		RunResult r = run_fault("kximport_faults", call_read, k, &hit);
		if (hit.empty()) {
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, load_warning("text after a 0x1A byte is left out",
			    left_out_line(def), "e.def") + import_ok);
			break;
		}
		if (hit != "e.def")
			continue;
		def_reads++;
		EXPECT_EQ(r.status, 1) << "read " << def_reads;
		EXPECT_EQ(r.err, file_msg(cannot_read, "e.def") + reason(EIO))
		    << "read " << def_reads;
	}
	EXPECT_GE(def_reads, 4) << "the text's two buffers and two more past the 0x1A";
}

struct SwapCase {
	const char *name;
	const char *prog;
	const char *how;	// link or symlink
	const char *output;	// the name swapped just before its open
	const char *target;	// the input it is made to lead to
	int open = 1;		// that open: 1 the open for writing, 2 the look at its head,
				// 3 the new file's, after the rename to NAME~
	bool in_place = false;	// the old map, which the new map may be: an edit in place
	int why = EBUSY;	// the reason of a refusal after the first open
};

void
PrintTo(const SwapCase &c, std::ostream *os)
{
	*os << c.name;
}

class Swap : public ProgramFaults, public ::testing::WithParamInterface<SwapCase> {};

// The output's name is made another name of an input just before it is
// opened, after every test a program makes of the names: the opened
// file itself is told apart, and left as it was.  Swapped between that
// open and the second one, through which the output's head is read, the
// name leads to another file by now: the output is in use by someone
// else, and the file first opened is left as it was too.  Swapped after
// the rename to NAME~, the name is taken: the new file is not made, and
// the input the name leads to is not written.  The old map swapped in
// at the first open is an edit in place: its link is kept as NAME~.
TEST_P(Swap, InputSwappedInBeforeTheOpenIsRefused)
{
	if (!native_run())
		GTEST_SKIP() << "links made on this host are no links to programs run through a runner";
	const SwapCase &c = GetParam();
	lay_out();
	std::string was = get(c.output);
	std::filesystem::create_hard_link(path(c.output), path("first"));
	std::string plan = std::string("KX_FAULT_SWAP=") + c.how + " " + c.output + " " + c.target +
	    " " + std::to_string(c.open);
	RunResult r = run(c.prog, args_of(c.prog), {plan});
	if (c.in_place) {
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(same_bytes(get("m.bsp"), map));
		EXPECT_TRUE(same_bytes(get(c.output + std::string("~")), map))
		    << "the link is kept";
		std::string got = get(c.output);
		EXPECT_TRUE(same_bytes(got, good_output(c.prog, c.output)));
		return;
	}
	EXPECT_EQ(r.status, 1);
	if (c.open == 1)
		EXPECT_EQ(r.err, file_msg(overwritten, c.target));
	else
		EXPECT_EQ(r.err, file_msg(cannot_create, c.output) + reason(c.why));
	EXPECT_TRUE(same_bytes(get("m.bsp"), map));
	EXPECT_TRUE(same_bytes(get("e.def"), def));
	EXPECT_TRUE(same_bytes(get(c.output), get(c.target))) << "the swap took place";
	EXPECT_EQ(get("first"), was);
}

INSTANTIATE_TEST_SUITE_P(ProgramFaults, Swap,
    ::testing::Values(SwapCase{"ExportDefLinkedToTheMap", "kxexport_faults", "link", "m.def", "m.bsp"},
	SwapCase{"ExportDefSymlinkedToTheMap", "kxexport_faults", "symlink", "m.def", "m.bsp"},
	SwapCase{"ImportNewLinkedToTheOldMap", "kximport_faults", "link", "new.bsp", "m.bsp", 1, true},
	SwapCase{"ImportNewSymlinkedToTheOldMap", "kximport_faults", "symlink", "new.bsp", "m.bsp",
	    1, true},
	SwapCase{"ImportNewLinkedToTheDef", "kximport_faults", "link", "new.bsp", "e.def"},
	SwapCase{"ImportNewSymlinkedToTheDef", "kximport_faults", "symlink", "new.bsp", "e.def"},
	SwapCase{"ExportDefSwappedBeforeItsHeadIsRead", "kxexport_faults", "link", "m.def", "m.bsp", 2},
	SwapCase{"ImportNewSwappedBeforeItsHeadIsRead", "kximport_faults", "symlink", "new.bsp",
	    "e.def", 2},
	SwapCase{"ExportDefSwappedAsItIsMade", "kxexport_faults", "link", "m.def", "m.bsp", 3,
	    false, EEXIST},
	SwapCase{"ImportNewSwappedAsItIsMade", "kximport_faults", "link", "new.bsp", "m.bsp", 3,
	    false, EEXIST}),
    [](const auto &info) { return info.param.name; });

// An empty new map is written in place, and a failed import empties it
// again only while its name still leads to that file: here the name is
// made another name of the def just before the undo opens it.
TEST_F(ProgramFaults, FailedImportEmptiesOnlyTheFileItWrote)
{
	if (!native_run())
		GTEST_SKIP() << "links made on this host are no links to programs run through a runner";
	lay_out();
	put("new.bsp", "");
	RunResult r = run("kximport_faults", args_of("kximport_faults"),
	    {"KX_FAULT=write 1 EIO", "KX_FAULT_SWAP=link new.bsp e.def 2"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_TRUE(same_bytes(get("new.bsp"), def)) << "the swap took place";
	EXPECT_TRUE(same_bytes(get("e.def"), def)) << "the def is not emptied";
	EXPECT_TRUE(same_bytes(get("m.bsp"), map));
}

// Small inputs of a row's own, and one call failed: the nth of its kind
// on the file named (on any file, when none is), or, when the run makes
// fewer, none.  On every tier of kernels the run ends as the row says.
struct SeamCase {
	const char *name;
	const char *prog;
	std::string map, def;		// m.bsp and e.def
	SysCall call;
	const char *err;
	const char *file;		// nullptr: the nth call of all
	int nth;
	int status;
	std::string message;
	std::vector<std::string> names = {};	// the usual ones when empty
	std::vector<std::string> env = {};
};

void
PrintTo(const SeamCase &c, std::ostream *os)
{
	*os << c.name;
}

class Seam : public ProgramFaults, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(Seam, EndsAsTheRowSays)
{
	const SeamCase &c = GetParam();
	map = c.map;
	def = c.def;
	names = c.names;
	// Descriptor 3 closed, as a shell leaves it: only 0 to 2 are filled.
	RunSetup setup;
	setup.closed = {3};
	for (const char *tier : {"", "avx2", "sse2", "plain"}) {
		std::vector<std::string> env = c.env;
		env.push_back(std::string("KX_MAX_TIER=") + tier);
		RunResult r;
		std::string hit;
		for (long k = 1, nth = c.nth;; k++) {
			// A swap leaves the new map's name on another file.
			std::filesystem::remove(path("new.bsp"));
			r = run_fault(c.prog, c.call, c.file ? k : c.nth, &hit, setup, env, c.err);
			if (hit.empty() || !c.file || (hit == c.file && --nth == 0))
				break;
		}
		EXPECT_EQ(r.status, c.status) << "tier " << tier;
		EXPECT_EQ(r.err, c.message) << "tier " << tier;
	}
}

// A 15-pair map whose every lump lies before the file, so that no lump
// ends where extension data could be.
std::string
lumps_before_the_file()
{
	std::vector<LumpAt> lumps;
	for (int k = 0; k < 14; k++)
		lumps.push_back({k, -8, 4});
	return layout_map(400, lumps);
}

// A "VBSP" map whose game data directory, of no entries, ends where the
// entity lump starts.
std::string
empty_game_data_at_the_text()
{
	std::string m = kind_map(vbsp_layout(20), 1500, {{0, 1200, 20}, {game_lump, 1196, 4}});
	return m.replace(1196, 4, le32(0));
}

const std::string long_map_name = [] {
	std::string n;
	for (int i = 0; i < 514; i++)
		n += "./";
	return n + "missing.bsp";
}();

const std::string small_map = make_map("{\n}\n", 200, "", fault_lump(2, 95));

const SeamCase seam_cases[] = {
    // The extension header is looked for only where a lump ends: none
    // does, and the map is read no further than its header.
    {"NoExtensionLookedForWithoutALump", "kximport_faults", lumps_before_the_file(), "{\r\n}\r\n",
	call_read, "EIO", "m.bsp", 3, 1, file_msg(bad_layout, "m.bsp")},
    // A table that starts where the entity lump does went out with the
    // tail: it is not written again, and no more seeks are made.
    {"TableAtTheEntityLumpIsNotWrittenAgain", "kximport_faults", empty_game_data_at_the_text(),
	"{\r\n}\r\n", call_seek, "ESPIPE", "m.bsp", 7, 0, import_ok},
    // A def of 4 bytes is read whole at its first read, and found ended
    // at its second: it is read no further.
    {"DefReadToItsEndIsReadNoFurther", "kximport_faults", small_map, "{\n}\n", call_read, "EIO",
	"e.def", 3, 0, import_ok},
    // The new map is swapped for another file before its head is read;
    // its close then fails: the refusal keeps its own reason.
    {"RefusedOutputKeepsItsReason", "kximport_faults", small_map, "{\r\n}\r\n", call_close, "EIO",
	"new.bsp", 2, 1, file_msg(cannot_create, "new.bsp") + reason(EBUSY), {},
	{"KX_FAULT_SWAP=link new.bsp m.def 2"}},
    // Descriptors 0 to 2 are open: the first open is the def's probe.
    {"FirstOpenIsTheDefs", "kximport_faults", small_map, "{\r\n}\r\n", call_open, "EACCES", nullptr,
	1, 1, file_msg(not_found, "e.def") + reason(EACCES)},
    // The new map cannot be created: its own open's reason.
    {"NewMapThatCannotBeCreatedSaysWhy", "kximport_faults", small_map, "{\r\n}\r\n", call_open,
	"EACCES", "made.bsp", 1, 1, file_msg(cannot_create, "made.bsp") + reason(EACCES),
	{"e.def", "m.bsp", "made.bsp"}},
    // The new map's head may not be read (as a file of mode 0200 is, for
    // a user other than root): it is written over all the same.
    {"NewMapThatMayNotBeReadIsWrittenOver", "kximport_faults", small_map, "{\r\n}\r\n",
	call_open, "EACCES", "new.bsp", 2, 0, import_ok},
    // No memory for a message line of more than 1023 bytes: as much of
    // it as the message writer's own buffer holds, and no NUL.
    {"LongMessageWithoutMemory", "kxexport_faults", small_map, "", call_alloc, "ENOSPC", "<memory>",
	3, 1, crlf(cannot_open + ("\n" + long_map_name + "\n").substr(0, 1023)) + reason(ENOENT),
	{long_map_name, "m.def"}},
};

INSTANTIATE_TEST_SUITE_P(ProgramFaults, Seam, ::testing::ValuesIn(seam_cases),
    [](const auto &info) { return info.param.name; });

// Once the def stops taking bytes, kxexport reads the map no further:
// the text grows in the def's layout, so the def's buffer fills, and its
// write fails, before the map's second buffer of text is read.  The
// map's third read (after the header's and the text's first) is never
// reached.
TEST_F(ProgramFaults, ExportStopsReadingAtTheFirstFailedWrite)
{
	if (!native_run() || !file_exists("/dev/full"))
		GTEST_SKIP() << "needs this host's /dev/full";
	put("m.bsp", make_map(std::string(4 * map.size(), '\n')));
	std::string log = dir + ".log";
	RunResult r = run("kxexport_faults", {"m.bsp", "/dev/full"},
	    {"KX_FAULT=read 3 EIO", "KX_FAULT_LOG=" + log});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "/dev/full") + reason(ENOSPC));
	EXPECT_EQ(read_file(log), "") << "the map was read on";
	std::remove(log.c_str());
}

// The same shapes smaller than one stream buffer: the whole map, its
// head and its def each fit in a buffer, so that every copy goes
// through the stream buffers.
std::string
small_fault_map(size_t buf)
{
	std::string text = fault_text(buf / 8);
	text.pop_back();
	return make_map(text, static_cast<int32_t>(buf / 16), "",
	    fault_lump(2, static_cast<int32_t>(buf / 16)));
}

std::string
small_fault_def(size_t buf)
{
	return fault_def(buf / 8);
}

// fault_map() with 8 bytes at its end that are no extension header, and
// a def that gives its own entity text: the tail then stays where it
// was, both files at the same place in a page, and its copy, the last
// read of the map, takes the transfer buffer up to the next kernel
// alignment (a place in dest that is no multiple of a page is no
// multiple of it) and the kernel's copy from there to the end of the
// map.
std::string
aligned_fault_map(size_t buf)
{
	return classic_fault_map(buf, false);
}

std::string
aligned_fault_def(size_t buf)
{
	std::string text = fault_text(buf);
	text.pop_back();
	return crlf(text);
}

// What one run with a fault injected must end in.
struct Verdict {
	enum What { succeeds, succeeds_unsaid, says, out_of_memory } what;
	const char *text; // the message; for out_of_memory, the function
	const char *file; // the file the message names
	int why;	  // its reason line: the error injected, none, or this one
};

const int by_fault = -1, no_reason = 0;

// Succeeds with the output and the messages of a run without faults; or
// so, but without the success notice, whose write failed.
const Verdict ok = {Verdict::succeeds, nullptr, nullptr, no_reason};
const Verdict ok_unsaid = {Verdict::succeeds_unsaid, nullptr, nullptr, no_reason};

// Fails with status 1 and text naming file, followed by the reason line
// of the error injected (or of why).
Verdict
says(const char *text, const char *file, int why = by_fault)
{
	return {Verdict::says, text, file, why};
}

// Fails with status 1 and the out-of-memory message of the function.
Verdict
no_memory(const char *where)
{
	return {Verdict::out_of_memory, where, nullptr, no_reason};
}

// One fault point: the nth call of a kind (KX_FAULT's KIND, or KIND
// ERROR for a bent call) on a file, and what the run must do.
struct Point {
	const char *kind;
	const char *file;
	int nth;
	Verdict verdict;
};

using Points = std::vector<Point>;

Points
operator+(Points a, const Points &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// The kinds swept, each with the error it fails with (as a system would
// fail it: the reason lines tell them apart), or the way it is bent.
struct SweepKind {
	const char *name;
	SysCall call;
	const char *err;
	int errnum;
};

const SweepKind sweep_kinds[] = {
    {"open", call_open, "EIO", EIO},
    {"read", call_read, "EIO", EIO},
    {"read SHORT", call_read, "SHORT", 0},
    {"write", call_write, "ENOSPC", ENOSPC},
    {"copy", call_copy, "EIO", EIO},
    {"seek", call_seek, "ESPIPE", ESPIPE},
    {"size", call_size, "EIO", EIO},
    {"size GROW", call_size, "GROW", 0},
    {"close", call_close, "EIO", EIO},
    {"stat", call_stat, "EIO", EIO},
    {"truncate", call_truncate, "EIO", EIO},
    {"rename", call_rename, "EIO", EIO},
    {"remove", call_remove, "EIO", EIO},
    {"alloc", call_alloc, "EIO", EIO},
};

std::string
out_of_memory(const char *where)
{
	return crlf(std::string("\nFatal error: Out of memory at ") + where + "()\n");
}

// What the console shows for a failed run of that verdict.
std::string
expected_err(const Verdict &v, const SweepKind &kind)
{
	if (v.what == Verdict::out_of_memory)
		return out_of_memory(v.text);
	int why = v.why == by_fault ? kind.errnum : v.why;
	return file_msg(v.text, v.file) + (why == no_reason ? "" : reason(why));
}

// The messages a verdict may name, for the row that a failure prints.
const struct {
	const char *name, *text;
} messages[] = {
    {"not_found", not_found},
    {"cannot_open", cannot_open},
    {"cannot_create", cannot_create},
    {"cannot_read", cannot_read},
    {"cannot_write", cannot_write},
    {"copy_failed", copy_failed},
    {"premature", premature},
    {"overwritten", overwritten},
    {"too_large", too_large},
    {"bad_layout", bad_layout},
    {"map_not_def", map_not_def},
};

// The row of the table that would pin what a run did: so that a changed
// verdict shows itself as the row it now is.
std::string
row_of(const SweepKind &kind, const std::string &file, int nth, const RunResult &r,
    const std::string &ok_err)
{
	std::string head =
	    std::string("{\"") + kind.name + "\", \"" + file + "\", " + std::to_string(nth) + ", ";
	if (r.status == 0 && r.err == ok_err)
		return head + "ok},";
	if (r.status == 0 && r.err.empty())
		return head + "ok_unsaid},";
	for (const char *where :
	    {"fexist", "safeopen", "safecreate", "grab_addresses", "unpack_open"})
		if (r.err == out_of_memory(where))
			return head + "no_memory(\"" + where + "\")},";
	for (const auto &m : messages)
		for (const char *name :
		    {"m.bsp", "e.def", "m.def", "new.bsp", "m.def~", "new.bsp~", "/dev/null"})
			for (int why : {by_fault, no_reason, EBUSY}) {
				Verdict v = says(m.text, name, why);
				if ((why == by_fault && kind.errnum == 0) || r.status != 1 ||
				    r.err != expected_err(v, kind))
					continue;
				std::string w = why == by_fault ? ""
				    : why == no_reason		? ", no_reason"
								: ", EBUSY";
				return head + "says(" + m.name + ", \"" + name + "\"" + w + ")},";
			}
	return head + "status " + std::to_string(r.status) + " signal " + std::to_string(r.signal) +
	    ": " + r.err + "},";
}

struct SweepCase {
	const char *name;
	const char *prog;	// production build, for the good output
	std::vector<std::string> env;	// of the fault-seam runs
	const char *output;
	std::string ok;				// what a run without faults says
	Points points;				// the table of its fault points
	std::vector<int> closed;		// standard descriptors closed at the start
	std::string (*map)(size_t buf) = fault_map;
	std::string (*def)(size_t buf) = fault_def;
	bool empty_output = false; // the output exists, and is empty
};

// The tables.  A point is the nth call of a kind on one file, counted in
// a run where that call is the one to fail; the rows of a table may come
// in any order.  Groups shared by several cases are kept once.

// The run's last call: the success notice, after the output is complete
// and closed.
const Points notice_lost = {
    {"write", "<stderr>", 1, ok_unsaid},
};

// With standard input and output closed, the null device is opened on
// each before anything else.
const Points null_opens = {
    {"open", "/dev/null", 1, says(cannot_open, "/dev/null")},
    {"open", "/dev/null", 2, says(cannot_open, "/dev/null")},
};

// kxexport, the map: opened, its header read from 0 (a seek to it, one
// back), its length asked, a seek to the text, the text read; any of
// these failing is a read of the map that failed.  The seek back is
// followed by the seek to the text, so its failure does not matter; nor
// does a short read, nor a map whose length says more than the text
// needs; the map is only read.
const Points export_map = {
    {"open", "m.bsp", 1, says(cannot_open, "m.bsp")},
    {"read", "m.bsp", 1, says(cannot_read, "m.bsp")},
    {"read SHORT", "m.bsp", 1, ok},
    {"seek", "m.bsp", 1, says(cannot_read, "m.bsp")},
    {"seek", "m.bsp", 2, ok},
    {"seek", "m.bsp", 3, says(cannot_read, "m.bsp")},
    {"size", "m.bsp", 1, says(cannot_read, "m.bsp")},
    {"close", "m.bsp", 1, ok},
};

// kxexport's def, a file of an earlier run: opened for writing, told
// apart from the map, looked at (its length, another open of the name,
// told to be the same file, its head read, that open closed), told to be
// no standard descriptor's file, renamed m.def~ (over the older one), and a new def created in its place, the
// open of the old one closed.  Whatever fails before the new def is
// made, the def cannot be created (or, for the rename, m.def~).  A head
// read short is read on; a length grown stands for a def that shrank,
// whose head is still there.
const Points export_def_created = {
    {"open", "m.def", 1, says(cannot_create, "m.def")},
    {"stat", "m.def", 1, says(cannot_create, "m.def")},
    {"size", "m.def", 1, says(cannot_create, "m.def")},
    {"size GROW", "m.def", 1, ok},
    {"open", "m.def", 2, says(cannot_create, "m.def")},
    {"stat", "m.def", 2, says(cannot_create, "m.def")},
    {"read", "m.def", 1, says(cannot_create, "m.def")},
    {"read SHORT", "m.def", 1, ok},
    {"close", "m.def", 1, ok},
    {"stat", "m.def", 3, says(cannot_create, "m.def")},
    {"rename", "m.def", 1, says(cannot_create, "m.def~")},
    {"open", "m.def", 3, says(cannot_create, "m.def")},
    {"close", "m.def", 2, ok},
};

// kxexport's memory: the map stream and its buffer, the header block,
// and (from the k-th allocation on) the def stream and its buffer.
Points
export_memory(int k)
{
	return {
	    {"alloc", "<memory>", 1, no_memory("safeopen")},
	    {"alloc", "<memory>", 2, no_memory("safeopen")},
	    {"alloc", "<memory>", 3, no_memory("grab_addresses")},
	    {"alloc", "<memory>", k, no_memory("safecreate")},
	    {"alloc", "<memory>", k + 1, no_memory("safecreate")},
	};
}

// kxexport on fault_map(): the names m.def~ after the def streams' two
// allocations; the text in two reads after the header's, the def in two
// writes, the last at its close.
const Points export_points = export_map + export_def_created + export_memory(4) + notice_lost +
    Points{
	{"read", "m.bsp", 2, says(cannot_read, "m.bsp")},
	{"read", "m.bsp", 3, says(cannot_read, "m.bsp")},
	{"read SHORT", "m.bsp", 2, ok},
	{"read SHORT", "m.bsp", 3, ok},
	{"size GROW", "m.bsp", 1, ok},
	{"alloc", "<memory>", 6, no_memory("safecreate")},
	{"write", "m.def", 1, says(cannot_write, "m.def")},
	{"write", "m.def", 2, says(cannot_write, "m.def")},
	{"close", "m.def", 3, says(cannot_write, "m.def")},
    };

// kxexport on packed_fault_map(): the packed header read after a seek of
// its own, the packed data in three reads; the def, three buffers long,
// in four writes.  The decoding stream takes seven allocations (itself,
// liblzma's own, the stream and its buffer), each failing with
// unpack_open()'s message.
const Points packed_points = export_map + export_def_created + export_memory(11) + notice_lost +
    Points{
	{"seek", "m.bsp", 4, says(cannot_read, "m.bsp")},
	{"read", "m.bsp", 2, says(cannot_read, "m.bsp")},
	{"read", "m.bsp", 3, says(cannot_read, "m.bsp")},
	{"read", "m.bsp", 4, says(cannot_read, "m.bsp")},
	{"read SHORT", "m.bsp", 2, ok},
	{"read SHORT", "m.bsp", 3, ok},
	{"read SHORT", "m.bsp", 4, ok},
	{"size GROW", "m.bsp", 1, ok},
	{"alloc", "<memory>", 4, no_memory("unpack_open")},
	{"alloc", "<memory>", 5, no_memory("unpack_open")},
	{"alloc", "<memory>", 6, no_memory("unpack_open")},
	{"alloc", "<memory>", 7, no_memory("unpack_open")},
	{"alloc", "<memory>", 8, no_memory("unpack_open")},
	{"alloc", "<memory>", 9, no_memory("unpack_open")},
	{"alloc", "<memory>", 10, no_memory("unpack_open")},
	{"write", "m.def", 1, says(cannot_write, "m.def")},
	{"write", "m.def", 2, says(cannot_write, "m.def")},
	{"write", "m.def", 3, says(cannot_write, "m.def")},
	{"write", "m.def", 4, says(cannot_write, "m.def")},
	{"alloc", "<memory>", 13, no_memory("safecreate")},
	{"close", "m.def", 3, says(cannot_write, "m.def")},
    };

// kxexport on small_fault_map(), over an empty def: the whole map in the
// header's read but for the text's second; the def in one write, at its
// close.  An empty def is cut without a look at it, unless its length
// says it holds bytes: then its head, which reads as none, was emptied
// by someone else since, and the def is left alone.  The length grows
// for every later query too, so a grown map's length does the same.
const Points export_small_points = export_map + export_memory(4) + notice_lost +
    Points{
	{"read", "m.bsp", 2, says(cannot_read, "m.bsp")},
	{"read SHORT", "m.bsp", 2, ok},
	{"size GROW", "m.bsp", 1, says(cannot_create, "m.def", EBUSY)},
	{"open", "m.def", 1, says(cannot_create, "m.def")},
	{"stat", "m.def", 1, says(cannot_create, "m.def")},
	{"size", "m.def", 1, says(cannot_create, "m.def")},
	{"size GROW", "m.def", 1, says(cannot_create, "m.def", EBUSY)},
	{"truncate", "m.def", 1, says(cannot_create, "m.def")},
	{"write", "m.def", 1, says(cannot_write, "m.def")},
	{"close", "m.def", 1, says(cannot_write, "m.def")},
    };

// kximport, the def: asked whether it is a FIFO (a failed look takes it
// for none), probed (the probe reads nothing, so its close does not
// matter), opened again, its head and its text read (the head's read
// takes the text's first buffer), closed once read to its end.
Points
import_def(int reads)
{
	Points p = {
	    {"stat", "e.def", 1, ok},
	    {"open", "e.def", 1, says(not_found, "e.def")},
	    {"close", "e.def", 1, ok},
	    {"open", "e.def", 2, says(cannot_open, "e.def")},
	    {"close", "e.def", 2, ok},
	};
	for (int i = 1; i <= reads; i++) {
		p.push_back({"read", "e.def", i, says(cannot_read, "e.def")});
		p.push_back({"read SHORT", "e.def", i, ok});
	}
	return p;
}

// kximport, the old map before the new one is created: opened, its
// header read from 0 (a seek to it, one back, which the next seek makes
// harmless), its length asked, its extension header and entries read,
// each after a seek: a read of the map that failed.  The map is only
// read, and closed at the end.
const Points import_map_planned = {
    {"open", "m.bsp", 1, says(cannot_open, "m.bsp")},
    {"read", "m.bsp", 1, says(cannot_read, "m.bsp")},
    {"read", "m.bsp", 2, says(cannot_read, "m.bsp")},
    {"read", "m.bsp", 3, says(cannot_read, "m.bsp")},
    {"read SHORT", "m.bsp", 1, ok},
    {"read SHORT", "m.bsp", 2, ok},
    {"read SHORT", "m.bsp", 3, ok},
    {"seek", "m.bsp", 1, says(cannot_read, "m.bsp")},
    {"seek", "m.bsp", 2, ok},
    {"seek", "m.bsp", 3, says(cannot_read, "m.bsp")},
    {"seek", "m.bsp", 4, says(cannot_read, "m.bsp")},
    {"size", "m.bsp", 1, says(cannot_read, "m.bsp")},
    {"close", "m.bsp", 1, ok},
};

// kximport's new map, the new map of an earlier run: created as the def
// of kxexport is (told apart from both inputs, looked at, told to be no
// standard descriptor's file, kept as new.bsp~, a new one created), but
// that the older new.bsp~ is looked at and moved aside (to new.bsp~.1,
// once the names new.bsp~ are allocated, after the memory below), and
// the new file's identity taken, so that a failed run can take it back;
// then a seek that tells it can be positioned for its header.  At the
// end, once the new map is closed, the older new.bsp~ is removed, which
// may fail.
const Points import_new_created = {
    {"open", "new.bsp", 1, says(cannot_create, "new.bsp")},
    {"stat", "new.bsp", 1, says(cannot_create, "new.bsp")},
    {"stat", "new.bsp", 2, says(cannot_create, "new.bsp")},
    {"size", "new.bsp", 1, says(cannot_create, "new.bsp")},
    {"size GROW", "new.bsp", 1, ok},
    {"open", "new.bsp", 2, says(cannot_create, "new.bsp")},
    {"stat", "new.bsp", 3, says(cannot_create, "new.bsp")},
    {"read", "new.bsp", 1, says(cannot_create, "new.bsp")},
    {"read SHORT", "new.bsp", 1, ok},
    {"close", "new.bsp", 1, ok},
    {"alloc", "<memory>", 11, no_memory("safecreate")},
    {"stat", "new.bsp~", 1, says(cannot_create, "new.bsp~")},
    {"rename", "new.bsp~", 1, says(cannot_create, "new.bsp~")},
    {"rename", "new.bsp", 1, says(cannot_create, "new.bsp~")},
    {"open", "new.bsp", 3, says(cannot_create, "new.bsp")},
    {"close", "new.bsp", 2, ok},
    {"stat", "new.bsp", 4, says(cannot_create, "new.bsp")},
    {"stat", "new.bsp", 5, says(cannot_create, "new.bsp")},
    {"seek", "new.bsp", 1, says(cannot_create, "new.bsp")},
    {"remove", "new.bsp~.1", 1, ok},
};

// kximport's memory up to the copies: the def's probe, the old map's
// stream, the header block, the def's text stream (its raw buffer too),
// the new map's stream.
const Points import_memory = {
    {"alloc", "<memory>", 1, no_memory("fexist")},
    {"alloc", "<memory>", 2, no_memory("fexist")},
    {"alloc", "<memory>", 3, no_memory("safeopen")},
    {"alloc", "<memory>", 4, no_memory("safeopen")},
    {"alloc", "<memory>", 5, no_memory("grab_addresses")},
    {"alloc", "<memory>", 6, no_memory("safeopen")},
    {"alloc", "<memory>", 7, no_memory("safeopen")},
    {"alloc", "<memory>", 8, no_memory("safeopen")},
    {"alloc", "<memory>", 9, no_memory("safecreate")},
    {"alloc", "<memory>", 10, no_memory("safecreate")},
};

// kximport on fault_map(): the head's seek to 0 and the tail's seek fail
// the copy of the old map.  Each copy asks the old map's length, whose
// failure leaves the 512-byte loop to copy; a length grown there does
// not matter, for the copy's length is the one the planning asked; one
// grown from the planning on is a map that shrank since it was planned,
// whose tail copy meets its end early: a copy error with no reason,
// since no call failed.  The header is written last, after a seek to 0
// and one back, and the new map's close writes its last bytes: any of
// these failing is a failed write.
const Points import_points = import_def(3) + import_map_planned + import_new_created +
    import_memory + notice_lost +
    Points{
	{"seek", "m.bsp", 5, says(copy_failed, "m.bsp")},
	{"seek", "m.bsp", 6, says(copy_failed, "m.bsp")},
	{"size", "m.bsp", 2, ok},
	{"size", "m.bsp", 3, ok},
	{"size", "m.bsp", 4, ok},
	{"size GROW", "m.bsp", 1, says(copy_failed, "m.bsp", no_reason)},
	{"size GROW", "m.bsp", 2, ok},
	{"size GROW", "m.bsp", 3, ok},
	{"size GROW", "m.bsp", 4, ok},
	{"seek", "new.bsp", 2, says(cannot_write, "new.bsp")},
	{"seek", "new.bsp", 3, says(cannot_write, "new.bsp")},
	{"close", "new.bsp", 3, says(cannot_write, "new.bsp")},
    };

// The copies of fault_map() where the kernel copies the head (from 4 to
// 4, after the zeros that stand for the header): the zeros drained, the
// transfer buffer up to the kernel alignment, the kernel's copy; the
// text goes out in the new map's next write; the tail, at another place
// in a page, in the transfer buffer's read and write, the extension
// entries through the stream buffers, then the header and the close.  A failed read or write in a copy is a copy error naming that
// file; a short read is read on.  A failed kernel copy goes on through a
// buffer, whose calls do not fail; without the transfer buffer a copy
// goes through the stream buffers.
const Points kernel_copies = {
    {"copy", "m.bsp", 1, ok},
    {"read", "m.bsp", 4, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 5, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 6, says(copy_failed, "m.bsp")},
    {"read SHORT", "m.bsp", 4, ok},
    {"read SHORT", "m.bsp", 5, ok},
    {"read SHORT", "m.bsp", 6, ok},
    {"write", "new.bsp", 1, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 2, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 3, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 4, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 5, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 6, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 7, says(cannot_write, "new.bsp")},
    {"alloc", "<memory>", 12, ok},
    {"alloc", "<memory>", 13, ok},
};

// The same where no kernel copy is had: the head too goes through a
// transfer buffer, up to the kernel alignment and then the rest, in
// reads and writes before the text's.
const Points buffered_copies = {
    {"read", "m.bsp", 4, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 5, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 6, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 7, says(copy_failed, "m.bsp")},
    {"read SHORT", "m.bsp", 4, ok},
    {"read SHORT", "m.bsp", 5, ok},
    {"read SHORT", "m.bsp", 6, ok},
    {"read SHORT", "m.bsp", 7, ok},
    {"write", "new.bsp", 1, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 2, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 3, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 4, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 5, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 6, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 7, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 8, says(cannot_write, "new.bsp")},
    {"alloc", "<memory>", 12, ok},
    {"alloc", "<memory>", 13, ok},
    {"alloc", "<memory>", 14, ok},
};

// A build without the kernel copy still asks it, once a copy: a call
// that refuses, and whose failure does not matter.
Points
kernel_asked(int copies)
{
	Points p;
	for (int i = 1; i <= copies; i++)
		p.push_back({"copy", "m.bsp", i, ok});
	return p;
}

// kximport on vbsp_fault_map(): the game data directory lies in the
// head, which goes in one copy, as does the tail (one length query less
// than fault_map()'s three pieces).  Once the tail is written, the
// directory is written again, moved: a seek of the old map and of the
// new to it, its entries read and written, a seek back to the end; any
// of these failing is a copy error.  The header's two seeks come after.
const Points vbsp_points = import_def(3) + import_map_planned + import_new_created + import_memory +
    notice_lost +
    Points{
	{"seek", "m.bsp", 5, says(copy_failed, "m.bsp")},
	{"seek", "m.bsp", 6, says(copy_failed, "m.bsp")},
	{"seek", "m.bsp", 7, says(copy_failed, "m.bsp")},
	{"size", "m.bsp", 2, ok},
	{"size", "m.bsp", 3, ok},
	{"size GROW", "m.bsp", 1, says(copy_failed, "m.bsp", no_reason)},
	{"size GROW", "m.bsp", 2, ok},
	{"size GROW", "m.bsp", 3, ok},
	{"seek", "new.bsp", 2, says(copy_failed, "new.bsp")},
	{"seek", "new.bsp", 3, says(copy_failed, "new.bsp")},
	{"seek", "new.bsp", 4, says(cannot_write, "new.bsp")},
	{"seek", "new.bsp", 5, says(cannot_write, "new.bsp")},
	{"close", "new.bsp", 3, says(cannot_write, "new.bsp")},
    };

// Its copies: as fault_map()'s, but the sixth write is the directory
// written again, drained by the seek back to the end: a copy error.
const Points vbsp_kernel_copies = {
    {"copy", "m.bsp", 1, ok},
    {"read", "m.bsp", 4, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 5, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 6, says(copy_failed, "m.bsp")},
    {"read SHORT", "m.bsp", 4, ok},
    {"read SHORT", "m.bsp", 5, ok},
    {"read SHORT", "m.bsp", 6, ok},
    {"write", "new.bsp", 1, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 2, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 3, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 4, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 5, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 6, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 7, says(cannot_write, "new.bsp")},
    {"alloc", "<memory>", 12, ok},
    {"alloc", "<memory>", 13, ok},
};

const Points vbsp_buffered_copies = {
    {"read", "m.bsp", 4, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 5, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 6, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 7, says(copy_failed, "m.bsp")},
    {"read SHORT", "m.bsp", 4, ok},
    {"read SHORT", "m.bsp", 5, ok},
    {"read SHORT", "m.bsp", 6, ok},
    {"read SHORT", "m.bsp", 7, ok},
    {"write", "new.bsp", 1, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 2, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 3, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 4, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 5, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 6, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 7, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 8, says(cannot_write, "new.bsp")},
    {"alloc", "<memory>", 12, ok},
    {"alloc", "<memory>", 13, ok},
    {"alloc", "<memory>", 14, ok},
};

// kximport on aligned_fault_map() and aligned_fault_def(): the map's
// last 8 bytes are read for an extension header, and are none.  The
// tail stays where it was, and its copy is the last read of the map: a
// failed read in the stretch up to the kernel alignment (the 3rd read,
// through the transfer buffer) is a copy error, never a success with a
// stretch left out; a map grown from the planning on ends before the
// kernel's copy does.
const Points aligned_points = import_def(3) + import_new_created + import_memory + notice_lost +
    Points{
	{"open", "m.bsp", 1, says(cannot_open, "m.bsp")},
	{"read", "m.bsp", 1, says(cannot_read, "m.bsp")},
	{"read", "m.bsp", 2, says(cannot_read, "m.bsp")},
	{"read SHORT", "m.bsp", 1, ok},
	{"read SHORT", "m.bsp", 2, ok},
	{"seek", "m.bsp", 1, says(cannot_read, "m.bsp")},
	{"seek", "m.bsp", 2, ok},
	{"seek", "m.bsp", 3, says(cannot_read, "m.bsp")},
	{"seek", "m.bsp", 4, says(copy_failed, "m.bsp")},
	{"seek", "m.bsp", 5, says(copy_failed, "m.bsp")},
	{"size", "m.bsp", 1, says(cannot_read, "m.bsp")},
	{"size", "m.bsp", 2, ok},
	{"size", "m.bsp", 3, ok},
	{"size GROW", "m.bsp", 1, says(copy_failed, "m.bsp", no_reason)},
	{"size GROW", "m.bsp", 2, ok},
	{"size GROW", "m.bsp", 3, ok},
	{"close", "m.bsp", 1, ok},
	{"seek", "new.bsp", 2, says(cannot_write, "new.bsp")},
	{"seek", "new.bsp", 3, says(cannot_write, "new.bsp")},
	{"close", "new.bsp", 3, says(cannot_write, "new.bsp")},
    };

// Its copies with the kernel's: the head in the kernel, the text; the
// new map drained before the tail's copy, the stretch up to the kernel
// alignment, the kernel copy of the rest; the header and the close.
const Points aligned_kernel_copies = {
    {"copy", "m.bsp", 1, ok},
    {"copy", "m.bsp", 2, ok},
    {"read", "m.bsp", 3, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 4, says(copy_failed, "m.bsp")},
    {"read SHORT", "m.bsp", 3, ok},
    {"read SHORT", "m.bsp", 4, ok},
    {"write", "new.bsp", 1, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 2, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 3, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 4, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 5, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 6, says(cannot_write, "new.bsp")},
    {"alloc", "<memory>", 12, ok},
    {"alloc", "<memory>", 13, ok},
};

// Without the kernel copy: the head through a transfer buffer up to the
// kernel alignment and one for the rest, the tail's lead through one,
// the rest of the tail through another.
const Points aligned_buffered_copies = {
    {"read", "m.bsp", 3, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 4, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 5, says(copy_failed, "m.bsp")},
    {"read", "m.bsp", 6, says(copy_failed, "m.bsp")},
    {"read SHORT", "m.bsp", 3, ok},
    {"read SHORT", "m.bsp", 4, ok},
    {"read SHORT", "m.bsp", 5, ok},
    {"read SHORT", "m.bsp", 6, ok},
    {"write", "new.bsp", 1, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 2, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 3, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 4, says(cannot_write, "new.bsp")},
    {"write", "new.bsp", 5, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 6, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 7, says(copy_failed, "new.bsp")},
    {"write", "new.bsp", 8, says(cannot_write, "new.bsp")},
    {"alloc", "<memory>", 12, ok},
    {"alloc", "<memory>", 13, ok},
    {"alloc", "<memory>", 14, ok},
    {"alloc", "<memory>", 15, ok},
};

// kximport on small_fault_map() and its def, over an empty new map: the
// map has no extension data, and its header's read takes it whole; the
// head's and the tail's copies each seek and read it again, through the
// stream buffers (a failed read there must end the copy, not wait for
// more).  A map that grew from the planning on has room, by its length,
// for the extension header after its last lump, which cannot be read:
// the map ended early.  The empty new map is cut without a look at it,
// unless its length says it holds bytes (it was emptied since): then it
// is left alone.  The new map, within one buffer, is written at the
// header's seek and at the close.
const Points import_small_points = import_def(2) + import_memory + notice_lost +
    Points{
	{"open", "m.bsp", 1, says(cannot_open, "m.bsp")},
	{"read", "m.bsp", 1, says(cannot_read, "m.bsp")},
	{"read", "m.bsp", 2, says(copy_failed, "m.bsp")},
	{"read", "m.bsp", 3, says(copy_failed, "m.bsp")},
	{"read SHORT", "m.bsp", 1, ok},
	{"read SHORT", "m.bsp", 2, ok},
	{"read SHORT", "m.bsp", 3, ok},
	{"seek", "m.bsp", 1, says(cannot_read, "m.bsp")},
	{"seek", "m.bsp", 2, ok},
	{"seek", "m.bsp", 3, says(copy_failed, "m.bsp")},
	{"seek", "m.bsp", 4, says(copy_failed, "m.bsp")},
	{"size", "m.bsp", 1, says(cannot_read, "m.bsp")},
	{"size", "m.bsp", 2, ok},
	{"size", "m.bsp", 3, ok},
	{"size GROW", "m.bsp", 1, says(premature, "m.bsp", no_reason)},
	{"size GROW", "m.bsp", 2, ok},
	{"size GROW", "m.bsp", 3, ok},
	{"close", "m.bsp", 1, ok},
	{"open", "new.bsp", 1, says(cannot_create, "new.bsp")},
	{"stat", "new.bsp", 1, says(cannot_create, "new.bsp")},
	{"stat", "new.bsp", 2, says(cannot_create, "new.bsp")},
	{"size", "new.bsp", 1, says(cannot_create, "new.bsp")},
	{"size GROW", "new.bsp", 1, says(cannot_create, "new.bsp", EBUSY)},
	{"truncate", "new.bsp", 1, says(cannot_create, "new.bsp")},
	{"stat", "new.bsp", 3, says(cannot_create, "new.bsp")},
	{"seek", "new.bsp", 1, says(cannot_create, "new.bsp")},
	{"seek", "new.bsp", 2, says(cannot_write, "new.bsp")},
	{"seek", "new.bsp", 3, says(cannot_write, "new.bsp")},
	{"write", "new.bsp", 1, says(cannot_write, "new.bsp")},
	{"write", "new.bsp", 2, says(cannot_write, "new.bsp")},
	{"close", "new.bsp", 1, says(cannot_write, "new.bsp")},
    };

Points
either(bool kernel, const Points &with_kernel, const Points &without)
{
	return kernel ? with_kernel : without;
}

const bool kernel = sys_has_copy();

const SweepCase sweep_cases[] = {
    {"Kxexport", "kxexport", {}, "m.def", export_ok, export_points, {}},
    {"Kximport", "kximport", {}, "new.bsp", import_ok,
	import_points + either(kernel, kernel_copies, buffered_copies + kernel_asked(1)), {}},
    // Every kernel copy refused, as a system without one does: both
    // copies through buffers, whose reads and writes fail in turn.
    {"KximportBuffered", "kximport", {"KX_FAULT_NOCOPY=1"}, "new.bsp", import_ok,
	import_points + buffered_copies, {}},
    {"KxexportClosedStd", "kxexport", {}, "m.def", export_ok, export_points + null_opens, {0, 1}},
    {"KximportClosedStd", "kximport", {}, "new.bsp", import_ok,
	import_points + either(kernel, kernel_copies, buffered_copies + kernel_asked(1)) + null_opens,
	{0, 1}},
    {"KximportVbsp", "kximport", {}, "new.bsp", import_ok,
	vbsp_points + either(kernel, vbsp_kernel_copies, vbsp_buffered_copies + kernel_asked(1)),
	{}, vbsp_fault_map},
    {"KxexportPacked", "kxexport", {}, "m.def", export_ok, packed_points, {}, packed_fault_map},
    {"KxexportSmall", "kxexport", {}, "m.def", export_ok, export_small_points, {}, small_fault_map,
	small_fault_def, true},
    {"KximportSmall", "kximport", {}, "new.bsp", import_ok, import_small_points, {},
	small_fault_map, small_fault_def, true},
    {"KximportAligned", "kximport", {}, "new.bsp", import_ok,
	aligned_points +
	    either(kernel, aligned_kernel_copies, aligned_buffered_copies + kernel_asked(2)),
	{}, aligned_fault_map, aligned_fault_def},
};

void
PrintTo(const SweepCase &c, std::ostream *os)
{
	*os << c.name;
}

class Sweep : public ProgramFaults, public ::testing::WithParamInterface<SweepCase> {};

// Fails, or bends, every call of every kind in turn, until the run no
// longer reaches the next one.  Every run leaves the inputs as they
// were, ends within its time limit (a copy that meets the end of a file
// must not wait for more), and does what the case's table says of that
// point: a failure with its message and reason line, or success with
// exactly the output of a run without faults.  Every point of the table
// is met.
TEST_P(Sweep, EveryFailedCallIsReportedOrHarmless)
{
	const SweepCase &c = GetParam();
	map = c.map(buf);
	def = c.def(buf);
	if (c.empty_output)
		old_def = old_new = "";
	std::string good = good_output(c.prog, c.output);
	std::string faults = std::string(c.prog) + "_faults";
	std::map<std::string, const Point *> table;
	for (const Point &p : c.points) {
		std::string key = std::string(p.kind) + " " + p.file + " #" + std::to_string(p.nth);
		EXPECT_TRUE(table.emplace(key, &p).second) << key << " is in the table twice";
	}
	std::set<std::string> met;
	std::string counts, unlisted;
	long total = 0;
	for (const SweepKind &kind : sweep_kinds) {
		std::map<std::string, int> per_file;
		long k = 1;
		for (;; k++) {
			ASSERT_LT(k, 1000) << "the calls never end";
			std::string hit;
			RunSetup setup;
			setup.closed = c.closed;
			setup.time_limit = 20;
			RunResult r = run_fault(faults, kind.call, k, &hit, setup, c.env, kind.err);
			if (hit.empty()) {
				EXPECT_EQ(r.status, 0) << "a run that meets no fault succeeds";
				EXPECT_EQ(r.err, c.ok);
				EXPECT_TRUE(same_bytes(get(c.output), good));
				break;
			}
			int nth = ++per_file[hit];
			std::string key =
			    std::string(kind.name) + " " + hit + " #" + std::to_string(nth);
			auto row = table.find(key);
			if (row == table.end()) {
				unlisted += "\n\t" + row_of(kind, hit, nth, r, c.ok);
				continue;
			}
			met.insert(key);
			const Verdict &v = row->second->verdict;
			std::string now = row_of(kind, hit, nth, r, c.ok);
			if (v.what == Verdict::succeeds || v.what == Verdict::succeeds_unsaid) {
				EXPECT_EQ(r.status, 0) << key << " now: " << now;
				EXPECT_EQ(r.err, v.what == Verdict::succeeds ? c.ok : "") << key;
				EXPECT_TRUE(same_bytes(get(c.output), good)) << key;
			} else {
				EXPECT_EQ(r.status, 1) << key << " now: " << now;
				EXPECT_EQ(r.err, expected_err(v, kind)) << key << " now: " << now;
			}
		}
		counts += " " + std::string(kind.name) + " " + std::to_string(k - 1);
		total += k - 1;
	}
	if (!unlisted.empty())
		ADD_FAILURE() << "fault points that the table does not have:" << unlisted;
	for (const auto &row : table)
		EXPECT_TRUE(met.count(row.first)) << row.first << " is never met";
	std::cout << c.name << ": " << total << " fault points:" << counts << "\n";
	RecordProperty("fault_points", static_cast<int>(total));
}

// A kernel copy refused at any call, as by a file system that cannot
// copy, or failing: the copy goes on through the buffers and the new map
// is the same.
TEST_F(ProgramFaults, RefusedKernelCopyFallsBackToTheBuffers)
{
	std::string good = good_output("kximport", "new.bsp");
	for (const char *err : {"EXDEV", "EIO"}) {
		long k = 1;
		for (;; k++) {
			std::string hit;
			RunResult r = run_fault("kximport_faults", call_copy, k, &hit, {}, {}, err);
			if (hit.empty())
				break;
			EXPECT_EQ(hit, "m.bsp");
			EXPECT_EQ(r.status, 0) << err << " at copy " << k << ": " << r.err;
			EXPECT_TRUE(same_bytes(get("new.bsp"), good)) << err << " at copy " << k;
		}
		std::cout << "kernel copies failed in turn with " << err << ": " << k - 1 << "\n";
	}
}

// The plain paths copy through the stream buffers alone: the kernel
// copy that the fast paths ask for is never asked, and the new map is
// the fast paths' one.
TEST_F(ProgramFaults, PlainPathsAskNoKernelCopy)
{
	if (!sys_has_copy())
		GTEST_SKIP() << "no kernel copy in this build";
	std::string good = good_output("kximport", "new.bsp");
	std::string hit;
	RunResult fast = run_fault("kximport_faults", call_copy, 1, &hit);
	EXPECT_EQ(hit, "m.bsp") << "the fast paths ask the kernel";
	EXPECT_EQ(fast.status, 0) << fast.err;
	RunResult plain = run_fault("kximport_faults", call_copy, 1, &hit, {},
	    {"KX_MAX_TIER=plain"});
	EXPECT_EQ(hit, "");
	EXPECT_EQ(plain.status, 0) << plain.err;
	EXPECT_TRUE(same_bytes(get("new.bsp"), good));
}

INSTANTIATE_TEST_SUITE_P(ProgramFaults, Sweep, ::testing::ValuesIn(sweep_cases),
    [](const auto &info) { return info.param.name; });

} // namespace
