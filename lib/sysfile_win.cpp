// The operating system's file calls on Windows.
//
// Files are opened with CreateFile and then used through C runtime
// descriptors switched to binary mode, so the runtime adds no text
// translation of its own: the stream layer alone decides what a line end
// is, as on POSIX.  Offsets and sizes are 64-bit.  A directory opens for
// reading (and then fails to read), as it does on POSIX.
#include "sysfile.h"

#include "sysfault.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// The most one call moves; a short count is not an error.
const size_t max_transfer = size_t{1} << 30;

unsigned int
transfer_len(size_t len)
{
	return static_cast<unsigned int>(len < max_transfer ? len : max_transfer);
}

// Opens name with every sharing mode, so that other opens of the same
// file (ours included) go on as they would on POSIX.  Backup semantics
// let a directory open; links are followed, as stat() follows them.
HANDLE
open_handle(const char *name, DWORD access, DWORD disposition)
{
	const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	DWORD flags = FILE_ATTRIBUTE_NORMAL;

	if (disposition == OPEN_EXISTING)
		flags |= FILE_FLAG_BACKUP_SEMANTICS;
	return ::CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

bool
file_id(const char *name, BY_HANDLE_FILE_INFORMATION *info)
{
	if (sys_fault(call_stat, -1, name))
		return false;
	HANDLE h = open_handle(name, 0, OPEN_EXISTING);

	if (h == INVALID_HANDLE_VALUE)
		return false;
	BOOL ok = ::GetFileInformationByHandle(h, info);
	::CloseHandle(h);
	return ok != 0;
}

} // namespace

int
sys_open(const char *name, bool writing)
{
	if (sys_fault(call_open, -1, name))
		return -1;
	HANDLE h = writing ? open_handle(name, GENERIC_WRITE, CREATE_ALWAYS)
			   : open_handle(name, GENERIC_READ, OPEN_EXISTING);

	if (h == INVALID_HANDLE_VALUE)
		return -1;
	int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), writing ? 0 : _O_RDONLY);
	if (fd < 0) {
		::CloseHandle(h);
		return -1;
	}
	if (::_setmode(fd, _O_BINARY) == -1) {
		::_close(fd);
		return -1;
	}
	sys_fault_opened(fd, name);
	return fd;
}

long
sys_read(int fd, void *buf, size_t len)
{
	if (sys_fault(call_read, fd, nullptr))
		return -1;
	return ::_read(fd, buf, transfer_len(len));
}

long
sys_write(int fd, const void *buf, size_t len)
{
	if (sys_fault(call_write, fd, nullptr))
		return -1;
	return ::_write(fd, buf, transfer_len(len));
}

int
sys_seek(int fd, int64_t off)
{
	if (sys_fault(call_seek, fd, nullptr))
		return -1;
	return ::_lseeki64(fd, off, SEEK_SET) < 0 ? -1 : 0;
}

int64_t
sys_size(int fd)
{
	struct _stati64 st;

	if (sys_fault(call_size, fd, nullptr))
		return -1;
	if (::_fstati64(fd, &st) != 0)
		return -1;
	return st.st_size;
}

int
sys_close(int fd)
{
	if (sys_fault(call_close, fd, nullptr))
		return -1;
	return ::_close(fd);
}

int
sys_std_binary(int fd)
{
	return ::_setmode(fd, _O_BINARY) == -1 ? -1 : 0;
}

bool
sys_same_file(const char *a, const char *b)
{
	BY_HANDLE_FILE_INFORMATION ia, ib;

	if (!file_id(a, &ia) || !file_id(b, &ib))
		return false;
	return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
	    ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}
