// copy(), the 512-byte chunk loop, over the stream layer's copy of the
// part that the source surely holds.
#include "copy.h"

namespace {

// The part of len that src surely holds, by its length: all of it, or,
// when the file is shorter, the whole 512-byte chunks that it holds.
// Those go in one stream copy; the chunk loop that follows then meets
// the end just where it would have met it alone.  0 when the length
// cannot be had.
uint32_t
bulk_part(Stream *src, uint32_t len)
{
	int err;
	int64_t size = stream_length(src, &err);
	int64_t left = size - stream_tell(src);

	if (size < 0 || left <= 0)
		return 0;
	if (left >= int64_t{len})
		return len;
	return static_cast<uint32_t>(left) & ~uint32_t{0x1FF};
}

} // namespace

int
copy(Stream *dest, Stream *src, uint32_t len)
{
	unsigned char buffer[512];
	uint32_t bulk = bulk_part(src, len);

	if (bulk != 0 && stream_copy(dest, src, bulk) != int64_t{bulk})
		return -1;
	len -= bulk;

	int32_t num_chunks = static_cast<int32_t>(len >> 9);
	int16_t last_chunk = static_cast<int16_t>(len & 0x1FF);

	while (num_chunks > 0) {
		if (stream_read(buffer, 512, 1, src) != 1)
			return -1;
		if (stream_write(buffer, 512, 1, dest) != 1)
			return -1;
		num_chunks--;
	}
	if (last_chunk != 0) {
		size_t n = static_cast<size_t>(last_chunk);
		if (stream_read(buffer, n, 1, src) != 1)
			return -1;
		if (stream_write(buffer, n, 1, dest) != 1)
			return -1;
	}
	return 0;
}
