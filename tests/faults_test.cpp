// Injected OS-call failures.  In process: the stream layer and the
// library on the fault seam.  On files: the fault-seam builds of both
// programs, failing each call of each kind in turn.
#include <cerrno>
#include <string>

#include "e2e.h"
#include "kxfunct.h"
#include "stream.h"
#include "sysfault.h"

namespace {

class FaultTest : public ScratchTest {
protected:
	void TearDown() override
	{
		sys_fault_arm(call_open, 0, 0);
		ScratchTest::TearDown();
	}
};

TEST_F(FaultTest, ArmedCallFailsOnceAndNamesItsFile)
{
	put("a", "abc");
	Stream *s = stream_open(path("a").c_str(), "rb");
	ASSERT_NE(s, nullptr);
	sys_fault_arm(call_read, 1, EIO);
	EXPECT_EQ(sys_fault_hit(), nullptr);
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	EXPECT_EQ(errno, EIO);
	EXPECT_TRUE(stream_error(s));
	EXPECT_EQ(sys_fault_hit(), path("a"));
	EXPECT_EQ(stream_seek(s, 0), 0);
	EXPECT_EQ(stream_getc(s), 'a') << "only the k-th call fails";
	stream_close(s);

	sys_fault_arm(call_open, 2, ENOSPC);
	Stream *first = stream_open(path("a").c_str(), "rb");
	EXPECT_NE(first, nullptr);
	EXPECT_EQ(stream_open(path("b").c_str(), "wb"), nullptr);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_FALSE(has("b"));
	stream_close(first);
}

} // namespace
