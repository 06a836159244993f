// Helpers shared by the tests: scratch directories, whole-file I/O, map
// files built from a header and byte stretches, and running the programs.
#ifndef TESTUTIL_H
#define TESTUTIL_H

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapbytes.h"
#include "tier.h"

// The name of a tier of kernels in the names of parameterized tests.
std::string tier_name(Tier p);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// Byte equality of whole files, told by the first difference rather than
// by a dump of both (which for long files is slow beyond use).
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want);

// Whether the real maps are in dir.  When they are not, the test that
// asks skips; where the environment sets CI it fails too, for the maps
// must be there on a CI machine, and a test that skips there tests
// nothing.
bool real_maps_present(const std::string &dir);

// A time long past, given to a file before a run: a file the run leaves
// alone keeps it, one that it cuts or writes does not.
const time_t long_ago = 1000000000;
void age_file(const std::string &path);

// The file holds these bytes and still has the time age_file() gave it.
void expect_untouched(const std::string &path, const std::string &bytes);

// A map whose entity text (NUL included) sits at ent_ofs, with fill
// bytes and then lump 2 (tail) after it; slot 2 counts the text and its
// NUL, slot 5 and 6 locate the tail.  Other lumps all lie inside the
// header area (length 0), so the layout is what the importer expects;
// ent_ofs is at least 124, the end of the 15-pair directory.
std::string make_map(const std::string &text, int32_t ent_ofs = 200,
    const std::string &fill = "", const std::string &tail = "lump-two");

struct RunResult {
	int status;		// exit status, or -1 if the program did not exit normally
	int signal;		// the signal that ended it, or 0
	std::string out, err;
};

// How a run's surroundings differ from the usual ones: standard input
// from /dev/null (or a file, opened for reading and writing), output and errors each captured in a file, no limits
// but the time limit.  Signals start with their default actions.
struct RunSetup {
	std::vector<int> closed;	// standard descriptors closed at the start
	std::vector<int> broken;	// ones that are a pipe whose reader has gone
	long long file_limit = -1;	// RLIMIT_FSIZE in bytes (ulimit -f), or -1
	long long memory_limit = -1;	// RLIMIT_AS in bytes (ulimit -v), or -1
	unsigned time_limit = 120;	// seconds, after which SIGALRM ends the run
	int umask = -1;			// the file mode creation mask, or -1: the test's
	std::string input;		// a file in dir for standard input, or "": /dev/null
};

// Runs a program with cwd set to dir and env ("NAME=value") added to
// its environment.  prog is "kxexport" or "kximport", or one of their
// fault-seam builds "kxexport_faults" and "kximport_faults";
// KX_EXPORT, KX_IMPORT, KX_EXPORT_FAULTS and KX_IMPORT_FAULTS name other
// binaries and KX_RUNNER a command that runs them (an emulator, say).
RunResult run_prog(const std::string &prog, const std::vector<std::string> &args,
    const std::string &dir, const std::vector<std::string> &env = {},
    const RunSetup &setup = {});

// True when the programs run natively on this host, so host-only
// behaviour (symbolic links, device files) can be tested: with no
// runner, or under valgrind (memcheck_run()).
bool native_run();

// True when KX_RUNNER is valgrind: the programs run on this host, slowly
// and with much more memory.
bool memcheck_run();

// True when KX_RUNNER is Wine: the programs see this host's files through
// Wine's drive mapping, its devices (/dev/full) included.
bool wine_run();

// True when the programs are Windows programs (their names end in .exe),
// whose file names ignore case and take '\\' between directories.
bool windows_programs();

// A failed system call as the programs under test report it: natively
// strerror's words for posix, for Windows programs FormatMessage's for the
// Windows error that the same failure gives there (under Wine its own
// message table's words, which are not Windows' own).
struct SysError {
	int posix;
	const char *wine, *windows;
};

const SysError no_file = {ENOENT, "File not found", "The system cannot find the file specified"};
const SysError no_path = {ENOENT, "Path not found", "The system cannot find the path specified"};
const SysError not_dir = {ENOTDIR, "Path not found", "The system cannot find the path specified"};
// A missing file whose name is longer than a Windows path may be.
const SysError no_file_long_name = {ENOENT, "File name is too long",
    "The filename or extension is too long"};
const SysError disk_full = {ENOSPC, "Disk full", "There is not enough space on the disk"};
// A directory read, or opened for writing.
const SysError dir_read = {EISDIR, "Invalid function", "Incorrect function"};
const SysError dir_write = {EISDIR, "Access denied", "Access is denied"};
// A file renamed over a directory.
const SysError dir_rename = {EISDIR, "Access denied", "Access is denied"};
const SysError no_seek = {ESPIPE, "Seek error",
    "The file pointer cannot be set on the specified device or file"};
const SysError broken_pipe = {EPIPE, "Pipe closed", "The pipe is being closed"};
// ulimit -f: POSIX only.
const SysError past_size_limit = {EFBIG, "Windows error 223",
    "The file size exceeds the limit allowed and cannot be saved"};

// The reason line the programs under test print for e.
std::string reason(const SysError &e);

// The same for an errno, on the programs of this host (the fault seam's).
std::string reason(int posix);

// Sends file descriptor 2 to a file while it lives; text() is what was
// written to it so far.
class StderrCapture {
public:
	StderrCapture();
	~StderrCapture();
	std::string text() const;
private:
	std::string file;
	int saved;
};

// A pipe that holds bytes (up to 64 KiB), its writing end closed, for a
// program to read as /dev/fd/N, as a shell's <(...) names it; the test
// keeps the reading end open while the object lives.
class PipeInput {
public:
	explicit PipeInput(const std::string &bytes);
	~PipeInput();
	PipeInput(const PipeInput &) = delete;
	PipeInput &operator=(const PipeInput &) = delete;
	std::string name() const { return "/dev/fd/" + std::to_string(fd); }
	// A program may open name() for writing too (on Linux that opens the
	// pipe itself): what it wrote, read once every writer has gone.
	std::string written();
private:
	int fd;
};

// A fresh scratch directory per test, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	std::string path(const std::string &name) const { return dir + "/" + name; }
	void put(const std::string &name, const std::string &bytes) { write_file(path(name), bytes); }
	std::string get(const std::string &name) const { return read_file(path(name)); }
	bool has(const std::string &name) const { return file_exists(path(name)); }
	RunResult run(const std::string &prog, const std::vector<std::string> &args,
	    const std::vector<std::string> &env = {}, const RunSetup &setup = {}) const
	{
		return run_prog(prog, args, dir, env, setup);
	}
	std::string dir;
};

#endif
