// kximport's whole path, in process, on an arbitrary def file and old
// map: the inputs are never changed, a short header is refused, nothing
// refused leaves a new map, and a success carries every lump and every
// extension lump over: its bytes stand at its new offset, and an
// engine-style reader finds the extension data at the aligned end.  The
// success message is led by the load warning that the model of the two
// tokenizers gives (fuzz/loadmodel.h), if any.
//
// Input: a control byte, two bytes (little-endian) giving the def file's
// length, the def file, then the old map.  With the control byte's low
// three bits set, the def file is led by CRs, which the import drops, so
// that its text starts (byte >> 3) * 8 bytes before the end of the first
// buffer that the def stream reads.  (Such runs are slow: one in eight.)
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "loadmodel.h"

int kximport_main(int argc, char **argv);

namespace {

const int64_t dir_end = 124;

int64_t
size_of(const std::string &bytes)
{
	return static_cast<int64_t>(bytes.size());
}

bool
lies_in(int64_t ofs, int64_t len, const std::string &map)
{
	return ofs >= 0 && len >= 0 && ofs + len <= size_of(map);
}

// The last directory entry: lump 14 when the map has the 15th pair
// (124 bytes, the entity lump and every lump 1-13 in the file past it).
int
last_lump(const std::string &map)
{
	if (size_of(map) < dir_end || slot_of(map, 1) < dir_end)
		return 13;
	for (int k = 1; k <= 13; k++) {
		int64_t ofs = slot_of(map, 1 + 2 * k), len = slot_of(map, 2 + 2 * k);
		if (len > 0 && lies_in(ofs, len, map) && ofs < dir_end)
			return 13;
	}
	return 14;
}

// Extension data at the aligned end of the lumps: its offset, or -1.
int64_t
bspx_at(const std::string &map, int last)
{
	int64_t b = aligned_end(map, last);
	if (b < 0 || b + 8 > size_of(map) || map.compare(static_cast<size_t>(b), 4, "BSPX") != 0)
		return -1;
	int64_t count = le32_at(map, b + 4);
	return count >= 0 && b + 8 + 32 * count <= size_of(map) ? b : -1;
}

// Bytes that the directories hold: the header and the offsets of the
// extension entries, which the import rewrites.
struct DirBytes {
	int64_t bspx, count;

	bool holds(int64_t p) const
	{
		if (p < dir_end)
			return true;
		int64_t i = p - (bspx + 8);
		return bspx >= 0 && i >= 0 && i < 32 * count && i % 32 >= 24 && i % 32 < 28;
	}
};

// The stretch [ofs, ofs + len) of old, but for directory bytes, stands
// at new_ofs in made.
bool
carried(const std::string &old, int64_t ofs, int64_t len, const std::string &made,
    int64_t new_ofs, const DirBytes &dirs)
{
	if (!lies_in(new_ofs, len, made))
		return false;
	for (int64_t i = 0; i < len; i++)
		if (!dirs.holds(ofs + i) && old[static_cast<size_t>(ofs + i)] != made[static_cast<size_t>(new_ofs + i)])
			return false;
	return (new_ofs - ofs) % 4 == 0;
}

// A map an engine reads as it is: every lump in the file, none over
// another or over the header.
bool
well_formed(const std::string &map, int last)
{
	for (int k = 0; k <= last; k++) {
		int64_t ofs = slot_of(map, 1 + 2 * k), len = slot_of(map, 2 + 2 * k);
		if (!lies_in(ofs, len, map) || (len > 0 && ofs < dir_end))
			return false;
		for (int j = 0; j < k; j++) {
			int64_t o2 = slot_of(map, 1 + 2 * j), l2 = slot_of(map, 2 + 2 * j);
			if (len > 0 && l2 > 0 && ofs < o2 + l2 && o2 < ofs + len)
				return false;
		}
	}
	return true;
}

void
check_carried_over(const std::string &old, const std::string &made, const std::string &text)
{
	int64_t e = slot_of(old, 1);
	int last = last_lump(old);
	DirBytes dirs{bspx_at(old, last), 0};
	if (dirs.bspx >= 0)
		dirs.count = le32_at(old, dirs.bspx + 4);

	check(e >= 116 && e <= size_of(old), "success needs the entity lump in the file");
	check(slot_of(made, 0) == slot_of(old, 0) && slot_of(made, 1) == e, "version and entity offset kept");
	check(slot_of(made, 2) == static_cast<int32_t>(text.size() + 1), "entity length: text and NUL");
	check(made.compare(static_cast<size_t>(e), text.size() + 1, text + std::string(1, '\0')) == 0,
	    "the text and its NUL at the entity offset");
	int64_t diff = size_of(made) - size_of(old);
	check(diff % 4 == 0, "the tail keeps its alignment");
	for (int k = 1; k <= last; k++) {
		int64_t ofs = slot_of(old, 1 + 2 * k), len = slot_of(old, 2 + 2 * k);
		check(slot_of(made, 2 + 2 * k) == len, "lump lengths kept");
		if (len > 0 && lies_in(ofs, len, old))
			check(carried(old, ofs, len, made, slot_of(made, 1 + 2 * k), dirs), "a lump carried over");
	}
	if (dirs.bspx < 0)
		return;
	int64_t b = dirs.bspx + diff;
	check(made.compare(static_cast<size_t>(b), 4, "BSPX") == 0 && le32_at(made, b + 4) == dirs.count,
	    "the extension header moves with the tail");
	if (well_formed(old, last))
		check(aligned_end(made, last) == b, "an engine finds the extension data");
	for (int64_t i = 0; i < dirs.count; i++) {
		int64_t at = dirs.bspx + 8 + 32 * i, new_at = b + 8 + 32 * i;
		int64_t ofs = le32_at(old, at + 24), len = le32_at(old, at + 28);
		check(made.compare(static_cast<size_t>(new_at), 24, old, static_cast<size_t>(at), 24) == 0 &&
		    le32_at(made, new_at + 28) == len, "extension names and lengths kept");
		if (len > 0 && lies_in(ofs, len, old))
			check(carried(old, ofs, len, made, le32_at(made, new_at + 24), dirs),
			    "an extension lump carried over");
	}
}

// The warning the import gives before its success message when the text
// it stores would not load, by the model, with the def file's lines.
std::string
expected_warning(const std::string &def)
{
	std::vector<uint64_t> lines;
	LoadFault f = load_model(imported(def, &lines), lines);
	return f.any ? load_warning(f.reason, f.line, at("e.def")) : "";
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
	if (r.status != 0) {
		check(r.err != import_ok, "success message with status 0 only");
		check(r.err.find("Warning") == std::string::npos, "no load warning on a failed run");
		if (r.err == file_msg(bad_layout, at("old.bsp")) || r.err == file_msg(cannot_read, at("old.bsp")))
			check(!exists(at("new.bsp")), "refused before the new map exists");
		return 0;
	}
	check(r.err == expected_warning(def) + import_ok, "the success message, after any load warning");
	check_carried_over(map, slurp(at("new.bsp")), imported(def));
	return 0;
}
