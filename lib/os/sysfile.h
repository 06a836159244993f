// The operating system's file calls, and nothing else.  Every open, read,
// write, seek, size query, truncation, identity test, rename, removal,
// close and heap allocation of the whole system goes through here, so a port or a test
// that needs to fail a call has one place to look.
// Each function first asks the fault seam (sysfault.h), which only test
// builds hold.  A call that fails leaves the system's reason for
// sys_error(), as a C library call leaves errno.
#ifndef SYSFILE_H
#define SYSFILE_H

#include <cstddef>
#include <cstdint>

// How sys_open() opens a file.  A map is read and written at places, so
// a FIFO (a named pipe) given as one is opened without waiting for its
// other end: read, it fails its first seek; written, it is refused at
// once with the error of a seek, as a pipe is.  A def is a stream, and
// a FIFO given as one waits for its other end, as any reader or writer
// of it does.
enum SysOpen {
	open_read,		// reading a stream (a def)
	open_read_placed,	// reading a map, or a look at a file
	open_write,		// writing a stream, made when missing
	open_write_placed,	// writing a map, made when missing
};

// Opens an existing file for reading, or opens or creates one for writing
// without cutting it (sys_truncate does that, once the caller has made
// sure which file it is).  Files are always opened in binary mode.
// Returns a descriptor, or -1.
int sys_open(const char *name, SysOpen how);

// Creates name for writing, failing with sys_exists when the name is
// taken (by any file, a link to none included).  On POSIX, the file
// gets the permission bits of the file open on like, whatever the file
// mode creation mask; like -1 gives the usual bits.  A descriptor, or -1.
int sys_create(const char *name, int like);

// Whether name is the name of a FIFO (a named pipe); 0 when it is not,
// or when that cannot be told.
int sys_is_fifo(const char *name);

// What a name leads to, the name itself when it is a symbolic link:
// nothing, a directory, or another kind of file; -1 when that cannot be
// told.
enum SysKind { kind_none, kind_dir, kind_other };
int sys_kind(const char *name);

// Renames from as to; with replace, a file named to (not a directory)
// is replaced in the same step, else the rename fails with sys_exists
// when to is taken.  A symbolic link is renamed itself.  0 or -1.
int sys_rename(const char *from, const char *to, bool replace);

// Removes the name of a file (a symbolic link itself).  0 or -1.
int sys_remove(const char *name);

// The identity of a file, as the same-file tests compare it.
struct SysFileId {
	uint64_t volume, index;
};

// The identity of the file open on fd: 1 when it is a file on disk, 0
// when it is a device, a pipe or the console, -1 when it cannot be told.
int sys_file_id(int fd, SysFileId *id);

// Whether name (itself, when it is a symbolic link) is that file: 1, 0,
// or -1 when that cannot be told.
int sys_name_is(const char *name, const SysFileId *id);

// Cuts a file open for writing to length 0.  Devices and pipes have no
// length to cut and are left as they are.  Returns 0 or -1.
int sys_truncate(int fd);

// 1 when the file open on fd is also that of a standard descriptor (0, 1
// or 2), as when it was named /dev/stdout; 0 when not, -1 when that
// cannot be told.
int sys_on_std(int fd);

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

// Makes an interrupt, a terminate or a hangup signal (Ctrl-C, kill, a
// closed terminal) call fn and then end the process by that signal, as
// it would have; a signal ignored from the start stays ignored.  fn may
// make only the calls that a signal handler may (open, stat, rename,
// unlink and the like).  POSIX; nothing on Windows, whose console
// handler runs beside the program rather than instead of it.
void sys_on_interrupt(void (*fn)());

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

// The error of a name that is taken, and of a file that cannot be
// positioned (a pipe).
extern const int sys_exists;
extern const int sys_no_seek;

// Whether err says that the name is taken, and that it leads to no file.
bool sys_taken(int err);
bool sys_missing(int err);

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
