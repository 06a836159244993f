// The operating system's file calls, and nothing else.  Every open, read,
// write, seek, size query, truncation, identity test, close and heap
// allocation of the whole system goes through here, so a port or a test
// that needs to fail a call has one place to look.
// Each function first asks the fault seam (sysfault.h), which only test
// builds hold.  A call that fails leaves the system's reason for
// sys_error(), as a C library call leaves errno.
#ifndef SYSFILE_H
#define SYSFILE_H

#include <cstddef>
#include <cstdint>

// Opens an existing file for reading, or opens or creates one for writing
// without cutting it (sys_truncate does that, once the caller has made
// sure which file it is).  Files are always opened in binary mode.
// Returns a descriptor, or -1.
int sys_open(const char *name, bool writing);

// Cuts a file open for writing to length 0.  Devices and pipes have no
// length to cut and are left as they are.  Returns 0 or -1.
int sys_truncate(int fd);

// 1 when both descriptors are open on one file (device and inode, or
// volume and file index on Windows), 0 when not, -1 when that cannot be
// told.
int sys_same_file(int a, int b);

// Opens the null device on descriptor fd (0, 1 or 2) when fd is closed,
// so that no file opened later takes it; nothing to do when it is open.
// Returns 0 or -1.
int sys_std_fill(int fd);

// The null device's name, for messages.
const char *sys_null_name();

// Makes writes to a pipe whose reader has gone, or past the file size
// limit, fail with an error instead of ending the process by a signal.
void sys_quiet_writes();

// Heap memory (std::malloc's, released with std::free) for the stream
// layer and the header block; nullptr, with the error sys_no_memory,
// when there is none.
void *sys_alloc(size_t len);

// Why the last call that failed here failed: errno, or on Windows the
// Windows error (GetLastError).  Take it at once, for later calls may
// change it; sys_set_error() puts one back.
int sys_error();
void sys_set_error(int err);

// The errors of memory that ran out, of a write that took no byte (a
// full disk), of a call given what it cannot take, and of a file in use
// by someone else.
extern const int sys_no_memory;
extern const int sys_no_space;
extern const int sys_bad_argument;
extern const int sys_busy;

// Whether err says that the call was not permitted.
bool sys_denied(int err);

// The system's own description of err, in the system's language, with no
// final period or line end ("No such file or directory"), NUL ended,
// into buf of len bytes (256 hold any).
void sys_error_text(int err, char *buf, size_t len);

// One read or write call; returns the count moved, or -1 on failure.
// A short count is not an error.  Interrupted calls are retried.
long sys_read(int fd, void *buf, size_t len);
long sys_write(int fd, const void *buf, size_t len);

// Sets the offset from the start of the file; returns 0 or -1.
int sys_seek(int fd, int64_t off);

// Copies up to len bytes inside the kernel, from the current offset of
// `from` to that of `to`, and moves both offsets on.  Returns the count
// moved (0 at the end of `from`), or -1 when the copy failed or the
// system has no such copy between these two files (other file systems,
// pipes and devices, older kernels, no such call at all).  A -1 moves
// neither offset and says nothing of which file failed: the caller goes
// on through buffers, whose reads and writes tell.
long sys_copy(int from, int to, size_t len);

// False where sys_copy always refuses: no kernel copy in this build.
bool sys_has_copy();

// The length of the open file in bytes, or -1.
int64_t sys_size(int fd);

int sys_close(int fd);

// Makes standard output (1) or standard error (2) pass every byte as it
// is, so that the stream layer's line ends are the only ones; nothing to
// do where the system has no text mode of its own.  Returns 0 or -1.
int sys_std_binary(int fd);

#endif
