// A seam for tests: makes the k-th operating-system call of one kind fail.
//
// Only the kxlib_faults variant of the library (compile definition
// KX_FAULT_SEAM) holds the seam; in the production library every hook
// below is an empty inline function and the programs read no
// environment.  Each sys_* function asks the seam first, so a port of
// sysfile gets the same fault points by adding the same calls.
//
// A test program built on the seam takes its plan from the environment:
//	KX_FAULT="KIND K ERROR"	fail the K-th call (from 1) of KIND, one of
//				open read write copy seek size close stat
//				truncate rename remove alloc, with ERROR one of ENOSPC,
//				EIO, EACCES, ESPIPE, or EXDEV (a kernel copy
//				refused, so that it goes through buffers):
//				errno, and on Windows the Windows error of
//				the same meaning, tells the reason
//	KX_FAULT="read K SHORT"	the K-th read moves one byte, though asked
//				for more and the file holding more, with no
//				error, as a read of a pipe or of a network
//				file may
//	KX_FAULT="size K GROW"	the K-th size query, and every one after
//				it, reports grow_bytes more than the file
//				holds: a file cut short or emptied since it
//				was measured
//	KX_FAULT_NOCOPY=1	refuse every kernel copy, as a system without
//				one does; these refusals count as no call
//	KX_FAULT_LOG=FILE	when the call is reached, write "KIND K NAME"
//				to FILE, NAME being the file it concerned
//				(<stdout>, <stderr> for the console,
//				<memory> for an allocation)
//	KX_FAULT_SWAP="HOW NAME TARGET [N]"
//				just before the N-th open of NAME (the
//				first by default), make NAME another name
//				of TARGET, HOW being link (a hard link) or
//				symlink: a rename or link swapped in by
//				someone else
// stat is the test whether two open files are one, and the other looks
// at a file or a name (what kind it is, its identity); open includes
// opening the null device on a closed standard descriptor, and creating
// a file; rename and remove are those of names.  Stream tell makes no
// call of its own (the position is counted from the buffer) and flush is
// a write, so neither has a kind.
#ifndef SYSFAULT_H
#define SYSFAULT_H

#include <cstddef>
#include <cstdint>

enum SysCall {
	call_open, call_read, call_write, call_copy, call_seek, call_size,
	call_close, call_stat, call_truncate, call_rename, call_remove, call_alloc,
	n_sys_calls
};

#ifdef KX_FAULT_SEAM

// True when this call is to fail; errno (and on Windows the Windows
// error) is then set.  fd is the file of a call on an open file, name
// that of a call taking a name (else -1 and nullptr).
bool sys_fault(SysCall call, int fd, const char *name);

// Records the name of a newly opened descriptor for the log.
void sys_fault_opened(int fd, const char *name);

// What a bent call (SHORT, GROW) does in place of the system's answer,
// asked right after sys_fault(): the length a read asks the system for,
// and the size a query reports.
size_t sys_fault_read_len(size_t len);
int64_t sys_fault_size(int64_t size);

// In-process plans: fail the k-th call of `call` from now on with the
// errno err (one of those above), or bend it (fault_short, fault_grow);
// k = 0 disarms.  sys_fault_hit() is the file the failed or bent call
// concerned, or nullptr while the call has not been reached.
const int fault_short = -1, fault_grow = -2;
const int64_t grow_bytes = 4096;
void sys_fault_arm(SysCall call, long k, int err);
const char *sys_fault_hit();

const char *sys_call_name(SysCall call);

#else

inline bool sys_fault(SysCall, int, const char *) { return false; }
inline void sys_fault_opened(int, const char *) {}
inline size_t
sys_fault_read_len(size_t len)
{
	return len;
}
inline int64_t
sys_fault_size(int64_t size)
{
	return size;
}

#endif

#endif
