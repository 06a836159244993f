// The entity-text conversions on arbitrary text.  Export then import must
// give the text back whenever the def layout can be taken out again, and
// import must only ever drop bytes of the def it reads; on every tier
// the processor has, the def, the text and the load check's verdict of
// the widest.
//
// Input: a control byte, then the text.  With the control byte's low
// three bits all set (one input in eight), the text starts (byte >> 3) *
// 8 bytes before the end of the streams' first buffer, so that the
// conversions meet a refill or a drain inside it: the map gets filler
// before the text, and the def file CRs, which the import drops.
#include <cstdint>
#include <string>

#include "entcheck.h"
#include "fuzzutil.h"
#include "kxfunct.h"
#include "stream.h"

namespace {

// True when export's layout comes out again on import: no space and no
// LF directly after a LF, a LF directly after every '}' that follows an
// even number of quotes on its line (one inside a quoted value gets no
// line end), no CR, no 0x1A.
bool
survives_round_trip(const std::string &t)
{
	bool quoted = false;

	for (size_t i = 0; i < t.size(); i++) {
		char next = i + 1 < t.size() ? t[i + 1] : '\0';
		if (t[i] == '\r' || t[i] == '\x1a')
			return false;
		if (t[i] == '\n' && (next == ' ' || next == '\n'))
			return false;
		if (t[i] == '}' && !quoted && next != '\n')
			return false;
		quoted = t[i] == '"' ? !quoted : quoted && t[i] != '\n';
	}
	return true;
}

// Imports the def file t.def into t.out on the given tier, with the load
// check; returns what was stored, and the check's verdict in *verdict.
std::string
import_def(Tier tier, std::string *verdict)
{
	Stream *kxf = stream_open(at("t.def").c_str(), "rt");
	Stream *out = stream_open(at("t.out").c_str(), "wb");
	check(kxf && out, "def and output open");
	stream_set_tier(kxf, tier);
	stream_set_tier(out, tier);
	EntCheck ck;
	entcheck_init(&ck);
	ck.tier = tier;
	check(import_kelvrix(kxf, out, UINT64_MAX, &ck) == import_done, "def imported");
	check(!stream_error(kxf), "def read");
	stream_close(kxf);
	check(stream_close(out) == 0, "output written");
	const char *reason;
	uint64_t line;
	*verdict = entcheck_end(&ck, &reason, &line) ? reason + (" " + std::to_string(line)) : "";
	return slurp(at("t.out"));
}

// Exports the map file t.bsp, after as many bytes of filler as crs
// holds, into the def file t.def after crs, both streams on tier; returns
// the def.
std::string
export_text(Tier tier, const std::string &crs)
{
	Stream *bsp = stream_open(at("t.bsp").c_str(), "rb");
	Stream *kxf = stream_open(at("t.def").c_str(), "wt");
	check(bsp && kxf, "map and def open");
	stream_set_tier(bsp, tier);
	stream_set_tier(kxf, tier);
	std::string skip(crs.size(), '\0');
	check(stream_read(&skip[0], 1, crs.size(), bsp) == crs.size(), "filler read");
	check(stream_write(crs.data(), 1, crs.size(), kxf) == crs.size(), "CRs written");
	check(export_kelvrix(bsp, kxf, 0xFFFFFFFFu) == export_done, "export ends at the NUL");
	stream_close(bsp);
	check(stream_close(kxf) == 0, "def written");
	return slurp(at("t.def"));
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	size_t shift = (data[0] & 7) == 7 ? stream_buffer_size() - (data[0] >> 3) * 8u : 0;
	std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
	std::string text = bytes.substr(0, bytes.find('\0'));
	std::string crs(shift, '\r');

	// Export the text, NUL-ended, with a top-bit length: it ends at the NUL.
	spill(at("t.bsp"), std::string(shift, 'f') + bytes + std::string(1, '\0'));
	std::string def = export_text(kernel_tier(), crs);
	for (int t = tier_plain; t < kernel_tier(); t++)
		check(export_text(static_cast<Tier>(t), crs) == def, "each tier exports the same");
	std::string verdict;
	std::string back = import_def(kernel_tier(), &verdict);
	check(def.compare(0, shift, crs) == 0, "the CRs lead the def");
	check(subsequence(back, def.substr(shift)), "import only drops bytes of the def");
	if (survives_round_trip(text))
		check(back == text, "round trip gives the text back");

	// The input itself as a def file.
	spill(at("t.def"), crs + bytes);
	std::string plain_verdict;
	std::string stored = import_def(kernel_tier(), &verdict);
	check(subsequence(stored, bytes), "import only drops bytes of the def");
	check(stored == model_import(bytes), "import follows the def rules");
	for (int t = tier_plain; t < kernel_tier(); t++) {
		check(import_def(static_cast<Tier>(t), &plain_verdict) == stored,
		    "each tier's import stores the same");
		check(verdict == plain_verdict, "each tier's load check gives the same verdict");
	}
	return 0;
}
