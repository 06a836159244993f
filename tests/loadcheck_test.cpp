// kximport's warning that the imported entity text may not load, on the
// built program: the message and line for each def file of the table,
// with LF and with CR LF line ends, and the new map as it always was.
#include <string>
#include <sys/stat.h>

#include "e2e.h"
#include "loadcases.h"

namespace {

class LoadCheck : public ScratchTest, public ::testing::WithParamInterface<LoadCase> {
protected:
	void expect_import(const std::string &def)
	{
		const LoadCase &c = GetParam();
		std::string old = make_map("{\n}\n", 200, "", "LUMP2");
		put("e.def", def);
		put("old.bsp", old);
		RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
		std::string want = c.reason ? load_warning(c.reason, c.line, "e.def") : "";
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, want + import_ok);
		// The new map holds the text whether or not it would load.
		std::string got = get("new.bsp");
		ASSERT_GE(got.size(), 205u);
		EXPECT_EQ(got.substr(got.size() - 6), std::string(1, '\0') + "LUMP2");
	}
};

TEST_P(LoadCheck, WarnsWithReasonAndLine)
{
	expect_import(GetParam().def);
}

TEST_P(LoadCheck, CrLfGivesTheSameWarning)
{
	expect_import(crlf(GetParam().def));
}

INSTANTIATE_TEST_SUITE_P(Kximport, LoadCheck, ::testing::ValuesIn(load_cases),
    [](const auto &info) { return std::string(info.param.name); });

class LoadCheckRun : public ScratchTest {};

TEST_F(LoadCheckRun, NamesTheDefFileAsGiven)
{
	::mkdir(path("sub").c_str(), 0755);
	put("sub/e.def", "junk\n");
	put("old.bsp", make_map("{\n}\n"));
	RunResult r = run("kximport", {"sub/e.def", "old.bsp", "new.bsp"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, load_warning(load_reason::outside, 1, "sub/e.def") + import_ok);
}

TEST_F(LoadCheckRun, FailedRunGivesNoWarning)
{
	if (!(native_run() || wine_run()) || !file_exists("/dev/full"))
		GTEST_SKIP() << "needs the host's /dev/full, run natively or through Wine";
	put("e.def", "junk\n");
	put("old.bsp", make_map("{\n}\n"));
	RunResult r = run("kximport", {"e.def", "old.bsp", "/dev/full"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, file_msg(cannot_write, "/dev/full") + reason(disk_full));
}

} // namespace
