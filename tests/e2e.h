// File names as the tests that run the programs spell them (console texts
// and map bytes are in mapbytes.h).
#ifndef E2E_H
#define E2E_H

#include <cctype>
#include <string>
#include <vector>

#include "testutil.h"

// Other spellings of a name in the working directory that lead to the
// same file: "./name", and for Windows programs also ".\\name" and the
// name in capitals, since Windows file names ignore case.
inline std::vector<std::string>
other_spellings(const std::string &name)
{
	std::vector<std::string> v = {"./" + name};
	if (windows_programs()) {
		std::string upper = name;
		for (char &c : upper)
			c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		v.push_back(".\\" + name);
		v.push_back(upper);
	}
	return v;
}

#endif
