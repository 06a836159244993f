// Probing, opening with a reported failure, and copying in chunks.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "copy.h"
#include "fileutil.h"
#include "testutil.h"

namespace {

// Checks the file probe, the opener that reports its own failures, and the chunked copy between
// streams, by their return values, the exact stderr text and the bytes left on disk. Tests put
// their input into a scratch directory, make the call and compare what get reads back. Two
// parameterised fixtures run one body over a table of cases; the later tests cover stream
// positions, buffered bytes, a watched source and special files. Destinations are closed before
// get, since written bytes may wait in the buffer until then.
class FileutilTest : public ScratchTest {};

TEST_F(FileutilTest, FexistProbesAndReportsMissingFile)
{
	put("here", "x");
	StderrCapture cap;
	EXPECT_EQ(fexist(path("here").c_str()), 1);
	EXPECT_EQ(cap.text(), "");
	EXPECT_EQ(fexist(path("gone").c_str()), 0);
	EXPECT_EQ(cap.text(), crlf("\nError -- The following file could not be found:\n" + path("gone") + "\n") +
	    reason(ENOENT));
}

TEST_F(FileutilTest, FexistSaysNotFoundForUnreadableFile)
{
	if (::geteuid() == 0)
		GTEST_SKIP() << "permissions do not stop root";
	put("locked", "x");
	::chmod(path("locked").c_str(), 0);
	StderrCapture cap;
	// The file exists, yet one that cannot be read counts as missing: the result and message are
	// the same, and only the reason, EACCES instead of ENOENT, tells the two apart.
	EXPECT_EQ(fexist(path("locked").c_str()), 0);
	EXPECT_EQ(cap.text(), file_msg(not_found, path("locked")) + reason(EACCES));
}

struct OpenCase {
	// verb carries its own trailing space, because the expected message joins it straight onto
	// "the following file:".
	const char *mode, *verb;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a case
// would show as raw bytes.
void
PrintTo(const OpenCase &c, std::ostream *os)
{
	*os << c.mode;
}

class SafeopenFails : public FileutilTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(SafeopenFails, VerbFollowsTheModeString)
{
	// The parent directories do not exist, so creating fails with ENOENT just as reading does, and
	// only the verb differs between the cases.
	std::string name = path("no/such/dir/file");
	StderrCapture cap;
	EXPECT_EQ(safeopen(name.c_str(), GetParam().mode), nullptr);
	EXPECT_EQ(cap.text(), crlf(std::string("\nError -- Could not ") + GetParam().verb +
	    "the following file:\n" + name + "\n") + reason(ENOENT));
}

INSTANTIATE_TEST_SUITE_P(Fileutil, SafeopenFails, ::testing::Values(
    OpenCase{"rb", "open "}, OpenCase{"rt", "open "},
    OpenCase{"wb", "create "}, OpenCase{"wt", "create "}));

struct CopyCase {
	const char *name;
	size_t src_size;
	uint32_t len;
	int result;
	// Length of the destination afterwards; on failure, the whole 512-byte chunks that the source
	// could fill.
	size_t copied;
};

void
PrintTo(const CopyCase &c, std::ostream *os)
{
	*os << c.name;
}

class Copy : public FileutilTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(Copy, MovesWholeChunksThenTheRest)
{
	const CopyCase &c = GetParam();
	std::string src_bytes;
	// The pattern repeats every 251 bytes, out of step with the 512-byte chunks, so a chunk
	// dropped or written twice shows up in the comparison.
	for (size_t i = 0; i < c.src_size; i++)
		src_bytes += static_cast<char>(i * 31 % 251);
	put("src", src_bytes);
	Stream *src = stream_open(path("src").c_str(), "rb");
	Stream *dest = stream_open(path("dest").c_str(), "wb");
	ASSERT_TRUE(src && dest);
	EXPECT_EQ(copy(dest, src, c.len), c.result);
	// Only success fixes the source position: exactly len bytes in, however far the buffer has
	// read ahead.
	if (c.result == 0) {
		EXPECT_EQ(stream_tell(src), static_cast<int64_t>(c.len));
	}
	stream_close(src);
	stream_close(dest);
	EXPECT_EQ(get("dest"), src_bytes.substr(0, c.copied));
}

// A chunk or remainder that cannot be read in full is not written: 1500 bytes give 2 * 512 = 1024,
// and 400100 give 781 * 512 = 399872. With 300000 of 300100 bytes, the 586th chunk would end at
// 300032, so 585 * 512 = 299520 arrive.
INSTANTIATE_TEST_SUITE_P(Fileutil, Copy, ::testing::Values(
    CopyCase{"Zero", 100, 0, 0, 0},
    CopyCase{"OnlyRemainder", 600, 511, 0, 511},
    CopyCase{"OneChunk", 600, 512, 0, 512},
    CopyCase{"ChunkAndOneByte", 600, 513, 0, 513},
    CopyCase{"ManyChunks", 300000, 250000, 0, 250000},
    CopyCase{"ShortSourceKeepsWholeChunks", 1500, 2000, -1, 1024},
    CopyCase{"ShortRemainderNotWritten", 1030, 1040, -1, 1024},
    CopyCase{"LongShortSourceKeepsWholeChunks", 400100, 500000, -1, 399872},
    CopyCase{"LongSourceLacksTheRemainder", 300000, 300100, -1, 299520},
    CopyCase{"LargestCountEndsAtEndOfSource", 5000, 0xFFFFFFFFu, -1, 4608},
    CopyCase{"TopBitCountFailsOnFirstChunk", 100, 0x80000000u, -1, 0}),
    [](const auto &info) { return info.param.name; });

// Output still buffered in dest goes first, input already buffered in
// src is not read twice, and both positions are right afterwards, for
// copies larger than a stream buffer (the kernel's copy where both stand
// at the same place in a page, a large buffer elsewhere, and on the plain
// paths the stream buffers alone) and smaller ones.
TEST_F(FileutilTest, CopyKeepsTheOrderAndBothPositions)
{
	std::string bytes;
	for (size_t i = 0; i < 1700000; i++)
		bytes += static_cast<char>(i * 7 % 253);
	put("src", bytes);
	// Skipping 4 bytes matches the 4 of "head", so both streams stand at the same place in a page;
	// skipping 1000 does not. The source outlasts the longest case, 1000 + 1500001, which leaves a
	// byte for stream_getc.
	for (bool plain : {false, true})
	for (size_t skipped : {size_t{4}, size_t{1000}})
	for (uint32_t len : {300u, 200000u, 1500001u}) {
		Stream *src = stream_open(path("src").c_str(), "rb");
		Stream *dest = stream_open(path("dest").c_str(), "wb");
		ASSERT_TRUE(src && dest);
		stream_set_tier(src, plain ? tier_plain : widest_tier());
		stream_set_tier(dest, plain ? tier_plain : widest_tier());
		char skip[1000];
		ASSERT_EQ(stream_read(skip, skipped, 1, src), 1u);
		ASSERT_EQ(stream_write("head", 4, 1, dest), 1u);
		EXPECT_EQ(copy(dest, src, len), 0) << len;
		EXPECT_EQ(stream_tell(src), static_cast<int64_t>(skipped + len));
		EXPECT_EQ(stream_tell(dest), 4 + int64_t{len});
		EXPECT_EQ(stream_getc(src), static_cast<unsigned char>(bytes[skipped + len]));
		ASSERT_EQ(stream_write("tail", 4, 1, dest), 1u);
		// Going back to overwrite byte 1 turns "head" into "hEad" and must leave the copied bytes
		// and the tail as they were.
		ASSERT_EQ(stream_seek(dest, 1), 0);
		ASSERT_EQ(stream_write("E", 1, 1, dest), 1u);
		stream_close(src);
		EXPECT_EQ(stream_close(dest), 0);
		EXPECT_TRUE(get("dest") == "hEad" + bytes.substr(skipped, len) + "tail") << len;
	}
}

// A watch on the source sees every byte copied: a watched stream's
// copies go through its buffer.
TEST_F(FileutilTest, CopyFromAWatchedSourcePassesItsBuffer)
{
	std::string bytes;
	for (size_t i = 0; i < 700000; i++)
		bytes += static_cast<char>(i * 3 % 241);
	put("src", bytes);
	Stream *src = stream_open(path("src").c_str(), "rb");
	Stream *dest = stream_open(path("dest").c_str(), "wb");
	ASSERT_TRUE(src && dest);
	std::string seen;
	stream_watch(src, [](void *ctx, const unsigned char *p, size_t n) {
		static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(p), n);
	}, &seen);
	EXPECT_EQ(copy(dest, src, 600000), 0);
	stream_close(src);
	stream_close(dest);
	// Filling the buffer may read past the 600000 bytes copied, so the watch may see more; only
	// the first 600000 are compared.
	EXPECT_GE(seen.size(), 600000u);
	EXPECT_TRUE(seen.compare(0, 600000, bytes, 0, 600000) == 0);
	EXPECT_TRUE(get("dest") == bytes.substr(0, 600000));
}

// Where the kernel will not copy between two files (here: from another
// file system), the copy goes through the buffers.
TEST_F(FileutilTest, CopyFromAnotherFileSystem)
{
	struct stat shm, here;
	if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.c_str(), &here) != 0 ||
	    shm.st_dev == here.st_dev)
		GTEST_SKIP() << "no /dev/shm on another file system";
	// This file lies outside the scratch directory, so the process id keeps concurrent runs apart
	// and the test removes it itself.
	std::string name = "/dev/shm/kxtest-" + std::to_string(::getpid());
	std::string bytes(400000, 'q');
	bytes[123456] = 'Q';
	write_file(name, bytes);
	Stream *src = stream_open(name.c_str(), "rb");
	Stream *dest = stream_open(path("dest").c_str(), "wb");
	ASSERT_TRUE(src && dest);
	EXPECT_EQ(copy(dest, src, 300000), 0);
	// The second copy goes on at byte 300000: of the 100000 left, 195 chunks (99840 bytes) are
	// written and the last 160 are not.
	EXPECT_EQ(copy(dest, src, 200000), -1) << "100000 bytes left";
	stream_close(src);
	stream_close(dest);
	std::remove(name.c_str());
	EXPECT_TRUE(get("dest") == bytes.substr(0, 300000 + 99840));
}

TEST_F(FileutilTest, CopyFailsWhenTheDestinationRefusesBytes)
{
	if (!file_exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full on this host";
	put("src", std::string(300000, 'k'));
	Stream *src = stream_open(path("src").c_str(), "rb");
	Stream *dest = stream_open("/dev/full", "wb");
	ASSERT_TRUE(src && dest);
	// Writes to /dev/full fail with ENOSPC, and copy itself has to report that, before either
	// stream is closed.
	EXPECT_EQ(copy(dest, src, 300000), -1);
	stream_close(src);
	stream_close(dest);
}

} // namespace
