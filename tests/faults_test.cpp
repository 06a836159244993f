// Injected OS-call failures.  In process: the stream layer and the
// library on the fault seam.  On files: the fault-seam builds of both
// programs, failing each call of each kind in turn.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "bspmap.h"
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
	EXPECT_NE(stream_close(out), 0);
	EXPECT_EQ(sys_error(), ENOSPC) << "the write's error, not the close's";
	stream_close(in);

	sys_fault_arm(call_open, 1, EACCES);
	EXPECT_EQ(stream_open(path("in").c_str(), "rb"), nullptr);
	EXPECT_EQ(sys_error(), EACCES) << "kept over the clean-up";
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
	size_t clash;
	sys_fault_arm(call_open, 1, EIO);
	EXPECT_EQ(stream_create(path("in").c_str(), "wb", &in, 1, &clash), nullptr);
	EXPECT_EQ(clash, 0u);
	sys_fault_arm(call_open, 1, EIO);
	EXPECT_EQ(stream_create(path("other").c_str(), "wb", &in, 1, &clash), nullptr);
	EXPECT_EQ(clash, 1u) << "a file that is no input";
	EXPECT_EQ(get("in"), "keep me");
	stream_close(in);
}

// A file to be written over is looked at first, through another open of
// its name: a read of its head that moves less than asked is read on,
// so that a map is still told for one and kept.
TEST_F(FaultTest, ShortReadOfTheOutputsHeadStillKeepsAMap)
{
	put("map", earlier_map);
	size_t clash;
	sys_fault_arm(call_read, 1, fault_short);
	EXPECT_EQ(stream_create(path("map").c_str(), "wb", nullptr, 0, &clash, looks_like_map),
	    nullptr);
	EXPECT_EQ(sys_fault_hit(), path("map")) << "the head was read";
	EXPECT_EQ(clash, stream_kept);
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
// entries are read, and moved, a few at a time.
std::string
fault_map(size_t buf)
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
	std::vector<BspxEntry> entries;
	int32_t data = static_cast<int32_t>(map.size()) + 8 + 32 * 40;
	for (int i = 0; i < 40; i++)
		entries.push_back({"X" + std::to_string(i), data + 8 * i, 8});
	map += bspx_block(entries);
	for (int i = 0; i < 40 * 8; i++)
		map += static_cast<char>(i * 29 + 3);
	return map;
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
		buf = probe->cap;
		stream_close(probe);
		map = fault_map(buf);
		def = fault_def(buf);
	}

	void lay_out()
	{
		put("m.bsp", map);
		put("e.def", def);
		put("m.def", stale);
		put("new.bsp", earlier_map);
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
		RunResult r = run(prog, args_of(prog), all, setup);
		std::string line = read_file(log);
		std::remove(log.c_str());
		size_t name = line.find(' ', line.find(' ') + 1);
		*hit = name == std::string::npos ? "" : line.substr(name + 1, line.size() - name - 2);
		EXPECT_TRUE(same_bytes(get("m.bsp"), map)) << "the map is only read";
		EXPECT_TRUE(same_bytes(get("e.def"), def)) << "the def file is only read";
		EXPECT_EQ(r.out, "");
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
	EXPECT_EQ(get("new.bsp"), "") << "nothing copied from elsewhere";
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
	EXPECT_EQ(get("new.bsp"), "") << "cut, and nothing written";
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
};

void
PrintTo(const SwapCase &c, std::ostream *os)
{
	*os << c.name;
}

class Swap : public ProgramFaults, public ::testing::WithParamInterface<SwapCase> {};

// The output's name is made another name of an input just before it is
// opened, after every test a program makes of the names: the opened
// file itself is told apart, and left as it was.
TEST_P(Swap, InputSwappedInBeforeTheOpenIsRefused)
{
	if (!native_run())
		GTEST_SKIP() << "links made on this host are no links to programs run through a runner";
	const SwapCase &c = GetParam();
	lay_out();
	std::string plan = std::string("KX_FAULT_SWAP=") + c.how + " " + c.output + " " + c.target;
	RunResult r = run(c.prog, args_of(c.prog), {plan});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(overwritten, c.target));
	EXPECT_TRUE(same_bytes(get("m.bsp"), map));
	EXPECT_TRUE(same_bytes(get("e.def"), def));
	EXPECT_TRUE(same_bytes(get(c.output), get(c.target))) << "the swap took place";
}

INSTANTIATE_TEST_SUITE_P(ProgramFaults, Swap, ::testing::Values(
    SwapCase{"ExportDefLinkedToTheMap", "kxexport_faults", "link", "m.def", "m.bsp"},
    SwapCase{"ExportDefSymlinkedToTheMap", "kxexport_faults", "symlink", "m.def", "m.bsp"},
    SwapCase{"ImportNewLinkedToTheOldMap", "kximport_faults", "link", "new.bsp", "m.bsp"},
    SwapCase{"ImportNewSymlinkedToTheOldMap", "kximport_faults", "symlink", "new.bsp", "m.bsp"},
    SwapCase{"ImportNewLinkedToTheDef", "kximport_faults", "link", "new.bsp", "e.def"},
    SwapCase{"ImportNewSymlinkedToTheDef", "kximport_faults", "symlink", "new.bsp", "e.def"}),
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

// A fault point whose failure may leave the run a success: the output
// is then exactly what it would have been.
struct Harmless {
	SysCall call;
	const char *file;
	int nth;		// which call of that kind on that file
	const char *why;
};

struct SweepCase {
	const char *name;
	const char *prog;	// production build, for the good output
	std::vector<std::string> env;	// of the fault-seam runs
	const char *output;
	std::string ok;
	// What a run with a failed call may print, before the reason line
	// that gives the call's error; and one with a failed allocation.
	std::vector<std::string> failures, out_of_memory;
	std::vector<Harmless> harmless;
	std::vector<int> closed;		// standard descriptors closed at the start
	bool vbsp = false;			// on vbsp_fault_map()
	bool packed = false;			// on packed_fault_map()
};

const char *const why_notice = "the output is complete and closed; only the success notice is lost";
const char *const why_length = "without the old map's length the copy goes by the 512-byte loop alone";

std::string
out_of_memory(const char *where)
{
	return crlf(std::string("\nFatal error: Out of memory at ") + where + "()\n");
}

const std::vector<std::string> export_failures = {
	file_msg(cannot_open, "m.bsp"), file_msg(cannot_create, "m.def"),
	file_msg(cannot_read, "m.bsp"), file_msg(cannot_write, "m.def"),
	file_msg(cannot_open, "/dev/null")};

const std::vector<std::string> export_out_of_memory = {
	out_of_memory("safeopen"), out_of_memory("safecreate"), out_of_memory("grab_addresses")};

// A packed entity lump: the decoder's memory too.
std::vector<std::string>
packed_out_of_memory()
{
	std::vector<std::string> m = export_out_of_memory;
	m.push_back(out_of_memory("unpack_open"));
	return m;
}

const std::vector<Harmless> export_harmless = {
	{call_seek, "m.bsp", 2, "the seek back after the header is followed by the seek to the entity lump"},
	{call_close, "m.def", 1, "the def's first bytes are only read, to tell it from a map"},
	{call_close, "m.bsp", 1, "the map is only read, and its text has been read"},
	{call_write, "<stderr>", 1, why_notice}};

const std::vector<std::string> import_failures = {
	file_msg(not_found, "e.def"), file_msg(cannot_open, "m.bsp"),
	file_msg(cannot_read, "m.bsp"), file_msg(cannot_create, "new.bsp"),
	file_msg(copy_failed, "m.bsp"), file_msg(copy_failed, "new.bsp"),
	file_msg(cannot_open, "e.def"), file_msg(cannot_read, "e.def"),
	file_msg(cannot_write, "new.bsp"), file_msg(cannot_open, "/dev/null")};

const std::vector<std::string> import_out_of_memory = {
	out_of_memory("fexist"), out_of_memory("safeopen"), out_of_memory("safecreate"),
	out_of_memory("grab_addresses")};

const std::vector<Harmless> import_harmless = {
	{call_seek, "m.bsp", 2, "the seek back after the header is followed by the planning's own"},
	{call_close, "e.def", 1, "the probe of the def file reads nothing"},
	{call_close, "new.bsp", 1, "the new map's first bytes are only read, to tell whether it holds a map"},
	{call_size, "m.bsp", 2, why_length},
	{call_size, "m.bsp", 3, why_length},
	{call_size, "m.bsp", 4, why_length},
	{call_close, "e.def", 2, "the def file is only read, and has been read to its end"},
	{call_close, "m.bsp", 1, "the old map is only read, and has been read to its end"},
	{call_write, "<stderr>", 1, why_notice}};

// The import's harmless points, and the allocations of the transfer
// buffers of its copies that bypass the stream buffers (the last
// allocations of the run, from the k-th on): the tail's, and the head's
// too where the kernel does not copy it.  Where the kernel is asked to
// copy the head (a build without the copy refuses it), its failure too:
// the copy goes on through a buffer.
std::vector<Harmless>
import_harmless_with(int k, bool kernel_head, bool kernel_asked)
{
	int transfers = kernel_head ? 1 : 2;
	std::vector<Harmless> h = import_harmless;
	for (int i = 0; i < transfers; i++)
		h.push_back({call_alloc, "<memory>", k + i,
		    "without its transfer buffer a copy goes through the stream buffers"});
	if (kernel_asked)
		h.push_back({call_copy, "m.bsp", 1,
		    "a failed kernel copy goes on through a buffer, whose calls do not fail"});
	return h;
}

// The harmless points of a "VBSP" map: its tail goes in one copy, not in
// three around extension entries, so one length query less.
std::vector<Harmless>
vbsp_harmless()
{
	std::vector<Harmless> h = import_harmless_with(11, sys_has_copy(), true);
	h.erase(std::remove_if(h.begin(), h.end(), [](const Harmless &p) {
		return p.call == call_size && p.nth == 4;
	}), h.end());
	return h;
}

// With standard input and output closed, the null device is opened on
// each, and those opens are fault points too.
const SweepCase sweep_cases[] = {
    {"Kxexport", "kxexport", {}, "m.def", export_ok, export_failures, export_out_of_memory,
	export_harmless, {}},
    {"Kximport", "kximport", {}, "new.bsp", import_ok, import_failures, import_out_of_memory,
	import_harmless_with(11, sys_has_copy(), true), {}},
    // The same where the system has no kernel copy: the buffered copy's
    // reads and writes fail in turn.
    {"KximportBuffered", "kximport", {"KX_FAULT_NOCOPY=1"}, "new.bsp", import_ok, import_failures,
	import_out_of_memory, import_harmless_with(11, false, false), {}},
    {"KxexportClosedStd", "kxexport", {}, "m.def", export_ok, export_failures, export_out_of_memory,
	export_harmless, {0, 1}},
    {"KximportClosedStd", "kximport", {}, "new.bsp", import_ok, import_failures,
	import_out_of_memory, import_harmless_with(11, sys_has_copy(), true), {0, 1}},
    // A map whose game data directory is written again after the tail.
    {"KximportVbsp", "kximport", {}, "new.bsp", import_ok, import_failures, import_out_of_memory,
	vbsp_harmless(), {}, true},
    // A map whose entity text is unpacked as it is exported.
    {"KxexportPacked", "kxexport", {}, "m.def", export_ok, export_failures, packed_out_of_memory(),
	export_harmless, {}, false, true},
};

void
PrintTo(const SweepCase &c, std::ostream *os)
{
	*os << c.name;
}

class Sweep : public ProgramFaults, public ::testing::WithParamInterface<SweepCase> {};

// Fails every call of every kind in turn, until the run no longer
// reaches the next one.  Every run leaves the inputs as they were; a
// failed run prints one of the program's failure messages and status 1,
// followed by the reason line of the error injected (out of memory has
// none); a run may succeed only at a harmless point and then with the
// output a run without faults gives.
TEST_P(Sweep, EveryFailedCallIsReportedOrHarmless)
{
	const SweepCase &c = GetParam();
	if (c.vbsp)
		map = vbsp_fault_map(buf);
	if (c.packed)
		map = packed_fault_map(buf);
	std::string good = good_output(c.prog, c.output);
	std::string faults = std::string(c.prog) + "_faults";
	std::set<std::string> succeeded, expected;
	std::string counts;
	long total = 0;
	for (const Harmless &h : c.harmless)
		expected.insert(std::string(sys_call_name(h.call)) + " " + h.file + " #" +
		    std::to_string(h.nth));
	for (int i = 0; i < n_sys_calls; i++) {
		SysCall call = static_cast<SysCall>(i);
		std::map<std::string, int> per_file;
		long k = 1;
		for (;; k++) {
			ASSERT_LT(k, 1000) << "the calls never end";
			std::string hit;
			RunSetup setup;
			setup.closed = c.closed;
			RunResult r = run_fault(faults, call, k, &hit, setup, c.env);
			if (hit.empty()) {
				EXPECT_EQ(r.status, 0) << "a run that meets no fault succeeds";
				EXPECT_EQ(r.err, c.ok);
				EXPECT_TRUE(same_bytes(get(c.output), good));
				break;
			}
			std::string point = std::string(sys_call_name(call)) + " " + hit + " #" +
			    std::to_string(++per_file[hit]);
			if (r.status == 0) {
				succeeded.insert(point);
				EXPECT_TRUE(expected.count(point)) << point << " failed unreported";
				EXPECT_TRUE(same_bytes(get(c.output), good)) << point;
				EXPECT_EQ(r.err, hit == "<stderr>" ? "" : c.ok) << point;
			} else {
				EXPECT_EQ(r.status, 1) << point;
				std::vector<std::string> may = c.out_of_memory;
				if (call != call_alloc) {
					may.clear();
					for (const std::string &m : c.failures)
						may.push_back(m + reason(fault_error(call).err));
				}
				EXPECT_NE(std::find(may.begin(), may.end(), r.err), may.end())
				    << point << " printed " << r.err;
			}
		}
		counts += " " + std::string(sys_call_name(call)) + " " + std::to_string(k - 1);
		total += k - 1;
	}
	EXPECT_EQ(succeeded, expected) << "every harmless point is met, and succeeds";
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
	    {"KX_PLAIN_PATHS=1"});
	EXPECT_EQ(hit, "");
	EXPECT_EQ(plain.status, 0) << plain.err;
	EXPECT_TRUE(same_bytes(get("new.bsp"), good));
}

INSTANTIATE_TEST_SUITE_P(ProgramFaults, Sweep, ::testing::ValuesIn(sweep_cases),
    [](const auto &info) { return info.param.name; });

} // namespace
