// The copy engine: stream_copy() moves a byte range from one stream to
// another by the fastest way the two streams allow.
//
//	way		taken for				because
//	512-byte chunks	copy() (fileutil.cpp): the part of a	a short source gives
//			range past the end of a source that	what a loop of 512-byte
//			is shorter than the range		chunks would
//	stream buffers	text or watched streams, bytes already	the buffers keep the
//			in src's buffer, a range that dest's	streams' rules and their
//			buffer could take, a stream on its	failures in order
//			plain paths
//	transfer buffer	the rest: bytes before the kernel copy	one large buffer beats
//			may start, and wherever the kernel	the kernel copy of a
//			refuses					range it cannot align
//	kernel copy	where both files stand at the same	copy_file_range: pages
//			place in a page, from dest's next	copied or blocks shared
//			multiple of 64 KiB on			inside the kernel
#include <algorithm>
#include <cstdlib>

#include "streamlayer.h"
#include "sysfile.h"

namespace {

// The most one kernel copy is asked to move.
const size_t max_kernel_copy = size_t{1} << 30;

// A file system that shares blocks can share them only where both
// offsets stand at the same place in a page, and the kernel copies page
// to page fastest; bytes that move by any other distance go faster
// through one large buffer (measured with bench/: 0.99x cat of a 512 MiB
// map through the buffer, 1.54x by the kernel's copy).  The kernel's
// copy into a file is fastest from an offset that is a multiple of 64
// KiB (ext4, 512 MiB: 0.15 s, against 0.24 s from one that is only a
// multiple of 4 KiB), so it starts at the next such place in dest.
// The transfer buffer's size from the same sweep (KX_TRANSFER_BUFFER_KIB,
// 384 KiB to 1 MiB): an edited 1 GiB map goes in 246 ms with 512 KiB, 235
// with 1 MiB, which takes kximport past 4 MiB resident, and 252 with 384.
const int64_t page_bytes = 4096;
const int64_t kernel_align = 64 * 1024;
#ifndef KX_TRANSFER_BUFFER_KIB
#define KX_TRANSFER_BUFFER_KIB 512
#endif
const size_t transfer_bytes = KX_TRANSFER_BUFFER_KIB * 1024;

// Whether a copy of len bytes may bypass the stream buffers: both binary
// and on the fast paths, src unwatched (a watch sees what passes through
// the buffer) and holding no buffered bytes, and more than dest's buffer
// could take (bytes that fit would not reach the file during the copy
// either, so a failing file shows it at the same step as without the
// bypass).  Drains dest, so that both descriptor offsets are the
// streams' positions.
bool
can_bypass_buffers(Stream *dest, Stream *src, int64_t len)
{
	return !src->writing && dest->writing && !src->text && !dest->text && !src->eof &&
	    src->tier != tier_plain && dest->tier != tier_plain && !src->watch &&
	    src->pos == src->end && static_cast<uint64_t>(len) > dest->cap - dest->pos &&
	    stream_drain(dest) == 0;
}

// Puts both streams after a bypass that read got bytes from src and
// wrote put to dest.
void
after_bypass(Stream *dest, Stream *src, int64_t got, int64_t put)
{
	src->base += static_cast<int64_t>(src->end) + got;
	src->pos = src->end = 0;
	dest->base += put;
}

// Copies inside the kernel while it takes the job.  Returns the count
// moved; stops early when the kernel refuses, when src ends, or when the
// copy fails.  The caller goes on through a buffer from there: a failed
// kernel copy does not say which file failed, and the read and the write
// of the buffered copy each tell their own (or, where the failure has
// passed, copy the rest).  A failed copy has moved neither offset.
int64_t
kernel_copy(Stream *dest, Stream *src, int64_t len)
{
	int64_t done = 0;

	while (done < len) {
		uint64_t left = static_cast<uint64_t>(len - done);
		long n = sys_copy(src->fd, dest->fd,
		    static_cast<size_t>(left < max_kernel_copy ? left : max_kernel_copy));
		if (n <= 0)
			break;
		done += n;
	}
	after_bypass(dest, src, done, done);
	return done;
}

// Copies through one large buffer of its own.  Returns the count moved;
// stops early when src ends, on failure, or (at once) when the buffer
// cannot be had.
int64_t
transfer_copy(Stream *dest, Stream *src, int64_t len)
{
	unsigned char *buf = static_cast<unsigned char *>(sys_alloc(transfer_bytes));
	int64_t got = 0, put = 0;

	while (buf && got < len) {
		uint64_t left = static_cast<uint64_t>(len - got);
		long n = sys_read(src->fd, buf,
		    static_cast<size_t>(left < transfer_bytes ? left : transfer_bytes));
		if (n <= 0) {
			if (n < 0)
				stream_read_failed(src);
			break;
		}
		got += n;
		for (long w = 0; w < n && !dest->error;) {
			long m = sys_write(dest->fd, buf + w, static_cast<size_t>(n - w));
			if (m <= 0)
				stream_write_failed(dest, m);
			else
				w += m;
		}
		if (dest->error)
			break;
		put = got;
	}
	std::free(buf);
	after_bypass(dest, src, got, put);
	return put;
}

// Copies len bytes around the stream buffers, once can_bypass_buffers():
// inside the kernel from where dest's offset is a multiple of
// kernel_align, where both stand at the same place in a page, the bytes
// before it through the transfer buffer; through the transfer buffer
// elsewhere and wherever the kernel refuses.  Returns the count moved.
int64_t
bypass_copy(Stream *dest, Stream *src, int64_t len)
{
	int64_t done = 0, to = stream_tell(dest);

	if ((stream_tell(src) - to) % page_bytes == 0) {
		int64_t lead = std::min((kernel_align - to % kernel_align) % kernel_align, len);
		done = lead > 0 ? transfer_copy(dest, src, lead) : 0;
		if (done == lead && !src->eof && !dest->error)
			done += kernel_copy(dest, src, len - done);
	}
	if (done < len && !src->eof && !dest->error)
		done += transfer_copy(dest, src, len - done);
	return done;
}

} // namespace

int64_t
stream_copy(Stream *dest, Stream *src, int64_t len)
{
	int64_t done = 0;
	bool bypass_tried = false;

	stream_check(dest);
	stream_check(src);
	while (done < len) {
		if (src->pos == src->end) {
			if (!bypass_tried && can_bypass_buffers(dest, src, len - done)) {
				done += bypass_copy(dest, src, len - done);
				if (done == len || src->eof || dest->error)
					break;
			}
			bypass_tried = true;
			if (!stream_refill(src))
				break;
		}
		size_t n = src->end - src->pos;
		if (static_cast<uint64_t>(n) > static_cast<uint64_t>(len - done))
			n = static_cast<size_t>(len - done);
		if (stream_write(src->buf + src->pos, 1, n, dest) != n)
			break;
		src->pos += n;
		done += static_cast<int64_t>(n);
	}
	return done;
}
