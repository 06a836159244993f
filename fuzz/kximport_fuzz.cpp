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
// With them 1 to 6, the map's first bytes are those of a tagged kind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzutil.h"
#include "loadmodel.h"

int kximport_main(int argc, char **argv);

namespace {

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

// The last directory entry: in the 15-pair kind lump 14 when the map has
// the 15th pair (124 bytes, the entity lump and every lump 1-13 in the
// file past it); in the others the kind's last.
int
last_lump(const std::string &map, const MapLayout &kind)
{
	const int64_t full_dir = 124;
	if (kind.entries != 15)
		return kind.entries - 1;
	if (size_of(map) < full_dir || entry_ofs(map, kind, 0) < full_dir)
		return 13;
	for (int k = 1; k <= 13; k++) {
		int64_t ofs = entry_ofs(map, kind, k), len = entry_len(map, kind, k);
		if (len > 0 && lies_in(ofs, len, map) && ofs < full_dir)
			return 13;
	}
	return 14;
}

// Extension data at the aligned end of the lumps: its offset, or -1.
int64_t
bspx_at(const std::string &map, const MapLayout &kind, int last)
{
	int64_t b = aligned_end(map, kind, last);
	if (b < 0 || b + 8 > size_of(map) || map.compare(static_cast<size_t>(b), 4, "BSPX") != 0)
		return -1;
	int64_t count = le32_at(map, b + 4);
	return count >= 0 && b + 8 + 32 * count <= size_of(map) ? b : -1;
}

// Bytes that the directories hold: the header and the offsets of the
// extension entries, which the import rewrites.
struct DirBytes {
	int64_t header, bspx, count;

	bool holds(int64_t p) const
	{
		if (p < header)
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

// No empty entry points past the end of the file, where it would come to
// lie inside a map that grows.
bool
no_entry_past_end(const std::string &map, const MapLayout &kind, int last)
{
	for (int k = 0; k <= last; k++)
		if (entry_len(map, kind, k) == 0 && entry_ofs(map, kind, k) > size_of(map))
			return false;
	return true;
}

void
check_carried_over(const std::string &old, const std::string &made, const std::string &text)
{
	MapLayout kind = *layout_of(old);
	int64_t e = entry_ofs(old, kind, 0);
	int last = last_lump(old, kind);
	int64_t header = static_cast<int64_t>(std::max(kind.dir_end(), kind.header_end));
	DirBytes dirs{header, bspx_at(old, kind, last), 0};
	if (dirs.bspx >= 0)
		dirs.count = le32_at(old, dirs.bspx + 4);

	check(e >= static_cast<int64_t>(kind.header_end) && e <= size_of(old),
	    "success needs the entity lump in the file, after the header");
	check(made.compare(0, kind.dir_at(), old, 0, kind.dir_at()) == 0 && entry_ofs(made, kind, 0) == e,
	    "version or tag, and entity offset kept");
	check(entry_len(made, kind, 0) == static_cast<int32_t>(text.size() + 1), "entity length: text and NUL");
	check(made.compare(static_cast<size_t>(e), text.size() + 1, text + std::string(1, '\0')) == 0,
	    "the text and its NUL at the entity offset");
	int64_t diff = size_of(made) - size_of(old);
	check(diff % 4 == 0, "the tail keeps its alignment");
	for (int k = 1; k <= last; k++) {
		int64_t ofs = entry_ofs(old, kind, k), len = entry_len(old, kind, k);
		check(entry_len(made, kind, k) == len, "lump lengths kept");
		if (len > 0) {
			check(lies_in(ofs, len, old), "a lump outside the file is refused");
			check(carried(old, ofs, len, made, entry_ofs(made, kind, k), dirs), "a lump carried over");
		}
	}
	if (dirs.bspx < 0)
		return;
	int64_t b = dirs.bspx + diff;
	check(made.compare(static_cast<size_t>(b), 4, "BSPX") == 0 && le32_at(made, b + 4) == dirs.count,
	    "the extension header moves with the tail");
	if (no_entry_past_end(old, kind, last))
		check(aligned_end(made, kind, last) == b, "an engine finds the extension data");
	for (int64_t i = 0; i < dirs.count; i++) {
		int64_t at = dirs.bspx + 8 + 32 * i, new_at = b + 8 + 32 * i;
		int64_t ofs = le32_at(old, at + 24), len = le32_at(old, at + 28);
		check(made.compare(static_cast<size_t>(new_at), 24, old, static_cast<size_t>(at), 24) == 0 &&
		    le32_at(made, new_at + 28) == len, "extension names and lengths kept");
		if (len > 0) {
			check(lies_in(ofs, len, old), "extension data outside the file is refused");
			check(carried(old, ofs, len, made, le32_at(made, new_at + 24), dirs),
			    "an extension lump carried over");
		}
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

// The map with the lead of a kind chosen by the control byte's low
// bits: 0 leaves it as it is (7 shifts the def instead); 1-6 write a
// tagged kind's first 8 bytes.
std::string
with_kind(int choice, std::string map)
{
	static const char *const leads[] = {"IBSP\x26", "IBSP\x2e", "IBSP\x2f", "RBSP\x01", "FBSP\x01",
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
	if (r.status != 0) {
		check(r.err != import_ok, "success message with status 0 only");
		check(r.err.find("Warning") == std::string::npos, "no load warning on a failed run");
		for (const char *refusal : {bad_layout, cannot_read, premature, not_a_map})
			if (r.err == file_msg(refusal, at("old.bsp")))
				check(!exists(at("new.bsp")), "refused before the new map exists");
		return 0;
	}
	check(r.err == expected_warning(def) + import_ok, "the success message, after any load warning");
	check_carried_over(map, slurp(at("new.bsp")), imported(def));
	return 0;
}
