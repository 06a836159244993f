// Heap memory for the whole system, the same on every operating system:
// std::malloc behind the fault seam, like every other system call, and
// the system's own error for memory run out.
#include "sysfile.h"

#include "sysfault.h"

#include <cstdlib>

void *
sys_alloc(size_t len)
{
	void *p = sys_fault(call_alloc, -1, "<memory>") ? nullptr : std::malloc(len);

	if (!p)
		sys_set_error(sys_no_memory);
	return p;
}
