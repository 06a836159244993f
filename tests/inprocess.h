// Helpers of the tests that run the library in process (unit_tests):
// random texts, the load check's verdict, and the conversions run on a
// tier from file to file, as the programs open them.
#ifndef INPROCESS_H
#define INPROCESS_H

#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "entcheck.h"
#include "kxfunct.h"
#include "loadmodel.h"
#include "tier.h"

// n bytes drawn from alphabet, now and then in runs of one letter, so
// that the bytes the kernels look for come both in clusters and far
// apart.
std::string random_text(const std::string &alphabet, size_t n, std::mt19937 &rng);

// The load check's verdict: the reason ("" when the text loads) and the
// line.
struct Verdict {
	std::string reason;
	uint64_t line;

	bool operator==(const Verdict &o) const { return reason == o.reason && line == o.line; }
};

std::ostream &operator<<(std::ostream &os, const Verdict &v);

// Ends the check: its verdict.
Verdict verdict_of(EntCheck *ck);

// The model's verdict.
Verdict verdict_of(const LoadFault &f);

// Whether the kernels of tier run here: the processor has them, and the
// test build's cap (KX_MAX_TIER) is not below them.  A test of a tier
// that does not run skips, saying tier_skipped; the tiers' own test
// (TiersTest.WidestIsWhatTheProcessorHas) makes sure that a tier the
// processor has is never taken for one it lacks.
bool tier_runs(Tier tier);
extern const char *const tier_skipped;

// Exports len bytes of entity text from the map file map, standing skip
// bytes into it, to the def file def (a text stream), both streams on
// tier: what export_kelvrix returns.
ExportEnd
export_file(const std::string &map, const std::string &def, Tier tier, size_t skip, uint32_t len);

// Imports the def file def (a text stream) into the file out, at most
// max_text bytes of text, both streams on tier, the load check ck (when
// given) begun on tier too: what import_kelvrix returns.  *read_all, when
// asked, tells whether the def was read to its end.
ImportEnd import_file(const std::string &def, const std::string &out, Tier tier,
    EntCheck *ck = nullptr, uint64_t max_text = UINT64_MAX, bool *read_all = nullptr);

#endif
