// The importer's splice of new entity text into a map, in every kind of
// mapkind.h.
//
// Lump 0 is the entity text, at E.  The splice replaces old bytes [E, X)
// by the new text, its NUL and up to 3 NULs more, so that everything
// from the tail start X on moves by a multiple of 4 and keeps its
// alignment; the directory entries that point there move with it.
// BSPX extension data may sit at the 4-aligned furthest end of the lumps,
// and the "VBSP" kind keeps a directory of game data in a lump: the
// entries of either hold absolute file offsets, which move with the
// bytes they point at.
//
// A plan is made from the old map before the new one exists, and holds
// no more of the map than its header: extension entries are streamed.
#ifndef BSPMAP_H
#define BSPMAP_H

#include <cstddef>
#include <cstdint>

#include "mapkind.h"
#include "stream.h"

// A table of (offset, length) entries whose offsets count from the start
// of the file.  In game data, an entry whose flags have bit 0 set is
// stored packed: its length is the unpacked one, and its stored bytes
// run to the next entry's offset (the last entry's: its length).
struct OffsetTable {
	int64_t at;		// the first entry, or -1: no table
	int64_t count;
	int64_t entry_bytes;
	int64_t ofs_at;		// the offset within an entry; its length follows
	int64_t flags_at;	// the 2-byte flags within an entry, or -1: none
};

struct SplicePlan {
	MapVerdict verdict;
	int err;		// why, when map_unreadable (the system's error)
	const MapHeader *hdr;	// the old header, and its directory
	int last;		// the last directory entry
	int64_t size;		// N, the old map's length
	OffsetTable table;	// the extension entries, or the game data directory
	int64_t tail;		// X: where the copied tail starts
	// Settled by settle_splice() once the text is written:
	int64_t diff;		// how far the tail moves
	int pad;		// NULs after the text's own NUL
	size_t write_back;	// header bytes that fix_bsp_hdr() writes
	MapEntry new_lump[max_map_entries];	// the new directory
};

// Checks the old map from its header, length and extension data, and
// plans the splice: the verdict, the tail start, the entries that move.
// The stream is left anywhere; the head copy seeks to 0 itself.  hdr
// must outlive the plan.
void plan_splice(Stream *old_bsp, const MapHeader *hdr, SplicePlan *plan);

// The most text bytes that keep the new map within max_map_bytes, the
// padding aside (splice_too_large() tells once it is settled).
uint64_t text_room(const SplicePlan *plan);

// Copies the old map's bytes before the entity lump, its first four
// as zeros (fix_bsp_hdr() writes them last); 0 or -1.
int splice_head(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp);

// With the new text written up to text_end in the new map: the tail's
// move, the padding and the new directory.
void settle_splice(SplicePlan *plan, int64_t text_end);

// Once settled: whether the new map would be longer than max_map_bytes.
bool splice_too_large(const SplicePlan *plan);

// Writes the text's NUL and the padding; nothing else is tested here.
void end_entity_lump(const SplicePlan *plan, Stream *new_bsp);

// Copies the tail, and moves the entries of the table of absolute
// offsets, wherever it lies; 0 or -1 at a failed copy.
int splice_tail(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp);

// Writes the new header over the start of bsp and puts the stream back
// where it stood.  The whole header of the kind; in the 15-pair kind the
// 116-byte block, and bytes 116-123 only when lump 14 moved.
void fix_bsp_hdr(Stream *bsp, const SplicePlan *plan);

#endif
