// The entity-text check in process: the table of def files, fed as the
// def stream delivers them, whole, a byte at a time, in chunks of many
// sizes and split in two at every place; and through a watched stream.
#include <string>
#include <vector>

#include "entcheck.h"
#include "loadcases.h"
#include "stream.h"
#include "testutil.h"

namespace {

struct Verdict {
	std::string reason;	// empty: the text loads
	uint64_t line;

	bool operator==(const Verdict &o) const { return reason == o.reason && line == o.line; }
};

std::ostream &
operator<<(std::ostream &os, const Verdict &v)
{
	return os << (v.reason.empty() ? "loads" : v.reason) << " at line " << v.line;
}

Verdict
verdict(EntCheck *ck)
{
	const char *reason;
	uint64_t line;
	if (!entcheck_end(ck, &reason, &line))
		return {"", 0};
	return {reason, line};
}

// The text fed in chunks of the given sizes, the last one repeated.
Verdict
check_in_chunks(const std::string &text, const std::vector<size_t> &sizes)
{
	EntCheck ck;
	entcheck_init(&ck);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
	size_t at = 0, k = 0;
	while (at < text.size()) {
		size_t n = std::min(sizes[k], text.size() - at);
		entcheck_feed(&ck, p + at, n);
		at += n;
		if (k + 1 < sizes.size())
			k++;
	}
	return verdict(&ck);
}

Verdict
expected(const LoadCase &c)
{
	return c.reason ? Verdict{c.reason, static_cast<uint64_t>(c.line)} : Verdict{"", 0};
}

class EntCheckTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(EntCheckTable, AnyChunksGiveTheSameVerdict)
{
	const LoadCase &c = GetParam();
	std::string text = model_text_read(c.def);
	Verdict want = expected(c);
	EXPECT_EQ(check_in_chunks(text, {text.size() + 1}), want) << "whole";
	for (size_t n : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}})
		EXPECT_EQ(check_in_chunks(text, {n}), want) << "chunks of " << n;
	// Every place of a split, for the short texts; the long ones around
	// the places where the text changes from one kind of run to another.
	size_t step = text.size() < 2000 ? 1 : 997;
	for (size_t at = 0; at <= text.size(); at += step)
		ASSERT_EQ(check_in_chunks(text, {at, text.size()}), want) << "split at " << at;
}

TEST_P(EntCheckTable, CrLfDeliversTheSameText)
{
	const LoadCase &c = GetParam();
	EXPECT_EQ(check_in_chunks(model_text_read(crlf(c.def)), {4096}), expected(c));
}

// Whole entities before the text change nothing but the line; the
// blocks that hold the text are then met in full, as in a long def.
TEST_P(EntCheckTable, EntitiesBeforeMoveOnlyTheLine)
{
	const LoadCase &c = GetParam();
	const int before = 40;
	std::string text = many_entities(before) + model_text_read(c.def);
	Verdict want = expected(c);
	if (c.reason)
		want.line += 4 * before;
	for (size_t n : {size_t{65}, size_t{4096}, text.size()})
		EXPECT_EQ(check_in_chunks(text, {n}), want) << "chunks of " << n;
	for (size_t at = 0; at < 200; at++)
		ASSERT_EQ(check_in_chunks(text, {text.size() - 4 * 64 - at, text.size()}), want)
		    << "split " << at << " bytes before the last blocks";
}

INSTANTIATE_TEST_SUITE_P(EntCheck, EntCheckTable, ::testing::ValuesIn(load_cases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EntCheck, EmptyChunksChangeNothing)
{
	EntCheck ck;
	entcheck_init(&ck);
	const unsigned char text[] = "{\n a\n}\n";
	entcheck_feed(&ck, text, 0);
	entcheck_feed(&ck, text, 4);
	entcheck_feed(&ck, text + 4, 0);
	entcheck_feed(&ck, text + 4, 3);
	EXPECT_EQ(verdict(&ck), (Verdict{"closing brace where a value belongs", 3}));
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
