// The stream layer: text-mode rules in both directions, binary
// transparency, block transfers, positions, and output kept at exit.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "stream.h"
#include "testutil.h"

namespace {

// Fixture whose helpers go through the stream layer one byte at a time, while the inherited put
// and get plant and inspect the stored bytes. Using one side of each lets a test check a single
// direction of the text rules alone.
class StreamTest : public ScratchTest {
protected:
	void write_with(const std::string &name, const char *mode, const std::string &bytes)
	{
		Stream *s = stream_open(path(name).c_str(), mode);
		ASSERT_NE(s, nullptr);
		// The cast keeps bytes from 0x80 up positive where char is signed; 0xff would otherwise be
		// passed as a negative int.
		for (char c : bytes)
			stream_putc(static_cast<unsigned char>(c), s);
		ASSERT_EQ(stream_close(s), 0);
	}

	// Reads to the end, then checks that the end stays the end.
	std::string read_with(const std::string &name, const char *mode)
	{
		Stream *s = stream_open(path(name).c_str(), mode);
		// ASSERT macros need a void function, so this one records the failure and then returns by
		// hand on null.
		EXPECT_NE(s, nullptr);
		if (!s)
			return "";
		std::string r;
		// The result stays an int until it has been compared, so that a delivered 0xff is not
		// confused with the end mark.
		for (int c; (c = stream_getc(s)) != STREAM_EOF;)
			r += static_cast<char>(c);
		EXPECT_EQ(stream_getc(s), STREAM_EOF);
		EXPECT_EQ(stream_getc(s), STREAM_EOF);
		stream_close(s);
		return r;
	}
};

// One row for TextWrite. The name becomes the suffix of the test's name, so it must be unique in
// its suite and hold only letters, digits and underscores.
struct TextCase {
	const char *name;
	std::string written, on_disk;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in messages, instead
// of strings full of control bytes.
void
PrintTo(const TextCase &c, std::ostream *os)
{
	*os << c.name;
}

class TextWrite : public StreamTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextWrite, StoresLfAsCrLfAndNothingElseChanges)
{
	write_with("t", "wt", GetParam().written);
	EXPECT_EQ(get("t"), GetParam().on_disk);
}

// In CrLfGetsAnotherCr the CR passes as it is and the LF alone grows into CR LF, so two bytes
// become three. A CR already in front of an LF is not taken into account.
INSTANTIATE_TEST_SUITE_P(Stream, TextWrite, ::testing::Values(
    TextCase{"LfBetweenBytes", "x\ny", "x\r\ny"},
    TextCase{"CrLfGetsAnotherCr", "\r\n", "\r\r\n"},
    TextCase{"SubAndCrUnchanged", "a\x1a\rb", "a\x1a\rb"},
    TextCase{"NothingAddedAtClose", "", ""},
    TextCase{"LoneLfs", "\n\n", "\r\n\r\n"}),
    [](const auto &info) { return info.param.name; });

struct ReadCase {
	const char *name;
	std::string on_disk, delivered;
};

void
PrintTo(const ReadCase &c, std::ostream *os)
{
	*os << c.name;
}

class TextRead : public StreamTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TextRead, DropsCrAndEndsAtSub)
{
	put("t", GetParam().on_disk);
	EXPECT_EQ(read_with("t", "rt"), GetParam().delivered);
}

// The explicit lengths keep embedded NULs, at which a plain literal would be cut. "\x1a" "abc" is
// split because a hex escape takes every hex digit that follows, and a, b and c are hex digits.
INSTANTIATE_TEST_SUITE_P(Stream, TextRead, ::testing::Values(
    ReadCase{"CrLfAndSub", std::string("x\r\ny\x1az", 6), "x\ny"},
    ReadCase{"LoneCrVanishes", "ab\rcd\n", "abcd\n"},
    ReadCase{"SubFirstIsEmpty", "\x1a" "abc", ""},
    ReadCase{"OnlyCrs", "\r\r\r", ""},
    ReadCase{"LfAloneSameAsCrLf", "a\nb\n", "a\nb\n"},
    ReadCase{"NulAndHighBytesPass", std::string("\0\xff\x80\t", 4), std::string("\0\xff\x80\t", 4)}),
    [](const auto &info) { return info.param.name; });

TEST_F(StreamTest, TextRoundTripKeepsBytesWithoutCrOrSub)
{
	std::string bytes;
	// 7919 is odd, so every 256 steps give each byte value once, LF included. The largest product,
	// 196614 * 7919, is about 1.56 billion and still fits a 32-bit int.
	for (int i = 0; i < 3 * 65536 + 7; i++) {
		unsigned char c = static_cast<unsigned char>((i * 7919) % 256);
		if (c != '\r' && c != 0x1a)
			bytes += static_cast<char>(c);
	}
	write_with("t", "wt", bytes);
	EXPECT_EQ(read_with("t", "rt"), bytes);
}

TEST_F(StreamTest, SubWrittenIsStoredAndStopsTextReading)
{
	write_with("t", "wt", "ab\x1a" "cd");
	EXPECT_EQ(get("t"), "ab\x1a" "cd");
	EXPECT_EQ(read_with("t", "rt"), "ab");
}

TEST_F(StreamTest, SubAfterBufferBoundaryStillEndsData)
{
	// The CR, LF and 0x1A stand at offsets 200000 to 200002, far into the file, with 70000 more
	// bytes behind the tail. Text reading must still stop there, after delivering the LF.
	std::string big(200000, 'q');
	put("t", big + "\r\n\x1a" "tail" + std::string(70000, 'r'));
	EXPECT_EQ(read_with("t", "rt"), big + "\n");
}

// The first bytes of a text stream's file, as stored, before any is
// delivered: they are delivered all the same, unless skipped.
TEST_F(StreamTest, HeadIsReadAheadAndStillDelivered)
{
	put("t", "a\r\x1a" "b");
	// Skips count stored bytes, before the text rules apply. From "a", CR, 0x1A, "b": skip 0
	// delivers "a", drops the CR and ends at the 0x1A; skip 2 meets the 0x1A at once; skip 3
	// passes over it, so "b" is ordinary data.
	const std::pair<size_t, const char *> skips[] = {{0, "a"}, {2, ""}, {3, "b"}};
	for (const auto &[skip, rest] : skips) {
		Stream *s = stream_open(path("t").c_str(), "rt");
		ASSERT_NE(s, nullptr);
		unsigned char head[8];
		ASSERT_EQ(stream_head(s, head, 3), 3);
		EXPECT_EQ(std::string(reinterpret_cast<char *>(head), 3), "a\r\x1a");
		stream_skip_head(s, skip);
		std::string got;
		for (int c; (c = stream_getc(s)) != STREAM_EOF;)
			got += static_cast<char>(c);
		EXPECT_EQ(got, rest) << skip;
		stream_close(s);
	}
	put("short", "x");
	Stream *s = stream_open(path("short").c_str(), "rt");
	ASSERT_NE(s, nullptr);
	unsigned char head[3];
	// A file shorter than the request gives the count it has, which is no error; the directory
	// below gives -1 and sets the error mark.
	EXPECT_EQ(stream_head(s, head, 3), 1);
	EXPECT_EQ(stream_getc(s), 'x');
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	stream_close(s);
	s = stream_open(dir.c_str(), "rt");
	ASSERT_NE(s, nullptr) << "a directory opens for reading but cannot be read";
	EXPECT_EQ(stream_head(s, head, 3), -1);
	EXPECT_TRUE(stream_error(s));
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	stream_close(s);
}

// The test for a byte that matters, handed to stream_find_past_end. A second 0x1A counts as one,
// which the "ab\x1a\x1a" row relies on.
bool
not_blank(unsigned char c)
{
	return c != ' ' && c != '\r' && c != '\n';
}

// After the 0x1A that ended a text stream's data, the file is read on
// as far as a byte that matters: found in the buffer of the 0x1A or
// reads later, or not at all.
TEST_F(StreamTest, FindsWhatFollowsTheEndOfTheData)
{
	const std::string lead(200000, 'q');
	put("t", "");
	Stream *probe = stream_open(path("t").c_str(), "rt");
	ASSERT_NE(probe, nullptr);
	// The buffer size is asked of a real stream because one row is built from it: 3 + (2 * buf -
	// 3) + 1 is 2 * buf + 1 bytes, so after two full buffers only the "x" is left.
	const size_t buf = stream_buffer_size(probe);
	stream_close(probe);
	struct {
		std::string file;
		int found;
	} cases[] = {
		{lead + "\x1a  \r\nx", 1},
		{lead + "\x1a" + std::string(300000, ' ') + "\r\n x", 1},
		{lead + "\x1a" + std::string(300000, ' ') + "\r\n", 0},
		{"ab\x1a", 0},
		// The last read gives one byte.
		{"ab\x1a" + std::string(2 * buf - 3, ' ') + "x", 1},
		{"ab\x1a\x1a", 1},
		{lead, 0},
	};
	for (const auto &c : cases) {
		put("t", c.file);
		Stream *s = stream_open(path("t").c_str(), "rt");
		ASSERT_NE(s, nullptr);
		// The data must be read to its end first, since the search goes on from there. In the last
		// row that end is the end of the file, and nothing is found.
		while (stream_getc(s) != STREAM_EOF)
			;
		EXPECT_EQ(stream_find_past_end(s, not_blank), c.found) << c.file.size();
		EXPECT_FALSE(stream_error(s));
		stream_close(s);
	}
}

TEST_F(StreamTest, BinaryPassesAllByteValuesBothWays)
{
	std::string all;
	// 300 rounds of 256 values make 76800 bytes, among them the CR, LF and 0x1A that text mode
	// would change or stop at.
	for (int rep = 0; rep < 300; rep++)
		for (int c = 0; c < 256; c++)
			all += static_cast<char>(c);
	write_with("b", "wb", all);
	EXPECT_EQ(get("b"), all);
	EXPECT_EQ(read_with("b", "rb"), all);
}

TEST_F(StreamTest, BlockReadReportsWholeItemsAndConsumesShortOnes)
{
	put("b", "abcdefg");
	Stream *s = stream_open(path("b").c_str(), "rb");
	ASSERT_NE(s, nullptr);
	char buf[8];
	EXPECT_EQ(stream_read(buf, 4, 1, s), 1u);
	// Three bytes are left of the four asked for: no whole item is reported, yet the bytes land in
	// buf and the position moves to 7.
	EXPECT_EQ(stream_read(buf, 4, 1, s), 0u);
	EXPECT_EQ(std::string(buf, 3), "efg");
	EXPECT_EQ(stream_tell(s), 7);
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	stream_close(s);
}

TEST_F(StreamTest, PositionCountsBufferedBytesAndSeekRewritesInPlace)
{
	Stream *s = stream_open(path("b").c_str(), "wb");
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(stream_write("0123456789", 10, 1, s), 1u);
	// The position is asked for before anything has flushed or closed the stream, so bytes still
	// waiting in the buffer must count.
	EXPECT_EQ(stream_tell(s), 10);
	EXPECT_EQ(stream_seek(s, 2), 0);
	EXPECT_EQ(stream_write("AB", 2, 1, s), 1u);
	EXPECT_EQ(stream_tell(s), 4);
	EXPECT_EQ(stream_seek(s, 10), 0);
	stream_putc('!', s);
	EXPECT_EQ(stream_close(s), 0);
	EXPECT_EQ(get("b"), "01AB456789!");

	s = stream_open(path("b").c_str(), "rb");
	ASSERT_NE(s, nullptr);
	int err;
	EXPECT_EQ(stream_length(s, &err), 11);
	EXPECT_EQ(stream_seek(s, 8), 0);
	EXPECT_EQ(stream_getc(s), '8');
	EXPECT_EQ(stream_tell(s), 9);
	// A refused seek must leave the position at 9, which the next byte read proves. A seek past
	// the end, as to 500 here, succeeds, and only the read after it reports the end.
	EXPECT_NE(stream_seek(s, -1), 0);
	EXPECT_EQ(stream_getc(s), '9');
	EXPECT_EQ(stream_seek(s, 500), 0);
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	stream_close(s);
}

TEST_F(StreamTest, OpenModes)
{
	EXPECT_EQ(stream_open(path("missing").c_str(), "rb"), nullptr);
	EXPECT_EQ(stream_open(path("missing").c_str(), "rt"), nullptr);
	EXPECT_FALSE(has("missing"));
	put("old", "previous contents");
	Stream *s = stream_open(path("old").c_str(), "wb");
	ASSERT_NE(s, nullptr);
	// Checked while the stream is still open, so that the cut cannot be the work of the close.
	EXPECT_EQ(get("old"), "") << "cut to length 0 at the open";
	stream_close(s);
	EXPECT_EQ(stream_open(dir.c_str(), "wb"), nullptr);
}

TEST_F(StreamTest, ReadFailureIsMarkedAndEndsData)
{
	Stream *s = stream_open(dir.c_str(), "rb");
	ASSERT_NE(s, nullptr) << "a directory opens for reading but cannot be read";
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	// STREAM_EOF stands for both the end and a failure; only the error mark tells them apart.
	EXPECT_TRUE(stream_error(s));
	stream_close(s);
}

TEST_F(StreamTest, WriteFailureIsReportedAtClose)
{
	if (!file_exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full on this host";
	Stream *s = stream_open("/dev/full", "wt");
	ASSERT_NE(s, nullptr);
	// /dev/full opens normally but fails every write with ENOSPC. The byte waits in the buffer, so
	// the failure first shows when the close writes it out.
	stream_putc('x', s);
	int err;
	EXPECT_NE(stream_close(s, &err), 0);
	EXPECT_EQ(err, ENOSPC);
}

TEST_F(StreamTest, PendingOutputIsWrittenWhenTheProcessExits)
{
	std::string file = path("kept");
	// The statement runs in a child process that never closes its stream; this process then looks
	// at the file. Both ways out are covered, stream_exit here and plain std::exit below.
	EXPECT_EXIT(
	    {
		    Stream *s = stream_open(file.c_str(), "wt");
		    stream_printf(s, "%s\n", "half");
		    stream_exit(1);
	    },
	    ::testing::ExitedWithCode(1), "");
	EXPECT_EQ(get("kept"), "half\r\n");

	EXPECT_EXIT(
	    {
		    Stream *s = stream_open(file.c_str(), "wb");
		    stream_putc('z', s);
		    std::exit(0);
	    },
	    ::testing::ExitedWithCode(0), "");
	EXPECT_EQ(get("kept"), "z");
}

TEST_F(StreamTest, StandardErrorIsTextAndUnbuffered)
{
	// The pattern is anchored at both ends, so the child's whole error output must be these bytes,
	// each LF stored as CR LF.
	EXPECT_EXIT(
	    {
		    stream_printf(stream_stderr(), "%s", "\nfirst\n");
		    ::_exit(3);	// no exit handlers: only what was already written shows
	    },
	    ::testing::ExitedWithCode(3), "^\r\nfirst\r\n$");
}

TEST_F(StreamTest, CreateRefusesAnInputByTheFileItOpens)
{
	put("a", "input a");
	put("b", "input b");
	put("other", "old bytes");
	ASSERT_EQ(::link(path("a").c_str(), path("hard").c_str()), 0);
	// A relative link target is resolved from the link's own directory, so "b" needs no path().
	ASSERT_EQ(::symlink("b", path("soft").c_str()), 0);
	Stream *a = stream_open(path("a").c_str(), "rb");
	Stream *b = stream_open(path("b").c_str(), "rt");
	ASSERT_TRUE(a && b);
	Stream *const inputs[] = {a, b};
	const struct {
		std::string name;
		size_t clash;
	} cases[] = {{"a", 0}, {"hard", 0}, {dir + "/./a", 0}, {"soft", 1}, {"b", 1}};
	StreamRefusal why;
	for (const auto &c : cases) {
		// An impossible index is set before each call, so a refusal that failed to fill in clash
		// would show.
		why.clash = 99;
		std::string name = c.name[0] == '/' ? c.name : path(c.name);
		EXPECT_EQ(stream_create(name.c_str(), "wb", inputs, 2, &why), nullptr) << c.name;
		EXPECT_EQ(why.clash, c.clash) << c.name;
	}
	// Opening with "wb" would normally empty the file, so the comparison with the inputs has to
	// come before any cut.
	EXPECT_EQ(get("a"), "input a") << "a refusal leaves the file as it was";
	EXPECT_EQ(get("b"), "input b");

	why = StreamRefusal{99, 99};
	Stream *s = stream_create(path("other").c_str(), "wt", inputs, 2, &why);
	ASSERT_NE(s, nullptr);
	// A clash equal to the number of inputs, 2 here, means that none of them is the output;
	// smaller values index the array.
	EXPECT_EQ(why.clash, 2u);
	EXPECT_EQ(why.err, 0);
	EXPECT_EQ(get("other"), "") << "cut once it is none of the inputs";
	EXPECT_EQ(stream_close(s), 0);
	s = stream_create(path("new").c_str(), "wb", inputs, 2, &why);
	ASSERT_NE(s, nullptr) << "a missing file is created";
	EXPECT_EQ(stream_close(s), 0);
	EXPECT_EQ(stream_create(path("nodir/x").c_str(), "wb", inputs, 2, &why), nullptr);
	EXPECT_EQ(why.clash, 2u) << "a failed open is no clash";
	EXPECT_EQ(why.err, ENOENT);
	stream_close(a);
	stream_close(b);
}

// The descriptors open in this process.
size_t
open_descriptors()
{
	// The iterator's own descriptor on the directory may be counted too, so the result serves for
	// comparing two calls, not as an exact number.
	size_t n = 0;
	for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
		(void)e;
		n++;
	}
	return n;
}

// A create that fails or is refused leaves no descriptor open: not the
// output's, nor one opened to tell it from the inputs.
TEST_F(StreamTest, FailedCreateLeavesNoDescriptorOpen)
{
	if (!std::filesystem::exists("/proc/self/fd"))
		GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
	put("in", "input");
	ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
	Stream *in = stream_open(path("in").c_str(), "rb");
	ASSERT_NE(in, nullptr);
	Stream *const inputs[] = {in};
	// Three ways to fail: a directory cannot be opened for writing, a parent directory is missing,
	// and the name is that of an input.
	for (const char *name : {"d", "nodir/x", "in"}) {
		size_t before = open_descriptors();
		StreamRefusal why;
		EXPECT_EQ(stream_create(path(name).c_str(), "wb", inputs, 1, &why), nullptr) << name;
		EXPECT_EQ(open_descriptors(), before) << name;
	}
	stream_close(in);
}

TEST_F(StreamTest, FailedWriteStopsTheFastPath)
{
	if (!file_exists("/dev/full"))
		GTEST_SKIP() << "needs /dev/full";
	Stream *s = stream_open("/dev/full", "wb");
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(stream_flush(s), 0);
	size_t cap = stream_buffer_size(s);
	// Exactly cap bytes fit without a write, so the next one forces the drain that fails. The
	// position then stays at cap, since any byte buffered after the failure would raise it.
	for (size_t i = 0; i < cap; i++)
		ASSERT_EQ(stream_putc('x', s), 'x');
	EXPECT_EQ(stream_putc('x', s), STREAM_EOF) << "the drain fails";
	EXPECT_EQ(stream_putc('x', s), STREAM_EOF) << "and no byte is buffered after it";
	EXPECT_EQ(stream_tell(s), static_cast<int64_t>(cap)) << "nothing buffered after the failure";
	EXPECT_NE(stream_close(s), 0);
}

// A stream used while a hold has its buffer would lose the hold's bytes
// or read stale ones: builds that check holds end the process there.
TEST_F(StreamTest, UseWhileHeldIsCaught)
{
#ifndef KX_CHECK_HOLDS
	GTEST_SKIP() << "this build does not check holds (the debug and sanitizer builds do)";
#else
	put("in", "abc");
	// The death tests open their streams inside the statement, so the abort happens in the child,
	// and its message must match the text given.
	EXPECT_DEATH({
		Stream *s = stream_open(path("in").c_str(), "rb");
		StreamHold h = stream_hold(s);
		(void)h;
		stream_getc(s);
	}, "used while a StreamHold has its buffer");
	// The first release ends the hold, so the second has nothing to give back and must end the
	// process as well.
	EXPECT_DEATH({
		Stream *s = stream_open(path("in").c_str(), "rb");
		StreamHold h = stream_hold(s);
		stream_unhold(&h);
		stream_unhold(&h);
	}, "not held");
#endif
}

} // namespace
