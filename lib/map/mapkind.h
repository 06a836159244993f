// The kinds of map the programs edit, and the one reader of a map's
// header that both programs use.
//
// A map begins with a header: a version number, or a 4-byte tag (each
// byte an ASCII letter or digit) and in some kinds a 32-bit number, then
// a directory of lumps, each entry starting with the lump's offset and
// length.  Lump 0 is the entity text in every kind.  Entity text that
// starts before the end of the header, D, would be overwritten when the
// header is written back.
//
// The 15-pair kind (no tag but a version number, 29 or 30 as compilers
// write it, or the tags "BSP2" and "2PSB") has 15 pairs at byte 4: the
// 116 bytes to D hold lumps 0 to 13, bytes 116-123 lump 14, which counts
// only where no lump lies there.  A header with no tag and another
// version is of that kind only when its directory could be one
// (kind_verdict()): most files that are not maps start with no tag.  The
// "VBSP" kind has 64 entries of 16 bytes (offset, length, a version, and
// the unpacked length of a packed lump, else 0) and a map revision
// after them; its lump 35 holds a directory of game data, whose entries
// give absolute file offsets.  Version 21 also comes with each entry in
// the order version, offset, length, unpacked length: told by bytes
// 8-11, lump 0's offset in the usual order (never 0), its version (0)
// in the other.
#ifndef MAPKIND_H
#define MAPKIND_H

#include <cstddef>
#include <cstdint>

#include "stream.h"

struct MapKind {
	const char *tag;	// bytes 0-3, or nullptr for a header with no tag
	int32_t number_lo, number_hi;	// the int32 at bytes 4-7 that the tag
				// needs, or lo > hi when any will do
	size_t dir_at;		// the first entry
	size_t entry_bytes;
	size_t ofs_at, len_at;	// the offset and the length within an entry
	int entries;		// K
	size_t dir_end;		// D
	bool classic;		// the 15-pair kind, with its lump 2 and lump 14
	size_t packed_at;	// where an entry says that its lump is packed, or 0
	int game_lump;		// the lump that holds the game data directory, or -1
	bool zero_lead;		// only when bytes 8-11 are 0 (the other entry order)
};

// The longest header of any kind, and the most entries.
const size_t max_header_bytes = 1036;
const int max_map_entries = 64;

// A map's first bytes are always read this far, when the file has them.
const size_t classic_dir_end = 116;
const size_t classic_full_dir = 124;	// with lump 14

// The longest map whose offsets the signed 32-bit directory can hold.
const int64_t max_map_bytes = INT32_MAX;

struct MapEntry {
	int32_t ofs, len;
};

// A map's header as read from the start of its file.
struct MapHeader {
	const MapKind *kind;	// nullptr: a tag of no kind these programs edit
	size_t got;		// header bytes the file gave
	unsigned char raw[max_header_bytes];	// as read, 0 past got
	MapEntry lump[max_map_entries];	// the kind's K entries, 0 past them
	bool ent_packed;	// lump 0 is stored packed
	bool unreadable;	// a failed seek or read cut the header short
	int err;		// why (the system's error), when unreadable
};

// What the checks before any output make of a map.
enum MapVerdict {
	map_ok,
	map_short,		// cut short: premature end of file
	map_not_a_map,		// a tag of no kind here
	map_bad_layout,		// a layout the programs cannot keep consistent
	map_unreadable,		// a call to read the bytes that tell failed
	map_too_large,		// longer than max_map_bytes
};

// The kind that a header's first 12 bytes name; nullptr for a tag of no
// kind here.  A header with no tag is of the 15-pair kind by its first
// bytes; kind_verdict() tells whether its directory makes it a map.
const MapKind *map_kind_of(const unsigned char *head);

// Whether a header of the 15-pair kind with no tag and no version 29 or
// 30 could be a map's, in a file of size bytes: the file holds the 116
// bytes of lumps 0 to 13, the entity text starts after them, and each of
// those 14 lumps that has a length lies in the file.
bool untagged_sound(const MapHeader *hdr, int64_t size);

// Whether the header is that of a kind these programs edit, in a file
// of size bytes (-1 when the length is not to be had): map_ok,
// map_not_a_map, or map_unreadable when only the length could tell.
MapVerdict kind_verdict(const MapHeader *hdr, int64_t size);

// Whether a file that starts with these n bytes is a map: version 29 or
// 30, or the tag of a kind in the table, whatever number follows it.
bool looks_like_map(const unsigned char *head, size_t n);

// Reads the header from the start of the stream and puts the stream back
// where it stood.  A stream that cannot be positioned (a pipe) gives no
// bytes, and is unreadable, as is one whose read fails.
void read_map_header(Stream *bsp, MapHeader *hdr);

// The bytes kxexport needs: lump 0's entry.
size_t export_header_bytes(const MapKind *kind);

// kxexport's checks of a header and of the map's length, before the def
// exists; *err is the system's error when the map cannot be read.
MapVerdict export_verdict(const MapHeader *hdr, Stream *bsp, int *err);

#endif
