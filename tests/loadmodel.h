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

// data is what the check is given: the text, which ends at its first NUL,
// and anything after that NUL.  line_of[i] is the line to report for byte
// i of data.  left_out_line, when not 0, is the line of a 0x1A that ended
// the data where the file goes on with text.
LoadFault load_model(const std::string &data, const std::vector<uint64_t> &line_of,
    uint64_t left_out_line = 0);

// What kximport's load check finds in a def file that it does not refuse
// as UTF-16: the model on the text a text-mode read of it delivers.
LoadFault def_load_model(const std::string &def);

// 1 + the LF bytes before each byte of text.
std::vector<uint64_t> lines_of(const std::string &text);

#endif
