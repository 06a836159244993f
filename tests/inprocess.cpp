// The helpers of the in-process tests (see inprocess.h).
#include "inprocess.h"

#include <gtest/gtest.h>

#include "stream.h"

// Makes seeded test texts, turns both kinds of load check result into one comparable Verdict, and
// runs an export or import from file to file on a chosen tier. Both conversions open their streams
// through open_on, which sets the tier before the first read or write.
std::string
random_text(const std::string &alphabet, size_t n, std::mt19937 &rng)
{
	std::string r;

	while (r.size() < n) {
		char c = alphabet[rng() % alphabet.size()];
		r.append(rng() % 8 == 0 ? rng() % 40 : 1, c);
	}
	// The last run can overshoot n by up to 38 bytes.
	r.resize(n);
	return r;
}

std::ostream &
operator<<(std::ostream &os, const Verdict &v)
{
	return os << (v.reason.empty() ? "loads" : v.reason) << " at line " << v.line;
}

Verdict
verdict_of(EntCheck *ck)
{
	const char *reason;
	uint64_t line;

	// reason and line start out unset, so they are read only when the check reports a fault.
	if (!entcheck_end(ck, &reason, &line))
		return {"", 0};
	return {reason, line};
}

Verdict
verdict_of(const LoadFault &f)
{
	return f.any ? Verdict{f.reason, f.line} : Verdict{"", 0};
}

bool
tier_runs(Tier tier)
{
	return tier <= kernel_tier();
}

const char *const tier_skipped = "the processor has no such kernels, or the tier is capped below";

namespace {

// Opens name on tier; nullptr, after a failure of the test, when it
// cannot.
Stream *
open_on(const std::string &name, const char *mode, Tier tier)
{
	Stream *s = stream_open(name.c_str(), mode);

	EXPECT_NE(s, nullptr) << name;
	if (s)
		stream_set_tier(s, tier);
	return s;
}

} // namespace

ExportEnd
export_file(const std::string &map, const std::string &def, Tier tier, size_t skip, uint32_t len)
{
	Stream *bsp = open_on(map, "rb", tier), *kxf = open_on(def, "wt", tier);
	if (!bsp || !kxf)
		return export_map_ended;
	std::string filler(skip, '\0');
	EXPECT_EQ(stream_read(&filler[0], 1, skip, bsp), skip);
	ExportEnd end = export_kelvrix(bsp, kxf, len);
	stream_close(bsp);
	EXPECT_EQ(stream_close(kxf), 0);
	return end;
}

ImportEnd
import_file(const std::string &def, const std::string &out, Tier tier, EntCheck *ck,
    uint64_t max_text, bool *read_all)
{
	Stream *kxf = open_on(def, "rt", tier), *bsp = open_on(out, "wb", tier);
	if (!kxf || !bsp)
		return import_write_failed;
	if (ck) {
		entcheck_init(ck);
		ck->tier = tier;
	}
	ImportEnd end = import_kelvrix(kxf, bsp, max_text, ck);
	// Must come before the close; it takes one more byte from the def if the import left any.
	if (read_all)
		*read_all = stream_getc(kxf) == STREAM_EOF;
	stream_close(kxf);
	EXPECT_EQ(stream_close(bsp), 0);
	return end;
}
