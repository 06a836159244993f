// The operating system's file calls, and nothing else.  Every open, read,
// write, seek, size query and close of the whole system goes through here,
// so a port or a test that needs to fail a call has one place to look.
// Each function first asks the fault seam (sysfault.h), which only test
// builds hold.
#ifndef SYSFILE_H
#define SYSFILE_H

#include <cstddef>
#include <cstdint>

// Opens an existing file for reading, or creates/truncates one for writing.
// Files are always opened in binary mode.  Returns a descriptor, or -1.
int sys_open(const char *name, bool writing);

// One read or write call; returns the count moved, or -1 on failure.
// A short count is not an error.  Interrupted calls are retried.
long sys_read(int fd, void *buf, size_t len);
long sys_write(int fd, const void *buf, size_t len);

// Sets the offset from the start of the file; returns 0 or -1.
int sys_seek(int fd, int64_t off);

// The length of the open file in bytes, or -1.
int64_t sys_size(int fd);

int sys_close(int fd);

// Makes standard output (1) or standard error (2) pass every byte as it
// is, so that the stream layer's line ends are the only ones; nothing to
// do where the system has no text mode of its own.  Returns 0 or -1.
int sys_std_binary(int fd);

// True when both names lead to one existing file (device and inode, or
// volume and file index on Windows, so links and other spellings count).
// A name that does not exist is never the same file as anything.
bool sys_same_file(const char *a, const char *b);

#endif
