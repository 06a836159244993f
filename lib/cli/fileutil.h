// File helpers shared by both programs: probing, opening and closing with
// a reported failure, and the messages that name a file and end the run.
#ifndef FILEUTIL_H
#define FILEUTIL_H

#include <cstddef>
#include <cstdint>

#include "mapkind.h"
#include "stream.h"

// Sets up the streams (stream_start); 0, or -1 after a message when the
// null device cannot be opened.
int start_streams();

// 1 when the file can be opened for reading; otherwise prints the
// not-found message, with the system's reason, and returns 0.  Leaves
// nothing open.
int fexist(const char *filename);

// The open stream, or nullptr after a message naming the file and the
// system's reason.
Stream *safeopen(const char *filename, const char *mode);

// Opens filename for writing unless it is the file of one of the n
// streams in inputs, whose names are input_names (the first n_renamable
// of them may be the file that is kept as filename~), or a file that
// keep_file keeps for its first bytes; how says what becomes of the
// file it replaces (stream_create).  The open stream, or nullptr after a
// message: the would-be-overwritten message naming that input or the
// file kept, the could-not-create message naming filename~ when a
// rename failed, or the one safeopen gives (also for a test or cut that
// failed).
Stream *safecreate(const char *filename, const char *mode, Stream *const *inputs,
    const char *const *input_names, size_t n, StreamKeep keep_file = nullptr,
    StreamReplace how = replace_cut, size_t n_renamable = 0);

// Closes an output stream that filename names; when a write, flush, seek
// or close of it failed, ends the process with status 1 after the
// could-not-write message and the system's reason.
void safeclose(Stream *s, const char *filename);

// Ends the process with status 1 when argc counts more names than the
// program takes (taken, after its own name): the message names the
// first one not taken, before anything is opened.
void refuse_extra_names(int argc, char **argv, int taken);

// Prints an error text and then the file name on a line of its own.
void report_file(const char *text, const char *filename);

// The same, then ends the process with status 1.
[[noreturn]] void fail_file(const char *text, const char *filename);

// Ends the process with status 1 after a message caused by a failed
// system call: the text, the file name on a line of its own, and on the
// next the system's description of err (the reason a stream call gave,
// stream_sys_error()) in parentheses.
[[noreturn]] void fail_sys(const char *text, const char *filename, int err);

// Ends the process with status 1 after the out-of-memory message that
// names the function (grab_addresses, unpack_open) that found none.
[[noreturn]] void fail_no_memory(const char *where);

// Ends the run with the message of a map verdict other than map_ok,
// naming the map; map_unreadable with the system's reason for err.
[[noreturn]] void fail_map(MapVerdict verdict, const char *map_name, int err);

// fail_sys() with the error of the last failed call on s (which must
// have failed: stream_error()).
[[noreturn]] void fail_stream(const char *text, const char *filename, Stream *s);

#endif
