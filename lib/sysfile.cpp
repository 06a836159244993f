#include "sysfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int
sys_open(const char *name, bool writing)
{
	int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
	int fd;

	do
		fd = ::open(name, flags | O_CLOEXEC, 0666);
	while (fd < 0 && errno == EINTR);
	return fd;
}

long
sys_read(int fd, void *buf, size_t len)
{
	ssize_t n;

	do
		n = ::read(fd, buf, len);
	while (n < 0 && errno == EINTR);
	return n;
}

long
sys_write(int fd, const void *buf, size_t len)
{
	ssize_t n;

	do
		n = ::write(fd, buf, len);
	while (n < 0 && errno == EINTR);
	return n;
}

int
sys_seek(int fd, int64_t off)
{
	return ::lseek(fd, static_cast<off_t>(off), SEEK_SET) < 0 ? -1 : 0;
}

int64_t
sys_size(int fd)
{
	struct stat st;

	if (::fstat(fd, &st) != 0)
		return -1;
	return st.st_size;
}

int
sys_close(int fd)
{
	return ::close(fd);
}

int
sys_std_binary(int)
{
	return 0;
}

bool
sys_same_file(const char *a, const char *b)
{
	struct stat sa, sb;

	if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
		return false;
	return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
