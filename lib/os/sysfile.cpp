// The operating system's file calls on POSIX systems (see sysfile.h),
// each behind the fault seam of the test builds.
#include "sysfile.h"

#include "sysfault.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char null_device[] = "/dev/null";

int
open_name(const char *name, int flags, mode_t mode = 0666)
{
	int fd;

	do
		fd = ::open(name, flags | O_CLOEXEC, mode);
	while (fd < 0 && errno == EINTR);
	return fd;
}

// A map's file opened without waiting for a FIFO's other end, and
// then blocking as any: a FIFO to be written is refused with the error
// of its seek (it has no reader, or cannot be positioned).
int
open_placed(const char *name, int flags)
{
	int fd = open_name(name, flags | O_NONBLOCK);
	struct stat st;

	if (fd < 0) {
		if (errno == ENXIO && ::stat(name, &st) == 0 && S_ISFIFO(st.st_mode))
			errno = ESPIPE;
		return -1;
	}
	int fl = ::fcntl(fd, F_GETFL);
	bool refused =
	    (flags & O_ACCMODE) != O_RDONLY && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
	if (refused || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
		int err = refused ? ESPIPE : errno;
		::close(fd);
		errno = err;
		return -1;
	}
	return fd;
}

} // namespace

int
sys_open(const char *name, SysOpen how)
{
	if (sys_fault(call_open, -1, name))
		return -1;
	int fd;
	switch (how) {
	case open_read:
		fd = open_name(name, O_RDONLY);
		break;
	case open_read_placed:
		fd = open_placed(name, O_RDONLY);
		break;
	case open_write:
		fd = open_name(name, O_WRONLY);
		break;
	default:
		fd = open_placed(name, O_WRONLY);
		break;
	}
	if (fd >= 0)
		sys_fault_opened(fd, name);
	return fd;
}

int
sys_create(const char *name, int like)
{
	struct stat st;

	if (sys_fault(call_open, -1, name))
		return -1;
	bool bits = like >= 0 && ::fstat(like, &st) == 0;
	mode_t mode = bits ? st.st_mode & 0777 : 0666;
	int fd = open_name(name, O_WRONLY | O_CREAT | O_EXCL, mode);
	if (fd < 0)
		return -1;
	// The mask has taken bits away; the replaced file's are put back.
	// A system that refuses leaves the file as the mask made it.
	if (bits)
		(void)::fchmod(fd, mode);
	sys_fault_opened(fd, name);
	return fd;
}

int
sys_is_fifo(const char *name)
{
	struct stat st;

	if (sys_fault(call_stat, -1, name))
		return 0;
	return ::stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
}

int
sys_kind(const char *name)
{
	struct stat st;

	if (sys_fault(call_stat, -1, name))
		return -1;
	if (::lstat(name, &st) != 0)
		return errno == ENOENT ? kind_none : -1;
	return S_ISDIR(st.st_mode) ? kind_dir : kind_other;
}

int
sys_rename(const char *from, const char *to, bool replace)
{
	if (sys_fault(call_rename, -1, from))
		return -1;
	if (replace)
		return ::rename(from, to);
#ifdef RENAME_NOREPLACE
	if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL && errno != ENOSYS)
		return -1;
#endif
	// Where the system cannot refuse a taken name in the same step: a
	// link under the new name, which can, then the old name removed.
	if (::link(from, to) != 0)
		return -1;
	return ::unlink(from);
}

int
sys_remove(const char *name)
{
	if (sys_fault(call_remove, -1, name))
		return -1;
	return ::unlink(name);
}

int
sys_file_id(int fd, SysFileId *id)
{
	struct stat st;

	if (sys_fault(call_stat, fd, nullptr))
		return -1;
	if (::fstat(fd, &st) != 0)
		return -1;
	id->volume = static_cast<uint64_t>(st.st_dev);
	id->index = static_cast<uint64_t>(st.st_ino);
	return S_ISREG(st.st_mode) ? 1 : 0;
}

int
sys_name_is(const char *name, const SysFileId *id)
{
	struct stat st;

	if (sys_fault(call_stat, -1, name))
		return -1;
	if (::lstat(name, &st) != 0)
		return errno == ENOENT ? 0 : -1;
	return static_cast<uint64_t>(st.st_dev) == id->volume &&
	    static_cast<uint64_t>(st.st_ino) == id->index;
}

long
sys_read(int fd, void *buf, size_t len)
{
	ssize_t n;

	if (sys_fault(call_read, fd, nullptr))
		return -1;
	len = sys_fault_read_len(len);
	do
		n = ::read(fd, buf, len);
	while (n < 0 && errno == EINTR);
	return n;
}

long
sys_write(int fd, const void *buf, size_t len)
{
	ssize_t n;

	if (sys_fault(call_write, fd, nullptr))
		return -1;
	do
		n = ::write(fd, buf, len);
	while (n < 0 && errno == EINTR);
	return n;
}

long
sys_copy(int from, int to, size_t len)
{
	if (sys_fault(call_copy, from, nullptr))
		return -1;
#ifdef KX_KERNEL_COPY
	ssize_t n;

	do
		n = ::copy_file_range(from, nullptr, to, nullptr, len, 0);
	while (n < 0 && errno == EINTR);
	return n;
#else
	(void)to;
	(void)len;
	return -1;
#endif
}

bool
sys_has_copy()
{
#ifdef KX_KERNEL_COPY
	return true;
#else
	return false;
#endif
}

int
sys_seek(int fd, int64_t off)
{
	if (sys_fault(call_seek, fd, nullptr))
		return -1;
	return ::lseek(fd, static_cast<off_t>(off), SEEK_SET) < 0 ? -1 : 0;
}

int64_t
sys_size(int fd)
{
	struct stat st;

	if (sys_fault(call_size, fd, nullptr))
		return -1;
	if (::fstat(fd, &st) != 0)
		return -1;
	return sys_fault_size(st.st_size);
}

int
sys_close(int fd)
{
	if (sys_fault(call_close, fd, nullptr))
		return -1;
	return ::close(fd);
}

int
sys_truncate(int fd)
{
	struct stat st;

	if (sys_fault(call_truncate, fd, nullptr))
		return -1;
	if (::fstat(fd, &st) != 0)
		return -1;
	// An empty file is left alone: cutting even that to 0 makes ext4
	// write out all the file's data at its close (its guard for files
	// rewritten in place), which costs a large new map some 25%.
	if (!S_ISREG(st.st_mode) || st.st_size == 0)
		return 0;
	int rc;
	do
		rc = ::ftruncate(fd, 0);
	while (rc != 0 && errno == EINTR);
	return rc;
}

int
sys_same_file(int a, int b)
{
	struct stat sa, sb;

	if (sys_fault(call_stat, a, nullptr))
		return -1;
	if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0)
		return -1;
	return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int
sys_on_std(int fd)
{
	struct stat st, std_st;

	if (sys_fault(call_stat, fd, nullptr))
		return -1;
	if (::fstat(fd, &st) != 0)
		return -1;
	for (int k = 0; k <= 2; k++)
		if (::fstat(k, &std_st) == 0 && std_st.st_dev == st.st_dev &&
		    std_st.st_ino == st.st_ino)
			return 1;
	return 0;
}

int
sys_std_fill(int fd)
{
	if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
		return 0;
	if (sys_fault(call_open, -1, null_device))
		return -1;
	// The lowest free descriptor is fd itself when the lower ones are
	// open, as they are when 0, 1 and 2 are filled in that order.
	int got = open_name(null_device, fd == 0 ? O_RDONLY : O_WRONLY);
	if (got < 0)
		return -1;
	if (got != fd) {
		int rc = ::dup2(got, fd);
		::close(got);
		if (rc != fd)
			return -1;
	}
	sys_fault_opened(fd, null_device);
	return 0;
}

const char *
sys_null_name()
{
	return null_device;
}

namespace {

void (*interrupt_fn)();

extern "C" void
on_interrupt(int sig)
{
	interrupt_fn();
	// The handler was reset to the default action on entry: the signal,
	// blocked until the handler returns, then ends the process.
	::raise(sig);
}

} // namespace

void
sys_on_interrupt(void (*fn)())
{
	static const int signals[] = {SIGINT, SIGTERM, SIGHUP};

	interrupt_fn = fn;
	for (int sig : signals) {
		struct sigaction was, sa = {};
		if (::sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
			continue;
		sa.sa_handler = on_interrupt;
		sigemptyset(&sa.sa_mask);
		sa.sa_flags = SA_RESETHAND;
		::sigaction(sig, &sa, nullptr);
	}
}

void
sys_quiet_writes()
{
	// Setting a disposition of these two signals cannot fail.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
}

int
sys_std_binary(int)
{
	return 0;
}

const int sys_no_memory = ENOMEM;
const int sys_no_space = ENOSPC;
const int sys_bad_argument = EINVAL;
const int sys_busy = EBUSY;
const int sys_exists = EEXIST;
const int sys_no_seek = ESPIPE;

bool
sys_taken(int err)
{
	return err == EEXIST;
}

bool
sys_missing(int err)
{
	return err == ENOENT;
}

bool
sys_denied(int err)
{
	return err == EACCES || err == EPERM;
}

int
sys_error()
{
	return errno;
}

void
sys_set_error(int err)
{
	errno = err;
}

void
sys_error_text(int err, char *buf, size_t len)
{
	// The program runs in the C locale: the C library's own words.
	std::snprintf(buf, len, "%s", std::strerror(err));
}
