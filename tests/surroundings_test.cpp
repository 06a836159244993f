// Both programs in hostile surroundings: closed standard descriptors,
// pipes whose reader has gone, a file size limit, a def that never ends,
// little memory.  No run may end by a signal, and the inputs stay as
// they were.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e.h"

namespace {

// An entity text of about n bytes.
std::string
long_text(size_t n)
{
	std::string text;
	for (int i = 0; text.size() < n; i++)
		text += "{\n\"kind\" \"lamp\"\n\"tag\" \"t" + std::to_string(i) + "\"\n}\n";
	return text;
}

// Map and def for runs of both programs: m.bsp, m.def (exported from
// it), e.def (an edited def) and new.bsp.
class SurroundingsTest : public ScratchTest {
protected:
	void lay_out(const std::string &map_bytes)
	{
		map = map_bytes;
		put("m.bsp", map);
		ASSERT_EQ(run("kxexport", {"m.bsp", "e.def"}).status, 0);
		def = get("e.def");
		ASSERT_EQ(run("kximport", {"e.def", "m.bsp", "good.bsp"}).status, 0);
		good_map = get("good.bsp");
	}

	static std::vector<std::string> args_of(const std::string &prog, const std::string &out)
	{
		if (prog == "kxexport")
			return {"m.bsp", out};
		return {"e.def", "m.bsp", out};
	}

	// What a run of prog without trouble leaves in its output.
	std::string good_output(const std::string &prog) const
	{
		return prog == "kxexport" ? def : good_map;
	}

	void expect_inputs_unchanged()
	{
		EXPECT_EQ(get("m.bsp"), map) << "the map is only read";
		EXPECT_EQ(get("e.def"), def) << "the def file is only read";
	}

	std::string map, def, good_map;
};

bool
prefix_of(const std::string &part, const std::string &whole)
{
	return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

struct ClosedCase {
	const char *name;
	const char *prog;
	std::vector<int> closed;
};

void
PrintTo(const ClosedCase &c, std::ostream *os)
{
	*os << c.name;
}

class ClosedStd : public SurroundingsTest, public ::testing::WithParamInterface<ClosedCase> {};

// Without the null device in their place, the first files opened took
// the closed descriptors, and the success message went into the output.
TEST_P(ClosedStd, NoFileTakesAStandardDescriptor)
{
	const ClosedCase &c = GetParam();
	if (memcheck_run())
		GTEST_SKIP() << "valgrind opens descriptors of its own in the closed ones' places";
	lay_out(make_map(long_text(3000)));
	RunSetup setup;
	setup.closed = c.closed;
	RunResult r = run(c.prog, args_of(c.prog, "out"), {}, setup);
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(get("out"), good_output(c.prog));
	bool err_open = std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end();
	EXPECT_EQ(r.err, err_open ? (std::string(c.prog) == "kxexport" ? export_ok : import_ok) : "");
	expect_inputs_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Surroundings, ClosedStd, ::testing::Values(
    ClosedCase{"ExportOutAndErr", "kxexport", {1, 2}},
    ClosedCase{"ExportAll", "kxexport", {0, 1, 2}},
    ClosedCase{"ExportIn", "kxexport", {0}},
    ClosedCase{"ImportAll", "kximport", {0, 1, 2}},
    ClosedCase{"ImportInAndOut", "kximport", {0, 1}},
    ClosedCase{"ImportErr", "kximport", {2}}),
    [](const auto &info) { return info.param.name; });

TEST_F(SurroundingsTest, RefusalWithClosedDescriptorsLeavesTheFilesAlone)
{
	lay_out(make_map(long_text(3000)));
	RunSetup setup;
	setup.closed = {0, 1};
	RunResult r = run("kximport", {"e.def", "m.bsp", "e.def"}, {}, setup);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(overwritten, "e.def"));
	expect_inputs_unchanged();
}

struct BrokenCase {
	const char *name;
	const char *prog;
	std::vector<std::string> args;
	int broken;		// descriptor that is a pipe whose reader has gone
	int status;
	const char *output;	// the file written, complete, or nullptr
};

void
PrintTo(const BrokenCase &c, std::ostream *os)
{
	*os << c.name;
}

class BrokenPipe : public SurroundingsTest, public ::testing::WithParamInterface<BrokenCase> {};

// Messages and usage texts that cannot be written change nothing else:
// the status is that of the run, and the output is complete.
TEST_P(BrokenPipe, ConsoleThatCannotBeWrittenChangesNothingElse)
{
	const BrokenCase &c = GetParam();
	lay_out(make_map(long_text(3000)));
	RunSetup setup;
	setup.broken = {c.broken};
	RunResult r = run(c.prog, c.args, {}, setup);
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, c.status);
	if (c.output) {
		EXPECT_EQ(get(c.output), good_output(c.prog));
	}
	expect_inputs_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Surroundings, BrokenPipe, ::testing::Values(
    BrokenCase{"ExportSuccessNotice", "kxexport", {"m.bsp", "out"}, 2, 0, "out"},
    BrokenCase{"ImportSuccessNotice", "kximport", {"e.def", "m.bsp", "out"}, 2, 0, "out"},
    BrokenCase{"ImportFailureMessage", "kximport", {"none.def", "m.bsp", "out"}, 2, 1, nullptr},
    BrokenCase{"ExportUsage", "kxexport", {}, 1, 0, nullptr},
    BrokenCase{"ImportUsage", "kximport", {"e.def"}, 1, 1, nullptr}),
    [](const auto &info) { return info.param.name; });

// A FIFO whose reader takes one byte and goes, and the reader.
class FifoOutput : public SurroundingsTest {
protected:
	void TearDown() override
	{
		if (reader > 0) {
			::kill(reader, SIGKILL);
			::waitpid(reader, nullptr, 0);
		}
		SurroundingsTest::TearDown();
	}

	void start_reader(const std::string &name)
	{
		ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0);
		std::string fifo = path(name);
		reader = ::fork();
		if (reader == 0) {
			::alarm(60);
			int fd = ::open(fifo.c_str(), O_RDONLY);
			char c;
			::_exit(fd >= 0 && ::read(fd, &c, 1) == 1 ? 0 : 1);
		}
		ASSERT_GT(reader, 0);
	}

	int wait_reader()
	{
		int st = 0;
		::waitpid(reader, &st, 0);
		reader = 0;
		return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	}

	pid_t reader = 0;
};

TEST_F(FifoOutput, OutputToAPipeWhoseReaderQuitsIsAFailedWrite)
{
	if (!native_run())
		GTEST_SKIP() << "a FIFO of this host is no pipe to programs run through a runner";
	// More than a pipe holds and more than a stream buffer, so that the
	// writes go on after the reader has gone.
	lay_out(make_map(long_text(600000)));
	start_reader("def.pipe");
	RunResult r = run("kxexport", args_of("kxexport", "def.pipe"));
	EXPECT_EQ(wait_reader(), 0);
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "def.pipe") + reason(broken_pipe));
	expect_inputs_unchanged();
}

// A new map is finished by writing its header over its start: one that
// cannot be positioned is refused before a byte reaches it.
TEST_F(FifoOutput, NewMapOnAFifoIsRefusedBeforeAnyByte)
{
	if (!native_run() && !wine_run())
		GTEST_SKIP() << "a FIFO of this host is a pipe to native programs and to Wine's";
	lay_out(make_map(long_text(3000)));
	start_reader("map.pipe");
	RunResult r = run("kximport", args_of("kximport", "map.pipe"));
	// The program need not have opened the FIFO, which it refuses at
	// once: a reader still waiting for a writer is let go.
	int st = 0;
	for (int tries = 0; tries < 1000 && ::waitpid(reader, &st, WNOHANG) != reader; tries++) {
		int fd = ::open(path("map.pipe").c_str(), O_WRONLY | O_NONBLOCK);
		if (fd >= 0)
			::close(fd);
		::usleep(10000);
	}
	reader = 0;
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "the reader met the end with no byte";
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_create, "map.pipe") + reason(no_seek));
	expect_inputs_unchanged();
}

// The files the programs make are made as other programs make theirs:
// readable and writable by all, less what the umask takes away.  A file
// that existed keeps its mode.
TEST_F(SurroundingsTest, MadeFilesTakeTheModeTheUmaskLeaves)
{
	if (!native_run())
		GTEST_SKIP() << "file modes of this host's files, as its programs make them";
	lay_out(make_map(long_text(3000)));
	for (int mask : {022, 077, 0, 027}) {
		RunSetup setup;
		setup.umask = mask;
		for (const std::string prog : {"kxexport", "kximport"}) {
			std::remove(path("out").c_str());
			RunResult r = run(prog, args_of(prog, "out"), {}, setup);
			ASSERT_EQ(r.status, 0) << prog << r.err;
			struct stat st;
			ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
			EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(0666 & ~mask)) << prog << " " << mask;
			ASSERT_EQ(::chmod(path("out").c_str(), 0640), 0);
			if (prog == "kximport") {
				ASSERT_EQ(run(prog, args_of(prog, "out"), {}, setup).status, 0);
				ASSERT_EQ(::stat(path("out").c_str(), &st), 0);
				EXPECT_EQ(st.st_mode & 07777, 0640u) << "an existing new map keeps its mode";
			}
		}
	}
}

struct LimitCase {
	const char *name;
	const char *prog;
	int32_t ent_ofs;
	size_t text, tail;
	bool in_copy;		// the write that fails copies old map bytes
};

void
PrintTo(const LimitCase &c, std::ostream *os)
{
	*os << c.name;
}

class FileSizeLimit : public SurroundingsTest, public ::testing::WithParamInterface<LimitCase> {};

// Under ulimit -f a write past the limit fails, wherever it falls; the
// output holds what was written up to it.
TEST_P(FileSizeLimit, WritePastTheLimitIsReported)
{
	if (!native_run())
		GTEST_SKIP() << "the limit holds for the runner too, which a write past it ends by SIGXFSZ";
	const LimitCase &c = GetParam();
	const long long limit = 64 * 1024;
	lay_out(make_map(long_text(c.text), c.ent_ofs, "", std::string(c.tail, 'T')));
	ASSERT_GT(good_output(c.prog).size(), static_cast<size_t>(limit));
	RunSetup setup;
	setup.file_limit = limit;
	RunResult r = run(c.prog, args_of(c.prog, "out"), {}, setup);
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(c.in_copy ? copy_failed : cannot_write, "out") +
	    reason(past_size_limit));
	std::string out = get("out");
	EXPECT_LE(out.size(), static_cast<size_t>(limit));
	EXPECT_TRUE(prefix_of(out, good_output(c.prog)));
	expect_inputs_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Surroundings, FileSizeLimit, ::testing::Values(
    LimitCase{"ExportDef", "kxexport", 200, 300000, 10, false},
    LimitCase{"ImportHeadCopy", "kximport", 300000, 100, 10, true},
    LimitCase{"ImportText", "kximport", 200, 300000, 10, false},
    LimitCase{"ImportTailCopy", "kximport", 200, 100, 300000, true}),
    [](const auto &info) { return info.param.name; });

TEST_F(SurroundingsTest, EndlessDefIntoAFullDeviceEnds)
{
	if (!native_run() || !file_exists("/dev/full") || !file_exists("/dev/zero"))
		GTEST_SKIP() << "needs this host's /dev/zero and /dev/full";
	lay_out(make_map(long_text(3000)));
	// The def never ends (a NUL is text like any other byte); the time
	// limit only keeps a broken build from hanging the suite.
	RunSetup setup;
	setup.time_limit = 60;
	RunResult r = run("kximport", {"/dev/zero", "m.bsp", "/dev/full"}, {}, setup);
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "/dev/full") + reason(disk_full));
	expect_inputs_unchanged();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KX_SANITIZED 1
#endif

// Under ulimit -v, from too little memory to load the program up to
// enough to run it: every run ends by a message and a status.
TEST_F(SurroundingsTest, LittleMemoryIsReportedNotAborted)
{
#ifdef KX_SANITIZED
	GTEST_SKIP() << "a sanitized program needs more address space than any limit here leaves";
#endif
	if (!native_run() || memcheck_run())
		GTEST_SKIP() << "a runner needs memory of its own";
	lay_out(make_map(long_text(3000)));
	const std::vector<std::string> oom = {
	    crlf("\nFatal error: Out of memory at fexist()\n"),
	    crlf("\nFatal error: Out of memory at safeopen()\n"),
	    crlf("\nFatal error: Out of memory at safecreate()\n"),
	    crlf("\nFatal error: Out of memory at grab_addresses()\n")};
	for (const std::string prog : {"kxexport", "kximport"}) {
		const std::string ok = prog == "kxexport" ? export_ok : import_ok;
		int reported = 0;
		bool succeeded = false;
		// The def that kxexport leaves is no map for kximport to write over.
		std::remove(path("out").c_str());
		for (long long kib = 1024; kib <= 64 * 1024 && !succeeded; kib += 16) {
			RunSetup setup;
			setup.memory_limit = kib * 1024;
			RunResult r = run(prog, args_of(prog, "out"), {}, setup);
			ASSERT_EQ(r.signal, 0) << prog << " under " << kib << " KiB: " << r.err;
			if (r.status == 127)	// the loader could not map the program
				continue;
			if (r.status == 0) {
				EXPECT_EQ(r.err, ok);
				EXPECT_EQ(get("out"), good_output(prog));
				succeeded = true;
			} else {
				EXPECT_EQ(r.status, 1) << prog << " under " << kib << " KiB";
				EXPECT_NE(std::find(oom.begin(), oom.end(), r.err), oom.end())
				    << prog << " under " << kib << " KiB printed " << r.err;
				reported++;
			}
			expect_inputs_unchanged();
		}
		EXPECT_TRUE(succeeded) << prog;
		EXPECT_GT(reported, 0) << prog << ": no limit met an allocation";
		std::cout << prog << ": " << reported << " limits reported out of memory\n";
	}
}

} // namespace
