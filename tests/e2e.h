// Expected console text of the two programs.
#ifndef E2E_H
#define E2E_H

#include <cctype>
#include <string>
#include <vector>

#include "testutil.h"

// An error text followed by the file name on a line of its own, as it
// reaches the console.
inline std::string
file_msg(const std::string &text, const std::string &name)
{
	return crlf(text + "\n" + name + "\n");
}

const char *const not_found = "\nError -- The following file could not be found:";
const char *const cannot_open = "\nError -- Could not open the following file:";
const char *const cannot_create = "\nError -- Could not create the following file:";
const char *const premature = "\nError -- premature end of file in file:";
const char *const overwritten = "\nError -- The following file would be overwritten:";
const char *const cannot_write = "\nError -- Could not write the following file:";
const char *const cannot_read = "\nError -- Could not read the following file:";
const char *const bad_layout = "\nError -- The following file does not have the expected map layout:";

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

inline const std::string export_ok = crlf("\nExport of BSP file successful!\n");
inline const std::string import_ok = crlf("\nImport of Kelvrix file successful!\n");
inline const std::string copy_error = crlf("\nError during copy process.\n");

#endif
