// Expected console text of the two programs.
#ifndef E2E_H
#define E2E_H

#include <string>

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

inline const std::string export_ok = crlf("\nExport of BSP file successful!\n");
inline const std::string import_ok = crlf("\nImport of Kelvrix file successful!\n");
inline const std::string copy_error = crlf("\nError during copy process.\n");

#endif
