// A plain model of whether entity text loads, the load check's reference
// in the unit tests and fuzz targets: each tokenizer family cuts the
// whole text into a list of tokens, then the entity logic walks the list.
#ifndef LOADMODEL_H
#define LOADMODEL_H

#include <cstdint>
#include <string>
#include <vector>

struct LoadFault {
	bool any;
	std::string reason;
	uint64_t line;
};

// The text ends at its first NUL.  line_of[i] is the line to report for
// byte i of the text.
LoadFault load_model(const std::string &text, const std::vector<uint64_t> &line_of);

// 1 + the LF bytes before each byte of text.
std::vector<uint64_t> lines_of(const std::string &text);

#endif
