/*
 * Wraps the POSIX descriptor calls, turning failures into -1 or false. Each wrapper that reaches
 * the system asks sys_fault first, and a fault ends it before the real call is made. Open, read
 * and write repeat while a signal interrupts them.
 */
#include "sysfile.h"

#include "sysfault.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int
sys_open(const char *name, bool writing)
{
	int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
	int fd;

	if (sys_fault(call_open, -1, name))
		return -1;
	do
		fd = ::open(name, flags | O_CLOEXEC, 0666);
	while (fd < 0 && errno == EINTR);
	if (fd >= 0)
		sys_fault_opened(fd, name);
	return fd;
}

long
sys_read(int fd, void *buf, size_t len)
{
	ssize_t n;

	if (sys_fault(call_read, fd, nullptr))
		return -1;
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

int
sys_seek(int fd, int64_t off)
{
	if (sys_fault(call_seek, fd, nullptr))
		return -1;
	// lseek gives the new offset, which is cut down to 0 for success.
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
	return st.st_size;
}

int
sys_close(int fd)
{
	if (sys_fault(call_close, fd, nullptr))
		return -1;
	// Not repeated on EINTR: Linux has freed the descriptor by then, and a second close could hit
	// a file opened since.
	return ::close(fd);
}

int
sys_std_binary(int)
{
	return 0;
}

namespace {

bool
stat_name(const char *name, struct stat *st)
{
	return !sys_fault(call_stat, -1, name) && ::stat(name, st) == 0;
}

} // namespace

bool
sys_same_file(const char *a, const char *b)
{
	struct stat sa, sb;

	if (!stat_name(a, &sa) || !stat_name(b, &sb))
		return false;
	// Inode numbers are unique only within one device, so both must match.
	return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
