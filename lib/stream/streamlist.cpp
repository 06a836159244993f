// The process-wide list of open streams, written out and closed at exit,
// and the standard streams on it.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "streamlayer.h"
#include "sysfile.h"

namespace {

// Head of a doubly linked list, newest stream first; null when no stream is open.
Stream *open_list;

void
close_all()
{
	// Each release has to take its stream off the list, or this loop would not end.
	while (open_list)
		stream_release(open_list);
}

Stream *
std_stream(Stream *s, int fd, unsigned char *buf, size_t cap, bool unbuffered)
{
	// A null buf marks a stream not yet set up, so later calls neither reset nor link it again.
	if (s->buf == nullptr) {
		sys_std_binary(fd);
		stream_init(s, fd, buf, cap, true, true, unbuffered);
		stream_link(s);
	}
	return s;
}

} // namespace

void
stream_link(Stream *s)
{
	static bool registered;

	if (!registered) {
		std::atexit(close_all);
		registered = true;
	}
	s->prev = nullptr;
	s->next = open_list;
	if (open_list)
		open_list->prev = s;
	open_list = s;
}

void
stream_unlink(Stream *s)
{
	// A stream without prev that is not the head is on no list, so unlinking it again changes
	// nothing.
	if (s->prev)
		s->prev->next = s->next;
	else if (open_list == s)
		open_list = s->next;
	if (s->next)
		s->next->prev = s->prev;
	s->prev = s->next = nullptr;
}

int
stream_start(const char **failed, int *err)
{
	sys_quiet_writes();
	for (int fd = 0; fd <= 2; fd++)
		if (sys_std_fill(fd) != 0) {
			*err = sys_error();
			*failed = sys_null_name();
			return -1;
		}
	return 0;
}

Stream *
stream_stdout()
{
	static Stream s;
	static unsigned char buf[4096];

	return std_stream(&s, 1, buf, sizeof buf, false);
}

Stream *
stream_stderr()
{
	static Stream s;
	static unsigned char buf[1024];

	return std_stream(&s, 2, buf, sizeof buf, true);
}

void
stream_printf(Stream *s, const char *fmt, ...)
{
	char small[1024];
	va_list ap, again;

	va_start(ap, fmt);
	// The first pass uses up ap; formatting a long text again needs this copy.
	va_copy(again, ap);
	int n = std::vsnprintf(small, sizeof small, fmt, ap);
	va_end(ap);
	if (n < 0) {
		va_end(again);
		return;
	}
	size_t len = static_cast<size_t>(n);
	// A length of 1023 fits small with its NUL; 1024 takes a block of 1025.
	char *big = len < sizeof small ? nullptr : static_cast<char *>(sys_alloc(len + 1));
	if (big) {
		std::vsnprintf(big, len + 1, fmt, again);
		stream_write(big, 1, len, s);
		std::free(big);
	} else {
		// Without memory for a long text, as much of it as fits.
		stream_write(small, 1, len < sizeof small ? len : sizeof small - 1, s);
	}
	va_end(again);
}

void
stream_exit(int status)
{
	// A throw runs no atexit handler, so the streams are closed here; on the std::exit path the
	// handler then finds the list empty.
	close_all();
	if (status != 0)
		stream_take_back_output();
#ifdef KX_EXIT_THROWS
	throw StreamExit{status};
#else
	std::exit(status);
#endif
}
