// What must hold of a map that the import spliced, whatever the kind of
// the old map and its layout: every lump, and the data of every entry of
// its table of absolute offsets (extension data, game data), has its
// bytes at its new offset, 4-aligned as before; an engine-style reader
// finds the extension data at the aligned end; the rest of the header is
// kept.  A property of the result, for the fuzz target and the tests
// alike.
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

// The table of absolute offsets that a map keeps, as an engine finds it:
// extension data at the aligned end of the lumps, or in the "VBSP" kind
// the game data directory in its lump.  at is -1 when there is none.
struct OffsetsAt {
	int64_t at, count;
	TableShape shape;
	bool bspx;

	// Where entry i stands.
	int64_t entry(int64_t i) const
	{
		return at + static_cast<int64_t>(shape.head + shape.entry * static_cast<size_t>(i));
	}
};

inline OffsetsAt
table_of(const std::string &map, const MapLayout &kind, int last)
{
	if (kind.entry_bytes != 16) {
		int64_t b = bspx_at(map, kind, last);
		return {b, b < 0 ? 0 : le32_at(map, b + 4), bspx_shape, true};
	}
	int64_t ofs = entry_ofs(map, kind, game_lump), len = entry_len(map, kind, game_lump);
	int64_t count = len >= 4 && lies_in(ofs, len, map) ? le32_at(map, ofs) : -1;
	if (count < 0 || 4 + 16 * count > len)
		return {-1, 0, game_shape, false};
	return {ofs, count, game_shape, false};
}

// The stored bytes of table entry i: its length, or for game data stored
// packed (flags bit 0) the distance to the next entry's offset (the last
// entry's: its length).
inline int64_t
stored_len(const std::string &map, const OffsetsAt &t, int64_t i)
{
	int64_t ofs_at = static_cast<int64_t>(t.shape.ofs_at);
	int64_t ofs = le32_at(map, t.entry(i) + ofs_at), len = le32_at(map, t.entry(i) + ofs_at + 4);
	bool packed = !t.bspx && (le32_at(map, t.entry(i) + 4) & 1) != 0;
	return packed && i + 1 < t.count ? le32_at(map, t.entry(i + 1) + ofs_at) - ofs : len;
}

// Bytes that the directories hold: the header and the offsets in the
// table, which the import rewrites.
struct DirBytes {
	int64_t header;
	OffsetsAt table;

	bool holds(int64_t p) const
	{
		if (p < header)
			return true;
		int64_t i = p - table.entry(0), entry = static_cast<int64_t>(table.shape.entry);
		int64_t at = static_cast<int64_t>(table.shape.ofs_at);
		return table.at >= 0 && i >= 0 && i < entry * table.count && i % entry >= at &&
		    i % entry < at + 4;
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
	size_t header = std::max(kind.dir_end(), kind.header_end);
	DirBytes dirs{static_cast<int64_t>(header), table_of(old, kind, last)};

	if (e < static_cast<int64_t>(kind.header_end) || e > size_of(old))
		return "success needs the entity lump in the file, after the header";
	if (made.compare(0, kind.dir_at(), old, 0, kind.dir_at()) != 0 || entry_ofs(made, kind, 0) != e)
		return "version or tag, and entity offset kept";
	if (header > kind.dir_end() &&
	    made.compare(kind.dir_end(), header - kind.dir_end(), old, kind.dir_end(), header - kind.dir_end()) != 0)
		return "the map revision kept";
	if (entry_len(made, kind, 0) != static_cast<int32_t>(text.size() + 1))
		return "entity length: text and NUL";
	if (made.compare(static_cast<size_t>(e), text.size() + 1, text + std::string(1, '\0')) != 0)
		return "the text and its NUL at the entity offset";
	int64_t diff = size_of(made) - size_of(old);
	if (diff % 4 != 0)
		return "the tail keeps its alignment";
	if (kind.entry_bytes > 8 && le32_at(made, static_cast<int64_t>(kind.packed_at(0))) != 0)
		return "the new entity lump stored plainly";
	for (int k = 0; k < kind.entries && kind.entry_bytes > 8; k++)
		for (size_t b = 0; b < kind.entry_bytes; b++) {
			size_t at = kind.entry_at(k) + b;
			bool ofs_or_len = (b >= kind.ofs_at && b < kind.ofs_at + 4) ||
			    (b >= kind.len_at && b < kind.len_at + 4);
			if (!ofs_or_len && !(k == 0 && at >= kind.packed_at(0)) &&
			    (at >= made.size() || made[at] != old[at]))
				return "lump " + std::to_string(k) + "'s version and packing kept";
		}
	for (int k = 1; k <= last; k++) {
		int64_t ofs = entry_ofs(old, kind, k), len = entry_len(old, kind, k);
		if (entry_len(made, kind, k) != len)
			return "lump lengths kept";
		if (len > 0 && !lies_in(ofs, len, old))
			return "a lump outside the file is refused";
		if (len > 0 && !carried(old, ofs, len, made, entry_ofs(made, kind, k), dirs))
			return "lump " + std::to_string(k) + " carried over";
	}
	const OffsetsAt &t = dirs.table;
	if (t.at < 0)
		return "";
	OffsetsAt moved = t;
	if (t.bspx) {
		moved.at = t.at + diff;
		if (made.compare(static_cast<size_t>(moved.at), 4, "BSPX") != 0 || le32_at(made, moved.at + 4) != t.count)
			return "the extension header moves with the tail";
		if (no_entry_past_end(old, kind, last) && aligned_end(made, kind, last) != moved.at)
			return "an engine finds the extension data";
	} else {
		moved.at = entry_ofs(made, kind, game_lump);
		if (le32_at(made, moved.at) != t.count)
			return "the game data directory moves with its lump";
	}
	size_t ofs_at = t.shape.ofs_at;
	for (int64_t i = 0; i < t.count; i++) {
		size_t at = static_cast<size_t>(t.entry(i)), new_at = static_cast<size_t>(moved.entry(i));
		int64_t ofs = le32_at(old, static_cast<int64_t>(at + ofs_at)), len = le32_at(old, static_cast<int64_t>(at + ofs_at) + 4);
		if (made.compare(new_at, ofs_at, old, at, ofs_at) != 0 ||
		    le32_at(made, static_cast<int64_t>(new_at + ofs_at) + 4) != len)
			return "table entry " + std::to_string(i) +
			    ": its name, flags and length kept";
		int64_t stored = stored_len(old, t, i);
		if (stored > 0 && !lies_in(ofs, stored, old))
			return "table data outside the file is refused";
		if (stored > 0 &&
		    !carried(old, ofs, stored, made,
			le32_at(made, static_cast<int64_t>(new_at + ofs_at)), dirs))
			return "table entry " + std::to_string(i) + "'s stored data carried over";
	}
	return "";
}

#endif
