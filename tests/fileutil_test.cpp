// Probing, opening with a reported failure, and copying in chunks.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fileutil.h"
#include "testutil.h"

namespace {

class FileutilTest : public ScratchTest {};

TEST_F(FileutilTest, FexistProbesAndReportsMissingFile)
{
	put("here", "x");
	StderrCapture cap;
	EXPECT_EQ(fexist(path("here").c_str()), 1);
	EXPECT_EQ(cap.text(), "");
	EXPECT_EQ(fexist(path("gone").c_str()), 0);
	EXPECT_EQ(cap.text(), crlf("\nError -- The following file could not be found:\n" + path("gone") + "\n"));
}

TEST_F(FileutilTest, FexistSaysNotFoundForUnreadableFile)
{
	if (::geteuid() == 0)
		GTEST_SKIP() << "permissions do not stop root";
	put("locked", "x");
	::chmod(path("locked").c_str(), 0);
	StderrCapture cap;
	EXPECT_EQ(fexist(path("locked").c_str()), 0);
	EXPECT_NE(cap.text().find("could not be found"), std::string::npos);
}

struct OpenCase {
	const char *mode, *verb;
};

class SafeopenFails : public FileutilTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(SafeopenFails, VerbFollowsTheModeString)
{
	std::string name = path("no/such/dir/file");
	StderrCapture cap;
	EXPECT_EQ(safeopen(name.c_str(), GetParam().mode), nullptr);
	EXPECT_EQ(cap.text(), crlf(std::string("\nError -- Could not ") + GetParam().verb +
	    "the following file:\n" + name + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Fileutil, SafeopenFails, ::testing::Values(
    OpenCase{"rb", "open "}, OpenCase{"rt", "open "},
    OpenCase{"wb", "create "}, OpenCase{"wt", "create "}));

struct CopyCase {
	const char *name;
	size_t src_size;
	uint32_t len;
	int result;
	size_t copied;
};

class Copy : public FileutilTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(Copy, MovesWholeChunksThenTheRest)
{
	const CopyCase &c = GetParam();
	std::string src_bytes;
	for (size_t i = 0; i < c.src_size; i++)
		src_bytes += static_cast<char>(i * 31 % 251);
	put("src", src_bytes);
	Stream *src = stream_open(path("src").c_str(), "rb");
	Stream *dest = stream_open(path("dest").c_str(), "wb");
	ASSERT_TRUE(src && dest);
	EXPECT_EQ(copy(dest, src, c.len), c.result);
	if (c.result == 0) {
		EXPECT_EQ(stream_tell(src), static_cast<int64_t>(c.len));
	}
	stream_close(src);
	stream_close(dest);
	EXPECT_EQ(get("dest"), src_bytes.substr(0, c.copied));
}

INSTANTIATE_TEST_SUITE_P(Fileutil, Copy, ::testing::Values(
    CopyCase{"Zero", 100, 0, 0, 0},
    CopyCase{"OnlyRemainder", 600, 511, 0, 511},
    CopyCase{"OneChunk", 600, 512, 0, 512},
    CopyCase{"ChunkAndOneByte", 600, 513, 0, 513},
    CopyCase{"ManyChunks", 300000, 250000, 0, 250000},
    CopyCase{"ShortSourceKeepsWholeChunks", 1500, 2000, -1, 1024},
    CopyCase{"ShortRemainderNotWritten", 1030, 1040, -1, 1024},
    CopyCase{"LargestCountEndsAtEndOfSource", 5000, 0xFFFFFFFFu, -1, 4608},
    CopyCase{"TopBitCountFailsOnFirstChunk", 100, 0x80000000u, -1, 0}),
    [](const auto &info) { return info.param.name; });

TEST_F(FileutilTest, CopyFailsWhenTheDestinationRefusesBytes)
{
	if (!file_exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full on this host";
	put("src", std::string(300000, 'k'));
	Stream *src = stream_open(path("src").c_str(), "rb");
	Stream *dest = stream_open("/dev/full", "wb");
	ASSERT_TRUE(src && dest);
	EXPECT_EQ(copy(dest, src, 300000), -1);
	stream_close(src);
	stream_close(dest);
}

} // namespace
