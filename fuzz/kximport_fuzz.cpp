// kximport's whole path, in process, on an arbitrary def file and old
// map: the inputs are never changed, a short header is refused, nothing
// refused leaves a new map, and a success carries every lump and every
// extension lump over: its bytes stand at its new offset, and an
// engine-style reader finds the extension data at the aligned end.  The
// success message is led by the load warning that the model of the two
// tokenizers gives (tests/loadmodel.h), if any.  A def that starts as
// UTF-16 text does is refused, after the old map's checks, and leaves no
// new map; so is a def that starts as a map does.
//
// Input: a control byte, two bytes (little-endian) giving the def file's
// length, the def file, then the old map.  With the control byte's low
// three bits set, the def file is led by CRs, which the import drops, so
// that its text starts (byte >> 3) * 8 bytes before the end of the first
// buffer that the def stream reads.  (Such runs are slow: one in eight.)
// With them 1 to 6, the map's first bytes are those of a tagged kind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "loadmodel.h"
#include "splicecheck.h"

int kximport_main(int argc, char **argv);

namespace {

// The warning the import gives before its success message when the text
// it stores would not load, by the model, with the def file's lines.
std::string
expected_warning(const std::string &def)
{
	std::vector<uint64_t> lines;
	LoadFault f = load_model(model_import(def_without_bom(def), &lines), lines,
	    left_out_line(def));
	return f.any ? load_warning(f.reason, f.line, at("e.def")) : "";
}

// The map with the lead of a kind chosen by the control byte's low
// bits: 0 leaves it as it is (7 shifts the def instead); 1-6 write a
// tagged kind's first 8 bytes.
std::string
with_kind(int choice, std::string map)
{
	static const char *const leads[] = {"IBSP\x26", "IBSP\x2e", "RBSP\x01", "FBSP\x01", "VBSP\x14",
	    "BSP2"};
	if (choice < 1 || choice > 6)
		return map;
	// A tag and its number; the 15-pair kind's tag alone, its entity
	// offset following.
	size_t n = choice == 6 ? 4 : 8;
	std::string lead = std::string(leads[choice - 1]) + std::string(8, '\0');
	map.resize(std::max(map.size(), n));
	map.replace(0, n, lead.substr(0, n));
	return map;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	size_t shift = (data[0] & 7) == 7 ? stream_buffer_size() - (data[0] >> 3) * 8u : 0;
	size_t def_len = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
	std::string in(reinterpret_cast<const char *>(data) + 3, size - 3);
	if (def_len > in.size())
		def_len = in.size();
	std::string def = std::string(shift, '\r') + in.substr(0, def_len);
	std::string map = with_kind(data[0] & 7, in.substr(def_len));
	spill(at("e.def"), def);
	spill(at("old.bsp"), map);
	std::remove(at("new.bsp").c_str());
	Run r = run_main(kximport_main, {"kximport", at("e.def"), at("old.bsp"), at("new.bsp")});
	check(slurp(at("e.def")) == def, "the def file is only read");
	check(slurp(at("old.bsp")) == map, "the old map is only read");
	check(r.status == 0 || r.status == 1, "status");
	check(!r.err.empty(), "a message");

	std::optional<MapLayout> kind = layout_of(map);
	if (map.size() < 116 || (kind && map.size() < kind->header_end)) {
		check(r.status == 1 && r.err == file_msg(premature, at("old.bsp")), "short header refused");
		check(!exists(at("new.bsp")), "no new map after a short header");
		return 0;
	}
	if (!kind) {
		check(r.status == 1 && r.err == file_msg(not_a_map, at("old.bsp")), "unknown kind refused");
		check(!exists(at("new.bsp")), "no new map for a file of no kind");
		return 0;
	}
	if (map_signature(def)) {
		check(r.status == 1, "a map given as the def refused");
		check(!exists(at("new.bsp")), "no new map for a map given as the def");
	}
	if (r.err == file_msg(map_not_def, at("e.def")))
		check(map_signature(def), "only a map refused as the def");
	if (utf16_def(def)) {
		check(r.status == 1, "a UTF-16 def refused");
		check(!exists(at("new.bsp")), "no new map for a UTF-16 def");
	}
	if (r.err == file_msg(utf16_text, at("e.def")))
		check(utf16_def(def), "only a UTF-16 def refused as one");
	if (r.status != 0) {
		check(r.err != import_ok, "success message with status 0 only");
		check(r.err.find("Warning") == std::string::npos, "no load warning on a failed run");
		// A message may go on with the system's reason (cannot_read).
		for (const char *refusal : {bad_layout, cannot_read, premature, not_a_map}) {
			std::string m = file_msg(refusal, at("old.bsp"));
			if (r.err.compare(0, m.size(), m) == 0)
				check(!exists(at("new.bsp")), "refused before the new map exists");
		}
		return 0;
	}
	check(r.err == expected_warning(def) + import_ok, "the success message, after any load warning");
	std::string text = model_import(def_without_bom(def));
	std::string fault = splice_fault(map, slurp(at("new.bsp")), text);
	check(fault.empty(), fault.c_str());
	return 0;
}
