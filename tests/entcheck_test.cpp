// The entity-text check in process: the table of def files, fed as the
// def stream delivers them, whole, a byte at a time, in chunks of many
// sizes and split in two at every place, on both paths, and after whole
// entities at every place of a chunk; and through a watched stream.
#include <filesystem>
#include <string>
#include <vector>

#include "entcheck.h"
#include "loadcases.h"
#include "loadmodel.h"
#include "stream.h"
#include "inprocess.h"
#include "word.h"
#include "testutil.h"

namespace {

// What the def stream hands the check of a def file, and whether the
// file goes on with text after the 0x1A that ended it.
struct DefData {
	std::string text;
	bool left_out;
};

DefData
def_data(const std::string &def)
{
	return {model_text_read(def_without_bom(def)), left_out_line(def) != 0};
}

// The data fed in chunks of the given sizes, the last one repeated, on
// the fast path or the plain one.  Each chunk comes in a buffer of its
// own, followed by a closing brace that is not data: a check that reads
// past a chunk meets a byte that the text does not hold there, as it
// would meet a stale one in a stream's buffer.
Verdict
check_in_chunks(const DefData &d, const std::vector<size_t> &sizes, bool plain = false)
{
	EntCheck ck;
	entcheck_init(&ck);
	ck.tier = plain ? tier_plain : widest_tier();
	const std::string &text = d.text;
	size_t at = 0, k = 0;
	while (at < text.size()) {
		size_t n = std::min(sizes[k], text.size() - at);
		std::string piece = text.substr(at, n) + "}";
		entcheck_feed(&ck, reinterpret_cast<const unsigned char *>(piece.data()), n);
		at += n;
		if (k + 1 < sizes.size())
			k++;
	}
	if (d.left_out)
		entcheck_left_out(&ck);
	return verdict_of(&ck);
}

Verdict
expected(const LoadCase &c)
{
	return c.reason ? Verdict{c.reason, static_cast<uint64_t>(c.line)} : Verdict{"", 0};
}

Verdict
model_verdict(const std::string &def)
{
	return verdict_of(def_load_model(def));
}

// The def with lead put before its text (after a UTF-8 byte-order mark
// at its start, which stays first).
std::string
led_by(const std::string &lead, const std::string &def)
{
	size_t bom_len = def.size() - def_without_bom(def).size();
	return def.substr(0, bom_len) + lead + def.substr(bom_len);
}

class EntCheckTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(EntCheckTable, AnyChunksGiveTheSameVerdict)
{
	const LoadCase &c = GetParam();
	DefData d = def_data(c.def);
	size_t size = d.text.size();
	Verdict want = expected(c);
	EXPECT_EQ(check_in_chunks(d, {size + 1}), want) << "whole";
	EXPECT_EQ(check_in_chunks(d, {size + 1}, true), want) << "whole, plain";
	for (size_t n : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}})
		EXPECT_EQ(check_in_chunks(d, {n}), want) << "chunks of " << n;
	// Every place of a split, for the short texts; the long ones around
	// the places where the text changes from one kind of run to another.
	size_t step = size < 2000 ? 1 : 997;
	for (size_t at = 0; at <= size; at += step)
		ASSERT_EQ(check_in_chunks(d, {at, size}), want) << "split at " << at;
}

TEST_P(EntCheckTable, CrLfDeliversTheSameText)
{
	const LoadCase &c = GetParam();
	EXPECT_EQ(check_in_chunks(def_data(crlf(c.def)), {4096}), expected(c));
}

// The model that the shifted texts below are held to gives each row's
// verdict itself.
TEST_P(EntCheckTable, TheModelGivesTheRowsVerdict)
{
	const LoadCase &c = GetParam();
	EXPECT_EQ(model_verdict(c.def), expected(c));
	EXPECT_EQ(model_verdict(crlf(c.def)), expected(c));
}

// Whole entities and 0 to 64 spaces before the text: its blocks are met
// in full, as in a long def, at every place of a chunk; the model's
// verdict every time (which is the row's moved 160 lines on, but where
// the row is about the start of the text).
TEST_P(EntCheckTable, AtEveryPlaceOfAChunkAfterEntities)
{
	const LoadCase &c = GetParam();
	for (size_t k = 0; k <= chunk_size; k++) {
		std::string def = led_by(many_entities(40) + std::string(k, ' '), c.def);
		DefData d = def_data(def);
		Verdict want = model_verdict(def);
		ASSERT_EQ(check_in_chunks(d, {d.text.size()}), want) << k << " spaces, whole";
		ASSERT_EQ(check_in_chunks(d, {100, 65, 4096}), want) << k << " spaces, in pieces";
		ASSERT_EQ(check_in_chunks(d, {d.text.size()}, true), want) << k << " spaces, plain";
		if (k > 0)
			continue;
		size_t size = d.text.size();
		for (size_t at = 0; at < 200 && at + 4 * chunk_size <= size; at++)
			ASSERT_EQ(check_in_chunks(d, {size - 4 * chunk_size - at, size}), want)
			    << "split " << at << " bytes before the last chunks";
	}
}

INSTANTIATE_TEST_SUITE_P(EntCheck, EntCheckTable, ::testing::ValuesIn(load_cases),
    [](const auto &info) { return std::string(info.param.name); });

class RealTexts : public ScratchTest {};

// The entity text of every map made by a real map compiler, exported as
// users get it: it loads, on both paths and by the model.
TEST_F(RealTexts, LoadAsExported)
{
	const std::string maps = KX_REAL_MAPS_DIR;
	if (!real_maps_present(maps))
		GTEST_SKIP() << "no real maps at " << maps;
	const Verdict loads = {"", 0};
	for (const auto &entry : std::filesystem::directory_iterator(maps)) {
		std::string map = entry.path().string(), name = entry.path().filename().string();
		if (entry.path().extension() != ".bsp")
			continue;
		RunResult r = run("kxexport", {map, "e.def"});
		ASSERT_EQ(r.status, 0) << name << r.err;
		DefData d = def_data(get("e.def"));
		EXPECT_EQ(check_in_chunks(d, {d.text.size()}), loads) << name;
		EXPECT_EQ(check_in_chunks(d, {65, 4096}), loads) << name;
		EXPECT_EQ(check_in_chunks(d, {d.text.size()}, true), loads) << name;
		EXPECT_EQ(model_verdict(get("e.def")), loads) << name;
	}
}

TEST(EntCheck, EmptyChunksChangeNothing)
{
	EntCheck ck;
	entcheck_init(&ck);
	const unsigned char text[] = "{\n a\n}\n";
	entcheck_feed(&ck, text, 0);
	entcheck_feed(&ck, text, 4);
	entcheck_feed(&ck, text + 4, 0);
	entcheck_feed(&ck, text + 4, 3);
	EXPECT_EQ(verdict_of(&ck), (Verdict{load_reason::brace_value, 3}));
}

class WatchTest : public ScratchTest {};

// The watch sees what the stream delivers, once, in order, whatever
// sizes the reads have.
TEST_F(WatchTest, SeesEveryDeliveredByteOnce)
{
	std::string def;
	for (int i = 0; def.size() < 300000; i++)
		def += "{\r\n \"n\" \"" + std::to_string(i) + "\"\r\n}\r\n\r\n";
	def += "tail\x1a" "after";
	put("e.def", def);
	Stream *s = stream_open(path("e.def").c_str(), "rt");
	ASSERT_NE(s, nullptr);
	std::string seen, got;
	stream_watch(s, [](void *ctx, const unsigned char *p, size_t n) {
		static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(p), n);
	}, &seen);
	char buf[777];
	size_t n;
	while ((n = stream_read(buf, 1, sizeof buf, s)) > 0) {
		got.append(buf, n);
		int c = stream_getc(s);
		if (c != STREAM_EOF)
			got += static_cast<char>(c);
	}
	EXPECT_EQ(stream_getc(s), STREAM_EOF);
	stream_close(s);
	EXPECT_EQ(got, model_text_read(def));
	EXPECT_EQ(seen, got);
}

} // namespace
