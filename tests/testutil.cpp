// The helpers of the tests (see testutil.h): files, scratch directories,
// and the programs run as a user runs them, in the surroundings asked.
#include "testutil.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;

std::string
tier_name(Tier p)
{
	static const char *const names[] = {"Plain", "Sse2", "Avx2", "Avx512"};

	// The enum value is the index, so the names must stay in the order of Tier's values.
	return names[p];
}

std::string
read_file(const std::string &path)
{
	return file_bytes(path);
}

void
write_file(const std::string &path, const std::string &bytes)
{
	// ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
	// caller runs on unless it checks for that itself.
	ASSERT_TRUE(put_file_bytes(path, bytes)) << path;
}

bool
file_exists(const std::string &path)
{
	struct stat st;
	// lstat does not follow links, so a symbolic link whose target is missing still counts as
	// existing.
	return ::lstat(path.c_str(), &st) == 0;
}

bool
real_maps_present(const std::string &dir)
{
	if (file_exists(dir + "/plain.bsp"))
		return true;
	// Being set is enough: an empty CI counts too.
	if (std::getenv("CI"))
		ADD_FAILURE() << "CI is set and the real maps are not at " << dir;
	return false;
}

::testing::AssertionResult
same_bytes(const std::string &got, const std::string &want)
{
	if (got == want)
		return ::testing::AssertionSuccess();
	size_t i = 0;
	// When one string is a prefix of the other, the loop stops at the shorter length: "ab" against
	// "abc" reports 2.
	while (i < got.size() && i < want.size() && got[i] == want[i])
		i++;
	return ::testing::AssertionFailure() << got.size() << " bytes, " << want.size() <<
	    " wanted; first difference at " << i;
}

void
age_file(const std::string &path)
{
	struct utimbuf times = {long_ago, long_ago};
	ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

void
expect_untouched(const std::string &path, const std::string &bytes)
{
	struct stat st;
	// EXPECT_TRUE on the comparison, since EXPECT_EQ would print both files whole on a mismatch.
	EXPECT_TRUE(read_file(path) == bytes) << path << " keeps its bytes";
	ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
	EXPECT_EQ(st.st_mtime, long_ago) << path << " is not even cut";
}

std::string
make_map(const std::string &text, int32_t ent_ofs, const std::string &fill,
    const std::string &tail)
{
	// Slot 0 and then an offset and length pair for lumps 0 to 13: 29 slots of 4 bytes make the
	// 116 bytes that lump 14's pair follows.
	std::vector<int32_t> s(29, 0);
	int32_t ent_len = static_cast<int32_t>(text.size() + 1);
	s[0] = 29;
	s[1] = ent_ofs;
	s[2] = ent_len;
	// With a 10-byte text at 200 and no fill, ent_len is 11 and the tail starts at 211.
	s[5] = ent_ofs + ent_len + static_cast<int32_t>(fill.size());
	s[6] = static_cast<int32_t>(tail.size());
	// Lump k has its offset in slot 1 + 2k, so this sets slots 7, 9 and so on up to 27; the
	// lengths stay 0.
	for (int k = 3; k < 14; k++)
		s[1 + 2 * k] = 116;
	s[3] = 116;
	// Lump 14, the pair at bytes 116-123, is empty.
	std::string m = header_bytes(s) + std::string(8, '\0');
	// Counts in file offsets, so a byte's letter tells where it belongs: offset 124 holds 'U'. An
	// ent_ofs below 124 would add nothing here and leave the text at 124, where slot 1 does not
	// point.
	for (int i = 124; i < ent_ofs; i++)
		m += static_cast<char>('A' + i % 26);
	return m + text + std::string(1, '\0') + fill + tail;
}

namespace {

// The binary for a program name, unless the environment names another.
// With KX_MAX_TIER set (which the programs inherit), kxexport and
// kximport are their fault-seam builds, which take the tier it caps.
std::string
binary_for(const std::string &prog)
{
	static const struct {
		const char *prog, *env, *built;
	} bins[] = {
		{"kxexport", "KX_EXPORT", KX_EXPORT_BIN},
		{"kximport", "KX_IMPORT", KX_IMPORT_BIN},
		{"kxexport_faults", "KX_EXPORT_FAULTS", KX_EXPORT_FAULTS_BIN},
		{"kximport_faults", "KX_IMPORT_FAULTS", KX_IMPORT_FAULTS_BIN},
	};
	const char *cap = std::getenv("KX_MAX_TIER");
	bool seam = cap && *cap;
	for (const auto &b : bins) {
		if (prog != b.prog)
			continue;
		const char *env = std::getenv(b.env);
		// A binary named in the environment wins even when a tier cap is set.
		if (env && *env)
			return env;
		// The recursion is one step deep, since the new name contains "_faults"; it lets
		// KX_EXPORT_FAULTS or KX_IMPORT_FAULTS still choose the binary.
		return seam && prog.find("_faults") == std::string::npos ?
		    binary_for(prog + "_faults") : b.built;
	}
	ADD_FAILURE() << "no binary for " << prog;
	return prog;
}

std::vector<std::string>
runner_words()
{
	std::vector<std::string> words;
	const char *env = std::getenv("KX_RUNNER");
	std::istringstream in(env ? env : "");
	// Splits at white space alone; quotes in KX_RUNNER do not hold a word together.
	for (std::string w; in >> w;)
		words.push_back(w);
	return words;
}

void
set_limit(int resource, long long bytes)
{
	if (bytes < 0)
		return;
	struct rlimit rl;
	// The hard limit comes down too, so an unprivileged program cannot raise its own limit again.
	rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(bytes);
	if (::setrlimit(resource, &rl) != 0)
		::_exit(127);
}

// In the child, before exec: the run's own surroundings.  Ignored
// signals would stay ignored across exec and hide a program's own
// handling, so every one the tests meet starts with its default action.
void
child_setup(const RunSetup &setup)
{
	for (int sig : {SIGPIPE, SIGXFSZ, SIGALRM})
		std::signal(sig, SIG_DFL);
	for (int fd : setup.broken) {
		int p[2];
		if (::pipe(p) != 0 || ::dup2(p[1], fd) != fd)
			::_exit(127);
		::close(p[0]);
		::close(p[1]);
	}
	// Closing comes after the pipes are made: pipe() takes the lowest free descriptors and would
	// otherwise land in the places just vacated.
	for (int fd : setup.closed)
		::close(fd);
	set_limit(RLIMIT_FSIZE, setup.file_limit);
	set_limit(RLIMIT_AS, setup.memory_limit);
	::alarm(setup.time_limit);
	// The capture files exist by now, so this mask shapes only what the program creates.
	if (setup.umask >= 0)
		::umask(static_cast<mode_t>(setup.umask));
}

} // namespace

bool
native_run()
{
	std::vector<std::string> words = runner_words();
	return words.empty() || memcheck_run();
}

bool
memcheck_run()
{
	std::vector<std::string> words = runner_words();
	// Only the last path component counts, so /usr/bin/valgrind matches as well.
	return !words.empty() && fs::path(words[0]).filename().string() == "valgrind";
}

bool
wine_run()
{
	std::vector<std::string> words = runner_words();
	return !words.empty() &&
	    fs::path(words[0]).filename().string().compare(0, 4, "wine") == 0;
}

bool
windows_programs()
{
	for (const char *prog : {"kxexport", "kximport"}) {
		std::string ext = fs::path(binary_for(prog)).extension().string();
		for (char &c : ext)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		if (ext != ".exe")
			return false;
	}
	return true;
}

RunResult
run_prog(const std::string &prog, const std::vector<std::string> &args,
    const std::string &dir, const std::vector<std::string> &env, const RunSetup &setup)
{
	std::vector<std::string> words = runner_words();
	// The child changes to dir before exec, where a relative path to the binary would no longer
	// lead to it.
	words.push_back(fs::absolute(binary_for(prog)).string());
	words.insert(words.end(), args.begin(), args.end());
	std::vector<char *> argv;
	// argv points into the strings of words, which must not change from here until exec.
	for (std::string &w : words)
		argv.push_back(&w[0]);
	argv.push_back(nullptr);

	// These lie beside dir, not in it, so a test never finds them among the program's own files.
	std::string out_path = dir + ".out", err_path = dir + ".err";
	pid_t pid = ::fork();
	if (pid == 0) {
		int in = setup.input.empty() ? ::open("/dev/null", O_RDONLY) :
		    ::open((dir + "/" + setup.input).c_str(), O_RDWR);
		int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0)
			::_exit(127);
		for (const std::string &e : env) {
			// Splits at the first '=', so "A=b=c" sets A to "b=c".
			size_t eq = e.find('=');
			::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
		}
		::dup2(in, 0);
		::dup2(out, 1);
		::dup2(err, 2);
		// Must follow the dup2 calls, which would reopen the descriptors it closes and replace its
		// broken pipes.
		child_setup(setup);
		::execvp(argv[0], argv.data());
		::_exit(127);
	}
	// Status stays -1 if fork fails or a signal ends the run; 127 can also mean that the setup or
	// exec failed.
	RunResult r{-1, 0, "", ""};
	int st = 0;
	if (pid > 0 && ::waitpid(pid, &st, 0) == pid) {
		if (WIFEXITED(st))
			r.status = WEXITSTATUS(st);
		else if (WIFSIGNALED(st))
			r.signal = WTERMSIG(st);
	}
	r.out = read_file(out_path);
	r.err = read_file(err_path);
	::unlink(out_path.c_str());
	::unlink(err_path.c_str());
	return r;
}

std::string
reason(const SysError &e)
{
	if (!windows_programs())
		return reason(e.posix);
	return reason_line(wine_run() ? e.wine : e.windows);
}

std::string
reason(int posix)
{
	return reason_line(std::strerror(posix));
}

PipeInput::PipeInput(const std::string &bytes)
    : fd(-1)
{
	int p[2];

	// No close-on-exec: the programs inherit the reading end.
	if (::pipe(p) != 0) {
		ADD_FAILURE() << "no pipe";
		return;
	}
	// More than a pipe holds would wait for a reader for good.
	if (bytes.size() > 65536 ||
	    ::write(p[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
		ADD_FAILURE() << "the pipe does not hold " << bytes.size() << " bytes";
	::close(p[1]);
	// The writing end is closed by now, so a reader meets the end after the last byte instead of
	// waiting for more.
	fd = p[0];
}

std::string
PipeInput::written()
{
	std::string got;
	char buf[4096];
	ssize_t n;
	// Blocks while anyone still has the pipe open for writing. Bytes given to the constructor that
	// no program read come out here too.
	while ((n = ::read(fd, buf, sizeof buf)) > 0)
		got.append(buf, static_cast<size_t>(n));
	return got;
}

PipeInput::~PipeInput()
{
	if (fd >= 0)
		::close(fd);
}

StderrCapture::StderrCapture()
    : file((fs::temp_directory_path() / ("kxstderr-" + std::to_string(::getpid()))).string()),
      saved(::dup(2))
{
	// The initializer list has already duplicated the real descriptor 2 into saved, which the
	// destructor puts back.
	int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	::dup2(fd, 2);
	::close(fd);
}

StderrCapture::~StderrCapture()
{
	::dup2(saved, 2);
	::close(saved);
	::unlink(file.c_str());
}

std::string
StderrCapture::text() const
{
	return read_file(file);
}

void
ScratchTest::SetUp()
{
	const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
	std::string name = std::string(t->test_suite_name()) + "." + t->name();
	// Parameterized tests have slashes in their names: "Surroundings/ClosedStd" must become
	// "Surroundings_ClosedStd" to be one directory, not two.
	for (char &c : name)
		if (c == '/')
			c = '_';
	fs::path base = fs::temp_directory_path() / ("kxtest-" + std::to_string(::getpid()));
	fs::create_directories(base);
	dir = (base / name).string();
	fs::remove_all(dir);
	fs::create_directories(dir);
}

void
ScratchTest::TearDown()
{
	std::error_code ec;
	// A test may have taken permissions off dir, which would stop the removal. Errors go to ec, so
	// cleaning up does not throw for them.
	fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
	fs::remove_all(dir, ec);
}
