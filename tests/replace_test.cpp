// What each program leaves behind where its output's name holds a file:
// the file it replaces kept as NAME~, the edit in place, a failed
// import that leaves the names as they were, and FIFOs, which never
// make a run wait where a map is named.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e.h"

namespace {

namespace fs = std::filesystem;

const std::string entities = "{\n\"kind\" \"quay\"\n\"message\" \"Harbour\"\n}\n"
			     "{\n\"kind\" \"lamp_post\"\n\"origin\" \"16 32 64\"\n}\n";

const std::string older = "kept by a run before";

// One name of a folder as a run leaves it: a symbolic link's target, or
// a file's bytes, permission bits, time and identity.  A file that a run
// made has a fresh time and an identity of its own (fresh).
struct Entry {
	std::string link;
	std::string bytes;
	unsigned mode = 0;
	bool fresh = false;
	ino_t ino = 0;
};

using Folder = std::map<std::string, Entry>;

// Names as the host holds them, in lower case for Windows programs,
// whose names ignore case.
std::string
host_name(std::string n)
{
	if (windows_programs())
		for (char &c : n)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return n;
}

Folder
folder(const std::string &dir)
{
	Folder f;
	for (const auto &entry : fs::directory_iterator(dir)) {
		std::string p = entry.path().string();
		struct stat st;
		if (::lstat(p.c_str(), &st) != 0) {
			ADD_FAILURE() << p;
			continue;
		}
		Entry &e = f[host_name(entry.path().filename().string())];
		if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
			e.link = S_ISDIR(st.st_mode) ? "(a folder)" : "(a FIFO)";
			continue;
		}
		if (S_ISLNK(st.st_mode)) {
			e.link = fs::read_symlink(entry.path()).string();
			continue;
		}
		e.bytes = read_file(p);
		e.mode = st.st_mode & 0777;
		e.fresh = st.st_mtime != long_ago;
		e.ino = st.st_ino;
	}
	return f;
}

// What a run did with its output's name.
enum Leaves {
	left_alone,   // refused, or written to a device: the folder as it was
	written_over, // an empty file: written as it is, nothing kept
	kept,	      // the file (or link) renamed NAME~, a new file at the name
};

// The folder a run that leaves `how` should leave: out is the output's
// name, bytes what it writes.
Folder
expected(const Folder &before, const std::string &out, Leaves how, const std::string &bytes)
{
	Folder f = before;
	if (how == left_alone)
		return f;
	Entry &e = f[host_name(out)];
	if (how == written_over) {
		e.bytes = bytes;
		e.fresh = true;
		return f;
	}
	const Entry &was = before.at(host_name(out));
	f[host_name(out) + "~"] = was;
	Entry made;
	made.bytes = bytes;
	made.mode = was.link.empty() ? was.mode : before.at(was.link).mode;
	made.fresh = true;
	f[host_name(out)] = made;
	return f;
}

// The folder is the one expected, name for name.  Permission bits are
// POSIX ones, which the Windows programs do not set.
void
expect_folder(const Folder &got, const Folder &want, const std::string &what)
{
	for (const auto &[name, w] : want) {
		auto it = got.find(name);
		if (it == got.end()) {
			ADD_FAILURE() << what << ": " << name << " is missing";
			continue;
		}
		const Entry &g = it->second;
		EXPECT_EQ(g.link, w.link) << what << ": " << name;
		if (!w.link.empty())
			continue;
		EXPECT_TRUE(same_bytes(g.bytes, w.bytes)) << what << ": " << name;
		EXPECT_EQ(g.fresh, w.fresh) << what << ": " << name << "'s time";
		if (!(w.fresh && windows_programs())) {
			EXPECT_EQ(g.mode, w.mode) << what << ": " << name << "'s mode";
		}
		if (w.ino != 0) {
			EXPECT_EQ(g.ino, w.ino) << what << ": " << name << " is the same file";
			continue;
		}
		for (const auto &[other, b] : want)
			EXPECT_TRUE(b.ino == 0 || b.ino != g.ino)
			    << what << ": " << name << " is new";
	}
	for (const auto &[name, g] : got)
		EXPECT_TRUE(want.count(name)) << what << ": " << name << " is left too";
}

// An old map, its def as exported and then edited, and what each
// program writes from them.
class ReplaceTest : public ScratchTest {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		put("old.bsp", make_map(entities, 200, "", std::string(300, 'T')));
		RunResult r = run("kxexport", {"old.bsp", "e.def"});
		ASSERT_EQ(r.status, 0) << r.err;
		exported = get("e.def");
		def = exported + "{\r\n \"kind\" \"signpost\"\r\n}\r\n";
		put("e.def", def);
		r = run("kximport", {"e.def", "old.bsp", "made.bsp"});
		ASSERT_EQ(r.status, 0) << r.err;
		made = get("made.bsp");
		std::remove(path("made.bsp").c_str());
	}

	// Every file of the folder made long ago, with these bits.
	void age_all(unsigned mode = 0644)
	{
		for (const auto &entry : fs::directory_iterator(dir)) {
			if (fs::is_symlink(entry.symlink_status()) || !entry.is_regular_file())
				continue;
			ASSERT_EQ(::chmod(entry.path().c_str(), mode), 0);
			age_file(entry.path().string());
		}
	}

	// Runs prog with out as its output, a mask that would take bits away
	// from a new file, and a time limit.
	RunResult
	run_to(const std::string &prog, const std::string &out, const std::string &faults = "")
	{
		RunSetup setup;
		setup.umask = 077;
		setup.time_limit = 30;
		std::vector<std::string> env;
		if (!faults.empty())
			env.push_back("KX_FAULT=" + faults);
		std::string bin = faults.empty() ? prog : prog + "_faults";
		return prog == "kxexport" ? run(bin, {"old.bsp", out}, env, setup)
					  : run(bin, {"e.def", "old.bsp", out}, env, setup);
	}

	// Both programs refused: kximport writing out.bsp and kxexport m.def,
	// each message naming the file given, with the reason line why.
	void expect_both_refused(const std::string &import_named, const std::string &export_named,
	    const std::string &why)
	{
		RunResult r = run_to("kximport", "out.bsp");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, file_msg(cannot_create, import_named) + why);
		r = run_to("kxexport", "m.def");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, file_msg(cannot_create, export_named) + why);
	}

	const std::string &output_of(const std::string &prog) const
	{
		return prog == "kxexport" ? exported : made;
	}

	std::string exported, def, made;
};

// What the name of the output holds before the run.
struct OutCase {
	const char *name;
	std::string holds; // bytes, or a target for a link
	enum Kind { file, symlink, hard_link, device } kind;
	unsigned mode;
	Leaves by_export, by_import;
};

void
PrintTo(const OutCase &c, std::ostream *os)
{
	*os << c.name;
}

class OutputLeaves : public ReplaceTest, public ::testing::WithParamInterface<OutCase> {};

// Both programs on each kind of output, with and without an older NAME~:
// what either may replace is kept as NAME~ (an older one replaced), a
// link itself, the new file with the replaced one's bits; an empty file
// is written as it is; a device keeps the folder as it was, and so does
// a refusal.  Every other name keeps its bytes, bits, time and file.
TEST_P(OutputLeaves, AsTheTableSays)
{
	const OutCase &c = GetParam();
	bool links = c.kind == OutCase::symlink || c.kind == OutCase::hard_link;
	if (c.kind == OutCase::symlink && !native_run())
		GTEST_SKIP()
		    << "a symbolic link made on this host is a plain file to a Windows program";
	std::vector<std::string> outs = {"out.bsp"};
	if (c.kind == OutCase::device) {
		outs = {"/dev/null"};
		if (windows_programs())
			outs.push_back("NUL");
	}
	for (const std::string prog : {"kxexport", "kximport"}) {
		for (const std::string &out : outs) {
			for (bool with_older : {false, true}) {
				std::string what =
				    prog + " " + out + (with_older ? ", older out.bsp~" : "");
				for (const char *n : {"out.bsp", "out.bsp~", "target", "out.bsp~.1"})
					std::remove(path(n).c_str());
				if (c.kind == OutCase::file)
					put("out.bsp", c.holds);
				if (links)
					put("target", c.holds);
				if (with_older)
					put("out.bsp~", older);
				age_all(c.mode);
				if (c.kind == OutCase::symlink) {
					ASSERT_EQ(::symlink("target", path("out.bsp").c_str()), 0);
				}
				if (c.kind == OutCase::hard_link) {
					ASSERT_EQ(::link(path("target").c_str(),
						      path("out.bsp").c_str()),
					    0);
				}
				Folder before = folder(dir);
				RunResult r = run_to(prog, out);
				Leaves how = prog == "kxexport" ? c.by_export : c.by_import;
				if (how == left_alone && c.kind != OutCase::device) {
					EXPECT_EQ(r.status, 1) << what;
					EXPECT_EQ(r.err, file_msg(overwritten, out)) << what;
				} else {
					EXPECT_EQ(r.status, 0) << what << ": " << r.err;
					EXPECT_EQ(r.err, prog == "kxexport" ? export_ok : import_ok)
					    << what;
				}
				expect_folder(folder(dir),
				    expected(before, out, how, output_of(prog)), what);
			}
		}
	}
}

const std::string a_map = earlier_map;
const std::string a_def = "{\r\n \"kind\" \"lamp\"\r\n}\r\n";

INSTANTIATE_TEST_SUITE_P(Replace, OutputLeaves, ::testing::Values(
    OutCase{"Map", a_map, OutCase::file, 0644, left_alone, kept},
    OutCase{"Def", a_def, OutCase::file, 0644, kept, left_alone},
    OutCase{"Empty", "", OutCase::file, 0644, written_over, written_over},
    OutCase{"MapOwnerOnly", a_map, OutCase::file, 0600, left_alone, kept},
    OutCase{"MapItsOwnerMayRun", a_map, OutCase::file, 0744, left_alone, kept},
    OutCase{"DefForAll", a_def, OutCase::file, 0666, kept, left_alone},
    OutCase{"SymlinkToAMap", a_map, OutCase::symlink, 0644, left_alone, kept},
    OutCase{"SymlinkToADef", a_def, OutCase::symlink, 0640, kept, left_alone},
    OutCase{"HardLinkToAMap", a_map, OutCase::hard_link, 0644, left_alone, kept},
    OutCase{"HardLinkToADef", a_def, OutCase::hard_link, 0644, kept, left_alone},
    OutCase{"NullDevice", "", OutCase::device, 0644, left_alone, left_alone}),
    [](const auto &info) { return info.param.name; });

// kximport with the old map as the new one, by each spelling of it: the
// old map is kept as NAME~ and read from there, the new one written at
// the name.
TEST_F(ReplaceTest, EditInPlaceByEachSpelling)
{
	std::vector<std::pair<std::string, std::string>> spellings = {{"old.bsp", "old.bsp"}};
	for (const std::string &s : other_spellings("old.bsp"))
		spellings.push_back({s, "old.bsp"});
	spellings.push_back({"hard.bsp", "hard.bsp"});
	if (native_run())
		spellings.push_back({"soft.bsp", "soft.bsp"});
	const std::string map = get("old.bsp");
	for (const auto &[spelling, name] : spellings) {
		for (const char *n : {"old.bsp~", "hard.bsp", "hard.bsp~", "soft.bsp", "soft.bsp~"})
			std::remove(path(n).c_str());
		put("old.bsp", map);
		put("e.def", def);
		age_all();
		ASSERT_EQ(::link(path("old.bsp").c_str(), path("hard.bsp").c_str()), 0);
		if (native_run()) {
			ASSERT_EQ(::symlink("old.bsp", path("soft.bsp").c_str()), 0);
		}
		Folder before = folder(dir);
		RunResult r = run_to("kximport", spelling);
		EXPECT_EQ(r.status, 0) << spelling << ": " << r.err;
		EXPECT_EQ(r.err, import_ok) << spelling;
		expect_folder(folder(dir), expected(before, name, kept, made), spelling);
	}
}

// The slip: `kximport a.def *.bsp` in a folder of two maps
// makes m2.bsp the edit of m1.bsp, and keeps the old m2.bsp as m2.bsp~.
TEST_F(ReplaceTest, WildcardOverTwoMapsKeepsTheSecond)
{
	const std::string m1 = get("old.bsp"), m2 = make_map("{\n\"kind\" \"other\"\n}\n");
	std::remove(path("old.bsp").c_str());
	put("m1.bsp", m1);
	put("m2.bsp", m2);
	put("a.def", def);
	RunResult r = run("kximport", {"a.def", "m1.bsp", "m2.bsp"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(get("m2.bsp~"), m2);
	EXPECT_EQ(get("m2.bsp"), made);
	EXPECT_EQ(get("m1.bsp"), m1);
}

// An output named by a standard descriptor's name (/dev/stdin here,
// /dev/stdout in a pipe): the file is written over as before, and that
// name, which is not the user's, is never renamed.
TEST_F(ReplaceTest, StandardDescriptorsNamesAreNotRenamed)
{
	if (!native_run() || !file_exists("/dev/stdin"))
		GTEST_SKIP() << "/dev/stdin of this host";
	put("in.bsp", earlier_map);
	RunSetup setup;
	setup.input = "in.bsp";
	RunResult r = run("kximport", {"e.def", "old.bsp", "/dev/stdin"}, {}, setup);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(get("in.bsp"), made);
	struct stat st;
	ASSERT_EQ(::lstat("/dev/stdin", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode) || S_ISCHR(st.st_mode)) << "/dev/stdin is as it was";
	EXPECT_FALSE(file_exists("/dev/stdin~"));
}

// A run that fails once its new map is made (a write refused by the
// fault seam) removes it and renames back what it renamed, an older
// NAME~ included: the folder as it was.  kxexport leaves its def as
// written so far, and keeps the def it replaced.
TEST_F(ReplaceTest, FailedRunLeavesTheNamesAsTheyWere)
{
	if (!native_run())
		GTEST_SKIP() << "the fault seam's builds are this host's";
	for (bool with_older : {false, true}) {
		for (const char *n : {"out.bsp", "out.bsp~", "new.bsp", "m.def", "m.def~"})
			std::remove(path(n).c_str());
		put("out.bsp", earlier_map);
		put("m.def", a_def);
		if (with_older)
			put("out.bsp~", older);
		age_all();
		Folder before = folder(dir);
		for (const char *out : {"out.bsp", "new.bsp"}) {
			RunResult r = run_to("kximport", out, "write 1 ENOSPC");
			EXPECT_EQ(r.status, 1) << out;
			expect_folder(folder(dir), before, out);
		}
		RunResult r = run_to("kxexport", "m.def", "write 1 ENOSPC");
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(get("m.def~"), a_def);
		EXPECT_EQ(get("m.def"), "") << "written so far: nothing";
	}
}

// The rename that keeps the replaced file refused, by a folder of the
// name NAME~, or by a folder the user may not write: the message names
// NAME~, and nothing is changed.
TEST_F(ReplaceTest, RenameOverAFolderIsRefused)
{
	fs::create_directory(path("out.bsp~"));
	put("out.bsp", earlier_map);
	put("m.def", a_def);
	fs::create_directory(path("m.def~"));
	age_all();
	Folder before = folder(dir);
	expect_both_refused("out.bsp~", "m.def~", reason(dir_rename));
	expect_folder(folder(dir), before, "NAME~ a folder");
}

TEST_F(ReplaceTest, RenameInAFolderTheUserMayNotWrite)
{
	if (!native_run() || ::geteuid() == 0)
		GTEST_SKIP() << "needs a user whom a folder's mode keeps from writing";
	put("out.bsp", earlier_map);
	put("m.def", a_def);
	age_all();
	Folder before = folder(dir);
	ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
	expect_both_refused("out.bsp~", "m.def~", reason(EACCES));
	ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
	expect_folder(folder(dir), before, "a read-only folder");
}

// A file the user may not write stays refused: the backup is no way
// around its mode.
TEST_F(ReplaceTest, FileTheUserMayNotWrite)
{
	if (!native_run() || ::geteuid() == 0)
		GTEST_SKIP() << "needs a user whom a file's mode keeps from writing";
	put("out.bsp", earlier_map);
	put("m.def", a_def);
	age_all(0444);
	Folder before = folder(dir);
	expect_both_refused("out.bsp", "m.def", reason(EACCES));
	expect_folder(folder(dir), before, "read-only files");
}

// A FIFO with no other end, where a map is named: refused at once, as
// it is once its other end opens (the time limit fails a run that
// waits).
TEST_F(ReplaceTest, FifoInTheMapsPlacesIsRefusedAtOnce)
{
	if (!native_run())
		GTEST_SKIP() << "a FIFO of this host is no FIFO to programs run through a runner";
	ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
	RunSetup setup;
	setup.time_limit = 10;
	const struct {
		const char *prog;
		std::vector<std::string> args;
		const char *text;
	} cases[] = {
	    {"kxexport", {"fifo", "x.def"}, cannot_read},
	    {"kximport", {"e.def", "fifo", "new.bsp"}, cannot_read},
	    {"kximport", {"e.def", "old.bsp", "fifo"}, cannot_create},
	};
	for (const auto &c : cases) {
		RunResult r = run(c.prog, c.args, {}, setup);
		EXPECT_EQ(r.signal, 0) << c.args[1];
		EXPECT_EQ(r.status, 1) << c.args[1];
		EXPECT_EQ(r.err, file_msg(c.text, "fifo") + reason(no_seek)) << c.args[1];
	}
	EXPECT_FALSE(has("x.def") || has("new.bsp"));
}

// The other end of a FIFO, in a thread of the test: a writer of bytes
// (held open, once they are written, until the object goes, when hold)
// or a reader of all that comes.  Whatever the program did, the thread
// is let go when the object goes: an end that never came is opened and
// closed in its place.
class FifoEnd {
public:
	FifoEnd(const std::string &name, bool writing, const std::string &bytes = "",
	    bool hold = false)
	    : name(name), writing(writing)
	{
		std::signal(SIGPIPE, SIG_IGN);
		if (::pipe(held) != 0)
			ADD_FAILURE() << "no pipe";
		worker = std::thread([this, bytes, hold] {
			if (!this->writing) {
				got = read_file(this->name);
				return;
			}
			int fd = ::open(this->name.c_str(), O_WRONLY);
			if (fd < 0)
				return;
			for (size_t done = 0; done < bytes.size();) {
				ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
				if (n <= 0)
					break;
				done += static_cast<size_t>(n);
			}
			char c;
			if (hold)
				(void)!::read(held[0], &c, 1);
			::close(fd);
		});
	}
	~FifoEnd() { done(); }
	// Lets the thread go; what a reader read.
	std::string done()
	{
		if (!worker.joinable())
			return got;
		::close(held[1]);
		int fd = ::open(name.c_str(), (writing ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
		if (fd >= 0)
			::close(fd);
		worker.join();
		::close(held[0]);
		return got;
	}

private:
	std::string name;
	bool writing;
	int held[2] = {-1, -1};
	std::string got;
	std::thread worker;
};

// The def as a FIFO whose writer is waiting already: the programs' look
// at it does not open it (which would let the writer write to no reader),
// and the def is read as a stream.  kxexport's def as a FIFO is written
// as a stream.
TEST_F(ReplaceTest, DefAsAFifoIsReadAsAStream)
{
	if (!native_run())
		GTEST_SKIP() << "a FIFO of this host is no FIFO to programs run through a runner";
	ASSERT_EQ(::mkfifo(path("fifo.def").c_str(), 0644), 0);
	RunSetup setup;
	setup.time_limit = 20;
	FifoEnd writer(path("fifo.def"), true, def);
	RunResult r = run("kximport", {"fifo.def", "old.bsp", "new.bsp"}, {}, setup);
	writer.done();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(get("new.bsp"), made);

	FifoEnd reader(path("fifo.def"), false);
	r = run("kxexport", {"old.bsp", "fifo.def"}, {}, setup);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(reader.done(), exported);
}

// A large import ended by a signal (the def a FIFO fed half-way, the
// run's time limit passing while it waits for the rest): the new map it
// leaves, which holds the old map's head, does not read as a map; the
// file it replaced is kept.
TEST_F(ReplaceTest, KilledImportLeavesNoMap)
{
	if (!native_run() || memcheck_run())
		GTEST_SKIP() << "a FIFO of this host is no FIFO to programs run through a runner, "
				"and under valgrind the run may not reach the text in its time";
	const std::string big = make_map(entities, 200, "", std::string(3 << 20, 'T'));
	put("old.bsp", make_map(entities, 1 << 20, "", std::string(3 << 20, 'T')));
	put("new.bsp", big);
	ASSERT_EQ(::mkfifo(path("fifo.def").c_str(), 0644), 0);
	std::string half;
	while (half.size() < (1 << 20))
		half += "{\r\n \"kind\" \"bench\"\r\n}\r\n";
	FifoEnd writer(path("fifo.def"), true, half, true);
	RunSetup setup;
	setup.time_limit = 3;
	RunResult r = run("kximport", {"fifo.def", "old.bsp", "new.bsp"}, {}, setup);
	writer.done();
	EXPECT_EQ(r.signal, SIGALRM);
	EXPECT_TRUE(same_bytes(get("new.bsp~"), big)) << "the replaced map is kept";
	std::string left = get("new.bsp");
	EXPECT_GT(left.size(), size_t{1 << 20}) << "the old map's head is written";
	EXPECT_EQ(left.substr(0, 4), std::string(4, '\0')) << "no kind of map starts so";
}

// The same import interrupted (Ctrl-C, or a terminate signal) takes its
// new map back before it ends: the folder as it was, an older NAME~ too.
// The signal comes from timeout(1), run in front of the program.
TEST_F(ReplaceTest, InterruptedImportLeavesTheNamesAsTheyWere)
{
	if (!native_run() || memcheck_run() || !file_exists("/usr/bin/timeout"))
		GTEST_SKIP() << "a FIFO of this host, and timeout(1), for this host's programs";
	const std::string big = make_map(entities, 200, "", std::string(3 << 20, 'T'));
	put("old.bsp", make_map(entities, 1 << 20, "", std::string(3 << 20, 'T')));
	ASSERT_EQ(::mkfifo(path("fifo.def").c_str(), 0644), 0);
	std::string half;
	while (half.size() < (1 << 20))
		half += "{\r\n \"kind\" \"bench\"\r\n}\r\n";
	const char *was = std::getenv("KX_RUNNER");
	for (const char *sig : {"INT", "TERM", "HUP"}) {
		put("new.bsp", big);
		put("new.bsp~", older);
		age_all();
		Folder before = folder(dir);
		FifoEnd writer(path("fifo.def"), true, half, true);
		::setenv("KX_RUNNER", (std::string("timeout -s ") + sig + " 2").c_str(), 1);
		RunResult r = run("kximport", {"fifo.def", "old.bsp", "new.bsp"});
		if (was)
			::setenv("KX_RUNNER", was, 1);
		else
			::unsetenv("KX_RUNNER");
		writer.done();
		EXPECT_EQ(r.status, 124) << sig << ": timeout(1) sent it";
		expect_folder(folder(dir), before, sig);
	}
}

// The full disk: a small file system holding a good earlier new
// map, and an import that runs out of room keeps it as it was.
TEST_F(ReplaceTest, FullFileSystemKeepsTheEarlierNewMap)
{
	if (!native_run() || ::geteuid() != 0)
		GTEST_SKIP() << "mounting a small file system needs root";
	std::string small = path("small");
	fs::create_directory(small);
	if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
		GTEST_SKIP() << "no tmpfs mount here";
	const std::string map = make_map(entities, 200, "", std::string(400000, 'T'));
	const std::string good =
	    make_map("{\n\"kind\" \"good\"\n}\n", 200, "", std::string(400000, 'G'));
	write_file(small + "/p.bsp", map);
	write_file(small + "/p-new.bsp", good);
	put("m3.def", def);
	age_file(small + "/p.bsp");
	age_file(small + "/p-new.bsp");
	Folder before = folder(small);
	RunResult r = run("kximport", {"m3.def", small + "/p.bsp", small + "/p-new.bsp"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.find("(No space left on device)") != std::string::npos, true) << r.err;
	expect_folder(folder(small), before, "full");
	EXPECT_TRUE(same_bytes(read_file(small + "/p-new.bsp"), good));
	::umount(small.c_str());
}

} // namespace
