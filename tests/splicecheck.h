// What must hold of a map that the import spliced, whatever the kind of
// the old map and its layout: every lump and extension lump of the old
// map has its bytes at its new offset, 4-aligned as before, and an
// engine-style reader finds the extension data at the aligned end.  A
// property of the result, for the fuzz target and the tests alike.
#ifndef SPLICECHECK_H
#define SPLICECHECK_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "mapbytes.h"

inline int64_t
size_of(const std::string &bytes)
{
	return static_cast<int64_t>(bytes.size());
}

inline bool
lies_in(int64_t ofs, int64_t len, const std::string &map)
{
	return ofs >= 0 && len >= 0 && ofs + len <= size_of(map);
}

// The last directory entry: in the 15-pair kind lump 14 when the map has
// the 15th pair (124 bytes, the entity lump and every lump 1-13 in the
// file past it); in the others the kind's last.
inline int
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
inline int64_t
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
inline bool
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
inline bool
no_entry_past_end(const std::string &map, const MapLayout &kind, int last)
{
	for (int k = 0; k <= last; k++)
		if (entry_len(map, kind, k) == 0 && entry_ofs(map, kind, k) > size_of(map))
			return false;
	return true;
}

// What must hold of a new map that the import of text into old made:
// "" when it holds, else what does not.
inline std::string
splice_fault(const std::string &old, const std::string &made, const std::string &text)
{
	MapLayout kind = *layout_of(old);
	int64_t e = entry_ofs(old, kind, 0);
	int last = last_lump(old, kind);
	int64_t header = static_cast<int64_t>(std::max(kind.dir_end(), kind.header_end));
	DirBytes dirs{header, bspx_at(old, kind, last), 0};
	if (dirs.bspx >= 0)
		dirs.count = le32_at(old, dirs.bspx + 4);

	if (e < static_cast<int64_t>(kind.header_end) || e > size_of(old))
		return "success needs the entity lump in the file, after the header";
	if (made.compare(0, kind.dir_at(), old, 0, kind.dir_at()) != 0 || entry_ofs(made, kind, 0) != e)
		return "version or tag, and entity offset kept";
	if (entry_len(made, kind, 0) != static_cast<int32_t>(text.size() + 1))
		return "entity length: text and NUL";
	if (made.compare(static_cast<size_t>(e), text.size() + 1, text + std::string(1, '\0')) != 0)
		return "the text and its NUL at the entity offset";
	int64_t diff = size_of(made) - size_of(old);
	if (diff % 4 != 0)
		return "the tail keeps its alignment";
	for (int k = 1; k <= last; k++) {
		int64_t ofs = entry_ofs(old, kind, k), len = entry_len(old, kind, k);
		if (entry_len(made, kind, k) != len)
			return "lump lengths kept";
		if (len > 0 && !lies_in(ofs, len, old))
			return "a lump outside the file is refused";
		if (len > 0 && !carried(old, ofs, len, made, entry_ofs(made, kind, k), dirs))
			return "lump " + std::to_string(k) + " carried over";
	}
	if (dirs.bspx < 0)
		return "";
	int64_t b = dirs.bspx + diff;
	if (made.compare(static_cast<size_t>(b), 4, "BSPX") != 0 || le32_at(made, b + 4) != dirs.count)
		return "the extension header moves with the tail";
	if (no_entry_past_end(old, kind, last) && aligned_end(made, kind, last) != b)
		return "an engine finds the extension data";
	for (int64_t i = 0; i < dirs.count; i++) {
		int64_t at = dirs.bspx + 8 + 32 * i, new_at = b + 8 + 32 * i;
		int64_t ofs = le32_at(old, at + 24), len = le32_at(old, at + 28);
		if (made.compare(static_cast<size_t>(new_at), 24, old, static_cast<size_t>(at), 24) != 0 ||
		    le32_at(made, new_at + 28) != len)
			return "extension names and lengths kept";
		if (len > 0 && !lies_in(ofs, len, old))
			return "extension data outside the file is refused";
		if (len > 0 && !carried(old, ofs, len, made, le32_at(made, new_at + 24), dirs))
			return "extension lump " + std::to_string(i) + " carried over";
	}
	return "";
}

#endif
