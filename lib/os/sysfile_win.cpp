// The operating system's file calls on Windows.
//
// Files are opened with CreateFile and kept as C runtime descriptors in
// binary mode; reads, writes, seeks and sizes go to the handle itself, so
// that the runtime adds no text translation of its own (the stream layer
// alone decides what a line end is, as on POSIX) and every failure leaves
// the Windows error that says why.  Offsets and sizes are 64-bit.  A
// directory opens for reading (and then fails to read), as it does on
// POSIX, and a pipe cannot be positioned.
#include "sysfile.h"

#include "sysfault.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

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
// file (ours included) go on as they would on POSIX, and an open file
// may be renamed (share-delete: the old map, kept as NAME~ when it is
// edited in place).  Backup semantics let a directory open for reading;
// links are followed, as stat() follows them.
HANDLE
open_handle(const char *name, DWORD access, DWORD disposition)
{
	const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	DWORD flags = FILE_ATTRIBUTE_NORMAL;

	if (disposition == OPEN_EXISTING && access == GENERIC_READ)
		flags |= FILE_FLAG_BACKUP_SEMANTICS;
	return ::CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// The file a name itself leads to, a link not followed, for a look at
// what it is.
HANDLE
look_handle(const char *name)
{
	const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

	return ::CreateFileA(name, 0, share, nullptr, OPEN_EXISTING,
	    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool
missing(DWORD err)
{
	return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

HANDLE
handle_of(int fd)
{
	return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A disk file, as opposed to a device, the console or a pipe.
bool
on_disk(HANDLE h)
{
	return ::GetFileType(h) == FILE_TYPE_DISK;
}

// Wraps an open handle in a C runtime descriptor in binary mode.
int
descriptor_of(HANDLE h, bool writing)
{
	int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), writing ? 0 : _O_RDONLY);
	if (fd < 0) {
		::CloseHandle(h);
		::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
		return -1;
	}
	if (::_setmode(fd, _O_BINARY) == -1) {
		::_close(fd);
		::SetLastError(ERROR_INVALID_HANDLE);
		return -1;
	}
	return fd;
}

const char null_device[] = "NUL";

} // namespace

// Windows has no FIFOs; a pipe given as a map to write is refused as
// its seek would be.
int
sys_open(const char *name, SysOpen how)
{
	if (sys_fault(call_open, -1, name))
		return -1;
	bool writing = how == open_write || how == open_write_placed;
	HANDLE h = open_handle(name, writing ? GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING);

	if (h == INVALID_HANDLE_VALUE)
		return -1;
	if (how == open_write_placed && ::GetFileType(h) == FILE_TYPE_PIPE) {
		::CloseHandle(h);
		::SetLastError(ERROR_SEEK_ON_DEVICE);
		return -1;
	}
	int fd = descriptor_of(h, writing);
	if (fd >= 0)
		sys_fault_opened(fd, name);
	return fd;
}

// Permission bits are POSIX's; a new file here gets the folder's.
int
sys_create(const char *name, int)
{
	if (sys_fault(call_open, -1, name))
		return -1;
	HANDLE h = open_handle(name, GENERIC_WRITE, CREATE_NEW);

	if (h == INVALID_HANDLE_VALUE)
		return -1;
	int fd = descriptor_of(h, true);
	if (fd >= 0)
		sys_fault_opened(fd, name);
	return fd;
}

int
sys_is_fifo(const char *name)
{
	sys_fault(call_stat, -1, name);
	return 0;
}

int
sys_kind(const char *name)
{
	if (sys_fault(call_stat, -1, name))
		return -1;
	DWORD attr = ::GetFileAttributesA(name);

	if (attr == INVALID_FILE_ATTRIBUTES)
		return missing(::GetLastError()) ? kind_none : -1;
	return (attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT)
	    ? kind_dir
	    : kind_other;
}

int
sys_rename(const char *from, const char *to, bool replace)
{
	if (sys_fault(call_rename, -1, from))
		return -1;
	return ::MoveFileExA(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0) ? 0 : -1;
}

int
sys_remove(const char *name)
{
	if (sys_fault(call_remove, -1, name))
		return -1;
	return ::DeleteFileA(name) ? 0 : -1;
}

namespace {

int
id_of(HANDLE h, SysFileId *id)
{
	BY_HANDLE_FILE_INFORMATION info;

	if (!on_disk(h))
		return 0;
	if (!::GetFileInformationByHandle(h, &info))
		return -1;
	id->volume = info.dwVolumeSerialNumber;
	id->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
	return 1;
}

} // namespace

int
sys_file_id(int fd, SysFileId *id)
{
	if (sys_fault(call_stat, fd, nullptr))
		return -1;
	HANDLE h = handle_of(fd);

	if (h == INVALID_HANDLE_VALUE) {
		::SetLastError(ERROR_INVALID_HANDLE);
		return -1;
	}
	return id_of(h, id);
}

int
sys_name_is(const char *name, const SysFileId *id)
{
	if (sys_fault(call_stat, -1, name))
		return -1;
	HANDLE h = look_handle(name);
	SysFileId got;

	if (h == INVALID_HANDLE_VALUE)
		return missing(::GetLastError()) ? 0 : -1;
	int rc = id_of(h, &got);
	::CloseHandle(h);
	if (rc <= 0)
		return rc;
	return got.volume == id->volume && got.index == id->index;
}

long
sys_read(int fd, void *buf, size_t len)
{
	DWORD got;

	if (sys_fault(call_read, fd, nullptr))
		return -1;
	if (!::ReadFile(handle_of(fd), buf, transfer_len(sys_fault_read_len(len)), &got, nullptr))
		// A pipe whose writer has gone has come to its end.
		return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
	return static_cast<long>(got);
}

long
sys_write(int fd, const void *buf, size_t len)
{
	DWORD put;

	if (sys_fault(call_write, fd, nullptr))
		return -1;
	if (!::WriteFile(handle_of(fd), buf, transfer_len(len), &put, nullptr))
		return -1;
	return static_cast<long>(put);
}

// Windows copies whole files only: every range goes through the stream
// buffers.
long
sys_copy(int from, int, size_t)
{
	sys_fault(call_copy, from, nullptr);
	return -1;
}

bool
sys_has_copy()
{
	return false;
}

// Windows takes any position for a pipe and then reads on from where it
// is; the file calls refuse it, as a POSIX system does.
int
sys_seek(int fd, int64_t off)
{
	if (sys_fault(call_seek, fd, nullptr))
		return -1;
	HANDLE h = handle_of(fd);
	LARGE_INTEGER to;

	if (::GetFileType(h) == FILE_TYPE_PIPE) {
		::SetLastError(ERROR_SEEK_ON_DEVICE);
		return -1;
	}
	to.QuadPart = off;
	return ::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) ? 0 : -1;
}

// Devices, the console and pipes have no length: 0, as the C runtime says.
int64_t
sys_size(int fd)
{
	if (sys_fault(call_size, fd, nullptr))
		return -1;
	HANDLE h = handle_of(fd);
	LARGE_INTEGER size;

	if (h == INVALID_HANDLE_VALUE) {
		::SetLastError(ERROR_INVALID_HANDLE);
		return -1;
	}
	if (!on_disk(h))
		return 0;
	return ::GetFileSizeEx(h, &size) ? sys_fault_size(size.QuadPart) : -1;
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

int
sys_truncate(int fd)
{
	if (sys_fault(call_truncate, fd, nullptr))
		return -1;
	HANDLE h = handle_of(fd);
	LARGE_INTEGER zero = {};

	if (h == INVALID_HANDLE_VALUE) {
		::SetLastError(ERROR_INVALID_HANDLE);
		return -1;
	}
	if (!on_disk(h))
		return 0;
	if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
		return -1;
	return 0;
}

// Devices, the console and pipes hold nothing that a write could
// overwrite, and have no file index: they are never the same file.
int
sys_same_file(int a, int b)
{
	if (sys_fault(call_stat, a, nullptr))
		return -1;
	HANDLE ha = handle_of(a), hb = handle_of(b);
	BY_HANDLE_FILE_INFORMATION ia, ib;

	if (ha == INVALID_HANDLE_VALUE || hb == INVALID_HANDLE_VALUE) {
		::SetLastError(ERROR_INVALID_HANDLE);
		return -1;
	}
	if (!on_disk(ha) || !on_disk(hb))
		return 0;
	if (!::GetFileInformationByHandle(ha, &ia) || !::GetFileInformationByHandle(hb, &ib))
		return -1;
	return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
	    ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int
sys_on_std(int fd)
{
	if (sys_fault(call_stat, fd, nullptr))
		return -1;
	HANDLE h = handle_of(fd);
	BY_HANDLE_FILE_INFORMATION info, std_info;

	if (h == INVALID_HANDLE_VALUE) {
		::SetLastError(ERROR_INVALID_HANDLE);
		return -1;
	}
	if (!on_disk(h))
		return 0;
	if (!::GetFileInformationByHandle(h, &info))
		return -1;
	for (int k = 0; k <= 2; k++) {
		HANDLE std_h = handle_of(k);
		if (std_h != INVALID_HANDLE_VALUE && on_disk(std_h) &&
		    ::GetFileInformationByHandle(std_h, &std_info) &&
		    std_info.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
		    std_info.nFileIndexHigh == info.nFileIndexHigh &&
		    std_info.nFileIndexLow == info.nFileIndexLow)
			return 1;
	}
	return 0;
}

// The runtime's descriptors 0, 1 and 2 stand for the standard handles
// the process was started with; a missing one has no handle.
int
sys_std_fill(int fd)
{
	static const DWORD std_ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
	HANDLE given = ::GetStdHandle(std_ids[fd]);

	if (given != nullptr && given != INVALID_HANDLE_VALUE)
		return 0;
	if (sys_fault(call_open, -1, null_device))
		return -1;
	HANDLE h = open_handle(null_device, fd == 0 ? GENERIC_READ : GENERIC_WRITE,
	    OPEN_EXISTING);
	if (h == INVALID_HANDLE_VALUE)
		return -1;
	int got = descriptor_of(h, fd != 0);
	if (got < 0)
		return -1;
	if (got != fd) {
		int rc = ::_dup2(got, fd);
		::_close(got);
		if (rc != 0) {
			::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
			return -1;
		}
	}
	sys_fault_opened(fd, null_device);
	return 0;
}

const char *
sys_null_name()
{
	return null_device;
}

// A console control handler runs in a thread of its own while the
// program goes on writing, and a file that is open cannot lose its name
// there: a Ctrl-C leaves the new map, whose first bytes are zeros,
// beside NAME~.
void
sys_on_interrupt(void (*)())
{
}

// Windows has neither signal: a write to a pipe whose reader has gone
// fails with an error, as it does here on POSIX.
void
sys_quiet_writes()
{
}

const int sys_no_memory = ERROR_NOT_ENOUGH_MEMORY;
const int sys_no_space = ERROR_DISK_FULL;
const int sys_bad_argument = ERROR_INVALID_PARAMETER;
const int sys_busy = ERROR_BUSY;
const int sys_exists = ERROR_FILE_EXISTS;
const int sys_no_seek = ERROR_SEEK_ON_DEVICE;

// CreateFile says the one, MoveFileEx the other.
bool
sys_taken(int err)
{
	return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
}

bool
sys_missing(int err)
{
	return err == ERROR_FILE_NOT_FOUND;
}

bool
sys_denied(int err)
{
	return err == ERROR_ACCESS_DENIED;
}

int
sys_error()
{
	return static_cast<int>(::GetLastError());
}

void
sys_set_error(int err)
{
	::SetLastError(static_cast<DWORD>(err));
}

// FormatMessage's text in the language it picks for a neutral request
// (the user's, else the system's), in the ANSI code page, which the
// manifest makes UTF-8; its line end and final period taken off.
void
sys_error_text(int err, char *buf, size_t len)
{
	const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
	DWORD max = len < 0xFFFF ? static_cast<DWORD>(len) : 0xFFFF;
	DWORD n = ::FormatMessageA(flags, nullptr, static_cast<DWORD>(err), 0, buf, max, nullptr);

	if (n == 0) {
		std::snprintf(buf, len, "Windows error %d", err);
		return;
	}
	while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' ||
	    buf[n - 1] == '.'))
		n--;
	buf[n] = '\0';
}
