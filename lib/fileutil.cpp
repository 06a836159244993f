#include "fileutil.h"

#include <cerrno>
#include <cstring>

void
report_file(const char *text, const char *filename)
{
	stream_printf(stream_stderr(), "%s", text);
	stream_printf(stream_stderr(), "\n%s\n", filename);
}

void
fail_file(const char *text, const char *filename)
{
	report_file(text, filename);
	stream_exit(1);
}

namespace {

// A failed open that ran out of memory says so, for the stream's buffer
// is all it needed.
bool
out_of_memory(const char *where)
{
	if (errno != ENOMEM)
		return false;
	stream_printf(stream_stderr(), "\nFatal error: Out of memory at %s()\n", where);
	return true;
}

void
report_open_failure(const char *filename, const char *mode)
{
	bool opening = std::strchr(mode, 'r') || std::strchr(mode, 'a');

	stream_printf(stream_stderr(), "%s", "\nError -- Could not ");
	stream_printf(stream_stderr(), "%s", opening ? "open " : "create ");
	report_file("the following file:", filename);
}

} // namespace

int
start_streams()
{
	const char *null_name;

	if (stream_start(&null_name) == 0)
		return 1;
	report_file("\nError -- Could not open the following file:", null_name);
	return 0;
}

int
fexist(const char *filename)
{
	Stream *test = stream_open(filename, "rb");

	if (test) {
		stream_close(test);
		return 1;
	}
	if (!out_of_memory("fexist"))
		report_file("\nError -- The following file could not be found:", filename);
	return 0;
}

Stream *
safeopen(const char *filename, const char *mode)
{
	Stream *fp = stream_open(filename, mode);

	if (fp)
		return fp;
	if (!out_of_memory("safeopen"))
		report_open_failure(filename, mode);
	return nullptr;
}

Stream *
safecreate(const char *filename, const char *mode, Stream *const *inputs,
    const char *const *input_names, size_t n, StreamKeep keep_file)
{
	const char *overwritten = "\nError -- The following file would be overwritten:";
	size_t clash;
	Stream *fp = stream_create(filename, mode, inputs, n, &clash, keep_file);

	if (fp)
		return fp;
	if (clash == stream_kept)
		report_file(overwritten, filename);
	else if (clash < n)
		report_file(overwritten, input_names[clash]);
	else if (!out_of_memory("safecreate"))
		report_open_failure(filename, mode);
	return nullptr;
}

namespace {

// The part of len that src surely holds, by its length: all of it, or,
// when the file is shorter, the whole 512-byte chunks that it holds.
// Those go in one stream copy; the chunk loop that follows then meets
// the end just where it would have met it alone.  0 when the length
// cannot be had.
uint32_t
bulk_part(Stream *src, uint32_t len)
{
	int64_t size = stream_length(src);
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
