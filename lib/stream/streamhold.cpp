// The stream layer's holds: a byte loop's hold of a stream's buffer
// (StreamHold), handed back before any other call on the stream, and the
// checks of that rule in the builds that check holds.
#include <cstdio>
#include <cstdlib>

#include "streamlayer.h"

namespace {


#ifdef KX_CHECK_HOLDS
[[noreturn]] void
check_failed(const char *what)
{
	std::fprintf(stderr, "stream layer: %s\n", what);
	std::abort();
}
#endif

} // namespace

StreamHold
stream_hold(Stream *s)
{
	stream_check(s);
	s->held = true;
	StreamHold h = {s, s->buf + s->pos, s->buf + s->end, s->buf + stream_put_room_end(s),
	    s->text, s->tier};

	return h;
}

void
stream_unhold(StreamHold *h)
{
	Stream *s = h->s;

#ifdef KX_CHECK_HOLDS
	if (!s->held || h->p < s->buf || h->p > s->buf + s->cap)
		check_failed("a stream handed back that was not held, or held elsewhere");
#endif
	s->pos = static_cast<size_t>(h->p - s->buf);
	s->held = false;
}

bool
hold_more(StreamHold *h)
{
	stream_unhold(h);
	bool more = stream_refill(h->s);
	*h = stream_hold(h->s);
	return more;
}

int
hold_put_slow(int c, StreamHold *h)
{
	stream_unhold(h);
	int r = stream_putc(c, h->s);
	*h = stream_hold(h->s);
	return r;
}

void
stream_check(const Stream *s)
{
#ifdef KX_CHECK_HOLDS
	if (s->held)
		check_failed("a stream used while a StreamHold has its buffer");
	if (s->sub_end && !s->eof)
		check_failed("a text stream that met its 0x1A and reads on");
#else
	(void)s;
#endif
}
