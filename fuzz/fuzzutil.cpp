// The helpers of the fuzz targets (see fuzzutil.h).
#include "fuzzutil.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include "stream.h"

namespace fs = std::filesystem;

namespace {

int report_fd = 2;	// the standard error the process started with
std::string scratch;
size_t buffer_size;

} // namespace

void
fuzz_setup()
{
	// Memory-backed where there is such a place: runs are several times
	// faster than on disk.
	std::error_code ec;
	fs::path base = std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", ec) ?
	    fs::path("/dev/shm") : fs::temp_directory_path();
	fs::path dir = base / ("kxfuzz-" + std::to_string(::getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir);
	scratch = dir.string();
	std::atexit([] {
		std::error_code gone;
		fs::remove_all(scratch, gone);
	});
	spill(at("probe"), "");
	Stream *probe = stream_open(at("probe").c_str(), "rb");
	check(probe != nullptr, "probe opened");
	buffer_size = stream_buffer_size(probe);
	stream_close(probe);
	report_fd = ::dup(2);
	__sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(report_fd)));
}

// Every target links this file, so the setup runs for each of them.
extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_setup();
	return 0;
}

size_t
stream_buffer_size()
{
	return buffer_size;
}

std::string
at(const char *name)
{
	return scratch + "/" + name;
}

std::string
slurp(const std::string &path)
{
	return file_bytes(path);
}

void
spill(const std::string &path, const std::string &bytes)
{
	check(put_file_bytes(path, bytes), "scratch file written");
}

bool
exists(const std::string &path)
{
	return ::access(path.c_str(), F_OK) == 0;
}

void
check(bool ok, const char *what)
{
	if (ok)
		return;
	std::string line = std::string("fuzz check failed: ") + what + "\n";
	if (::write(report_fd, line.data(), line.size()) < 0)
		std::abort();
	std::abort();
}

Run
run_main(int (*main_fn)(int, char **), const std::vector<std::string> &args)
{
	// main takes writable strings, so it gets pointers into copies. Growing words after this loop
	// could leave those pointers dangling.
	std::vector<std::string> words = args;
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(&w[0]);
	// argv ends in a null pointer, which words.size() leaves out of argc.
	argv.push_back(nullptr);

	// Standard error goes to a file for the run.
	int saved = ::dup(2);
	std::string cap_file = at("stderr.txt");
	int cap = ::open(cap_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	check(saved >= 0 && cap >= 0, "standard error caught");
	::dup2(cap, 2);
	::close(cap);
	Run r{0, ""};
	try {
		r.status = main_fn(static_cast<int>(words.size()), argv.data());
	} catch (const StreamExit &e) {
		r.status = e.status;
	}
	::dup2(saved, 2);
	::close(saved);
	r.err = slurp(cap_file);
	return r;
}

bool
subsequence(const std::string &sub, const std::string &all)
{
	// Taking the earliest match for each byte is enough: "ac" against "abc" brings i to 2 and
	// holds, "ca" stops at 1 and fails. An empty sub holds.
	size_t i = 0;
	for (size_t j = 0; i < sub.size() && j < all.size(); j++)
		if (sub[i] == all[j])
			i++;
	return i == sub.size();
}
