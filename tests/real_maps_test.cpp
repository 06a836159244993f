// Maps made by a real map compiler, where the checkout has them beside it.
#include <string>

#include "e2e.h"

namespace {

class RealMaps : public ScratchTest {
protected:
	void SetUp() override
	{
		ScratchTest::SetUp();
		if (!file_exists(std::string(KX_REAL_MAPS_DIR) + "/plain.bsp"))
			GTEST_SKIP() << "no real maps at " << KX_REAL_MAPS_DIR;
	}

	std::string load(const std::string &name)
	{
		std::string bytes = read_file(std::string(KX_REAL_MAPS_DIR) + "/" + name);
		put("old.bsp", bytes);
		return bytes;
	}
};

TEST_F(RealMaps, PlainMapRoundTripDropsOnlyTheFill)
{
	std::string old = load("plain.bsp");
	ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0);
	RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
	ASSERT_EQ(r.status, 0) << r.err;
	int32_t e = slot_of(old, 1), len = slot_of(old, 2), l = slot_of(old, 5);
	std::string expect = old.substr(0, static_cast<size_t>(e + len)) + old.substr(static_cast<size_t>(l));
	expect.replace(20, 4, header_bytes({e + len}).substr(0, 4));
	EXPECT_EQ(get("new.bsp"), expect);
	EXPECT_EQ(get("old.bsp"), old);
}

TEST_F(RealMaps, ExtensionDataIsRefused)
{
	for (const char *name : {"bspx-lighting.bsp", "bspx-brushlist.bsp"}) {
		std::string old = load(name);
		ASSERT_EQ(run("kxexport", {"old.bsp", "e.def"}).status, 0) << name;
		RunResult r = run("kximport", {"e.def", "old.bsp", "new.bsp"});
		EXPECT_EQ(r.status, 1) << name;
		EXPECT_EQ(r.err, file_msg(bad_layout, "old.bsp")) << name;
		EXPECT_FALSE(has("new.bsp"));
		EXPECT_EQ(get("old.bsp"), old);
	}
}

} // namespace
