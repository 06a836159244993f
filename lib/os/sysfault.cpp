// The fault seam of test builds; see sysfault.h.
#include "sysfault.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

const char *const call_names[n_sys_calls] = {
	"open", "read", "write", "copy", "seek", "size", "close", "stat",
	"truncate", "rename", "remove", "alloc"
};

const int max_fds = 256;

// The errors a plan may inject, with the Windows error of each meaning.
const struct {
	const char *name;
	int err;
	unsigned long windows;
} errors[] = {
	{"ENOSPC", ENOSPC, 112},	// ERROR_DISK_FULL
	{"EIO", EIO, 1117},		// ERROR_IO_DEVICE
	{"EACCES", EACCES, 5},		// ERROR_ACCESS_DENIED
	{"ESPIPE", ESPIPE, 132},	// ERROR_SEEK_ON_DEVICE
	{"EXDEV", EXDEV, 17},		// ERROR_NOT_SAME_DEVICE
};

struct Plan {
	bool loaded;		// environment read
	SysCall call;
	long k;			// call to fail, from 1; 0 when disarmed
	long seen;		// calls of that kind so far
	int err;
	int bend; // 0, fault_short or fault_grow: bend, not fail
	bool fired;
	bool bent;		// the call just asked is to be bent
	bool nocopy;		// KX_FAULT_NOCOPY: every kernel copy refused
	std::string hit;	// file of the failed call
	std::string log;	// KX_FAULT_LOG, or empty
	std::string swap_how, swap_name, swap_target;	// KX_FAULT_SWAP
	long swap_open; // opens of swap_name to come before the swap
	std::string fds[max_fds];
};

Plan plan;

bool
parse_call(const char *word, SysCall *call)
{
	for (int i = 0; i < n_sys_calls; i++)
		if (std::strcmp(word, call_names[i]) == 0) {
			*call = static_cast<SysCall>(i);
			return true;
		}
	return false;
}

bool
parse_error(const char *word, int *err)
{
	for (const auto &e : errors)
		if (std::strcmp(word, e.name) == 0) {
			*err = e.err;
			return true;
		}
	return false;
}

// SHORT for a read, GROW for a size query.
bool
parse_bend(SysCall call, const char *word, int *bend)
{
	if (call == call_read && std::strcmp(word, "SHORT") == 0)
		*bend = fault_short;
	else if (call == call_size && std::strcmp(word, "GROW") == 0)
		*bend = fault_grow;
	else
		return false;
	return true;
}

// Sets errno, and on Windows the Windows error, to err.
void
set_error(int err)
{
	errno = err;
#ifdef _WIN32
	for (const auto &e : errors)
		if (e.err == err)
			::SetLastError(e.windows);
#endif
}


void
load_swap()
{
	const char *env = std::getenv("KX_FAULT_SWAP");
	char how[16], name[4096], target[4096];
	long nth = 1;

	if (!env)
		return;
	int words = std::sscanf(env, "%15s %4095s %4095s %ld", how, name, target, &nth);
	if (words < 3 || nth < 1 ||
	    (std::strcmp(how, "link") != 0 && std::strcmp(how, "symlink") != 0)) {
		std::fprintf(stderr, "KX_FAULT_SWAP: cannot use \"%s\"\n", env);
		std::abort();
	}
	plan.swap_how = how;
	plan.swap_name = name;
	plan.swap_target = target;
	plan.swap_open = nth;
}

// Puts a new name in place of swap_name in one step, as a rename by
// someone else would.
void
swap_in(const char *name)
{
	if (plan.swap_name.empty() || plan.swap_name != name || --plan.swap_open > 0)
		return;
#ifndef _WIN32
	std::string tmp = plan.swap_name + ".swap";
	const char *target = plan.swap_target.c_str();
	int rc = plan.swap_how == "link" ? ::link(target, tmp.c_str()) :
	    ::symlink(target, tmp.c_str());
	if (rc != 0 || std::rename(tmp.c_str(), name) != 0) {
		std::fprintf(stderr, "KX_FAULT_SWAP: cannot swap in %s\n", name);
		std::abort();
	}
#endif
	plan.swap_name.clear();
}

// Reads KX_FAULT, KX_FAULT_LOG, KX_FAULT_NOCOPY and KX_FAULT_SWAP once.
// A plan that does not parse arms nothing, and says so, so that a test
// cannot pass by accident.
void
load()
{
	plan.loaded = true;
	plan.fds[1] = "<stdout>";
	plan.fds[2] = "<stderr>";
	const char *env = std::getenv("KX_FAULT");
	const char *log = std::getenv("KX_FAULT_LOG");
	const char *nocopy = std::getenv("KX_FAULT_NOCOPY");
	plan.nocopy = nocopy && std::strcmp(nocopy, "1") == 0;
	if (log)
		plan.log = log;
	load_swap();
	if (!env)
		return;
	char kind[16], err[16];
	long k;
	int code;
	SysCall call;
	if (std::sscanf(env, "%15s %ld %15s", kind, &k, err) != 3 || k < 1 ||
	    !parse_call(kind, &call) || !(parse_error(err, &code) || parse_bend(call, err, &code))) {
		std::fprintf(stderr, "KX_FAULT: cannot use \"%s\"\n", env);
		std::abort();
	}
	sys_fault_arm(call, k, code);
}

void
write_log(const char *name)
{
	if (plan.log.empty())
		return;
	std::FILE *f = std::fopen(plan.log.c_str(), "w");
	if (f) {
		std::fprintf(f, "%s %ld %s\n", call_names[plan.call], plan.k, name);
		std::fclose(f);
	}
}

} // namespace

bool
sys_fault(SysCall call, int fd, const char *name)
{
	if (!plan.loaded)
		load();
	if (call == call_open && name)
		swap_in(name);
	if (call == call_copy && plan.nocopy) {
		set_error(EXDEV);
		return true;
	}
	if (plan.k == 0 || call != plan.call)
		return false;
	// A size that grew stays grown: the file does not come back.
	if (plan.fired && plan.bend == fault_grow) {
		plan.bent = true;
		return false;
	}
	if (++plan.seen != plan.k)
		return false;
	if (!name)
		name = fd >= 0 && fd < max_fds && !plan.fds[fd].empty() ?
		    plan.fds[fd].c_str() : "?";
	plan.fired = true;
	plan.hit = name;
	write_log(name);
	if (plan.bend != 0) {
		plan.bent = true;
		return false;
	}
	set_error(plan.err);
	return true;
}

size_t
sys_fault_read_len(size_t len)
{
	if (!plan.bent)
		return len;
	plan.bent = false;
	return len > 1 ? 1 : len;
}

int64_t
sys_fault_size(int64_t size)
{
	if (!plan.bent)
		return size;
	plan.bent = false;
	return size + grow_bytes;
}

void
sys_fault_opened(int fd, const char *name)
{
	if (fd >= 0 && fd < max_fds)
		plan.fds[fd] = name;
}

void
sys_fault_arm(SysCall call, long k, int err)
{
	if (!plan.loaded)
		load();
	plan.call = call;
	plan.k = k;
	plan.seen = 0;
	plan.bend = err == fault_short || err == fault_grow ? err : 0;
	plan.err = plan.bend != 0 ? 0 : err;
	plan.fired = plan.bent = false;
	plan.hit.clear();
}

const char *
sys_fault_hit()
{
	return plan.fired ? plan.hit.c_str() : nullptr;
}

const char *
sys_call_name(SysCall call)
{
	return call_names[call];
}
