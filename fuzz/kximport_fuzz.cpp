// kximport's whole path, in process, on an arbitrary def file and old
// map: the inputs are never changed, the short-header and layout
// refusals hold and come before the new map exists, and a success
// writes exactly the spliced map.
//
// Input: a control byte, two bytes (little-endian) giving the def file's
// length, the def file, then the old map.  With the control byte's low
// three bits set, the def file is led by CRs, which the import drops, so
// that its text starts (byte >> 3) * 8 bytes before the end of the first
// buffer that the def stream reads.  (Such runs are slow: one in eight.)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzzutil.h"

int kximport_main(int argc, char **argv);

namespace {

const char *const premature = "\nError -- premature end of file in file:";
const char *const bad_layout = "\nError -- The following file does not have the expected map layout:";
const char *const import_ok = "\nImport of Kelvrix file successful!\n";

// The layout the splice needs: the entity lump after the header, lump 2
// at or after it, every other lump the file holds wholly before it, and
// no extension data at the aligned end of lump 2.
bool
layout_ok(const std::string &map)
{
	int64_t size = static_cast<int64_t>(map.size());
	int64_t e = slot(map, 1), l = slot(map, 5);
	if (e >= 0) {
		if (e < 116 || l < e)
			return false;
		for (int k = 1; k < 14; k++) {
			int64_t ofs = slot(map, 1 + 2 * k), len = slot(map, 2 + 2 * k);
			if (k != 2 && len > 0 && ofs >= 0 && ofs + len <= size && ofs + len > e)
				return false;
		}
	}
	int64_t end = l + slot(map, 6);
	int64_t at = end % 4 == 0 ? end : end < 0 ? end - end % 4 : end - end % 4 + 4;
	return !(at >= 0 && at + 4 <= size &&
	    std::memcmp(map.data() + at, "BSPX", 4) == 0);
}

void
put_slot(std::string *map, int i, int64_t v)
{
	uint32_t u = static_cast<uint32_t>(v);
	for (int b = 0; b < 4; b++)
		(*map)[4 * static_cast<size_t>(i) + static_cast<size_t>(b)] =
		    static_cast<char>(u >> (8 * b));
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
	std::string map = in.substr(def_len);
	spill(at("e.def"), def);
	spill(at("old.bsp"), map);
	std::remove(at("new.bsp").c_str());
	Run r = run_main(kximport_main, {"kximport", at("e.def"), at("old.bsp"), at("new.bsp")});
	check(slurp(at("e.def")) == def, "the def file is only read");
	check(slurp(at("old.bsp")) == map, "the old map is only read");
	check(r.status == 0 || r.status == 1, "status");
	check(!r.err.empty(), "a message");

	if (map.size() < 116) {
		check(r.status == 1 && r.err == file_msg(premature, at("old.bsp")), "short header refused");
		check(!exists(at("new.bsp")), "no new map after a short header");
		return 0;
	}
	bool layout = layout_ok(map);
	check(layout == (r.err != file_msg(bad_layout, at("old.bsp"))), "layout refusal");
	if (!layout) {
		check(r.status == 1 && !exists(at("new.bsp")), "no new map after the layout refusal");
		return 0;
	}
	check((r.status == 0) == (r.err == crlf(import_ok)), "success message with status 0 only");
	if (r.status != 0)
		return 0;

	int64_t e = slot(map, 1), l = slot(map, 5);
	check(e >= 116 && l >= e && l <= static_cast<int64_t>(map.size()), "success needs a sound map");
	std::string text = imported(def);
	std::string want = map.substr(0, static_cast<size_t>(e));
	int64_t lump2 = e + static_cast<int64_t>(text.size()) + 1;
	put_slot(&want, 5, lump2);
	put_slot(&want, 2, lump2 - e);
	want += text + std::string(1, '\0') + map.substr(static_cast<size_t>(l));
	check(slurp(at("new.bsp")) == want, "new map spliced");
	return 0;
}
