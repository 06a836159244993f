// Shared by the fuzz targets: a scratch directory to work in, whole-file
// I/O, a program's main run in process with its standard error caught,
// and the reference rules the outputs are checked against.
#ifndef FUZZUTIL_H
#define FUZZUTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mapbytes.h"

// Makes a fresh scratch directory and sends sanitizer reports to the
// standard error the process started with.  The working directory stays,
// as libFuzzer writes its findings there.  Runs once per target, from
// libFuzzer's LLVMFuzzerInitialize, which this module defines.
void fuzz_setup();

// The size of a file stream's buffer, as fuzz_setup() found it.
size_t stream_buffer_size();

// The path of a file in the scratch directory.
std::string at(const char *name);

std::string slurp(const std::string &path);
void spill(const std::string &path, const std::string &bytes);
bool exists(const std::string &path);

// Aborts, after a line on the original standard error, unless ok.
void check(bool ok, const char *what);

struct Run {
	int status;
	std::string err;	// what the program wrote to standard error
};

// Runs a program's main in process: stream_exit's StreamExit ends it.
Run run_main(int (*main_fn)(int, char **), const std::vector<std::string> &args);

// True when every byte of sub appears in all, in order.
bool subsequence(const std::string &sub, const std::string &all);

#endif
