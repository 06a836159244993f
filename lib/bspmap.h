// The map's directory and its extension data, as the importer splices
// new entity text into a map.
//
// A map begins with a version and 15 (offset, length) pairs, 124 bytes;
// the 116-byte block holds lumps 0 to 13, bytes 116-123 lump 14.  Lump 0
// is the entity text, at E.  The splice replaces old bytes [E, X) by the
// new text, its NUL and up to 3 NULs more, so that everything from the
// tail start X on moves by a multiple of 4 and keeps its alignment.
// BSPX extension data may sit at the 4-aligned furthest end of the lumps;
// its entries hold absolute offsets, which move with the tail.
//
// A plan is made from the old map before the new one exists, and holds
// no more of the map than the directory: BSPX entries are streamed.
#ifndef BSPMAP_H
#define BSPMAP_H

#include <cstddef>
#include <cstdint>

#include "stream.h"

const int map_lumps = 15;
const size_t map_dir_bytes = 124;

// The longest map whose offsets the signed 32-bit directory can hold.
const int64_t max_map_bytes = INT32_MAX;

struct MapLump {
	int32_t ofs, len;
};

struct MapDir {
	int32_t version;
	MapLump lump[map_lumps];
	size_t got;		// bytes of the 124 that the file gave
};

enum MapVerdict {
	map_ok,
	map_short,		// fewer than 116 header bytes
	map_bad_layout,		// the splice cannot keep this map consistent
	map_unreadable,		// the bytes that tell could not be read
	map_too_large,		// longer than max_map_bytes
};

struct SplicePlan {
	MapVerdict verdict;
	MapDir dir;		// the old directory; the new one once settled
	int64_t size;		// N, the old map's length
	bool in_range;		// 0 <= E <= N: the layout rules apply
	bool lump2_past_end;	// L > N: the tail copy fails
	bool lump14;		// bytes 116-123 are a lump entry
	bool bspx;		// extension data at bspx_at
	int64_t bspx_at;	// B, or -1 when no lump lies in the file
	int64_t bspx_count;
	int64_t tail;		// X: where the copied tail starts
	// Settled by settle_splice() once the text is written:
	int64_t diff;		// how far the tail moves
	int pad;		// NULs after the text's own NUL
	bool lump14_moved;
};

// Reads the old map's directory, length and extension header, checks
// every extension entry, and plans the splice: the verdict, the tail
// start, the extension data.  The stream is left anywhere; the head
// copy seeks to 0 itself.
void plan_splice(Stream *old_bsp, SplicePlan *plan);

// The most text bytes that keep the new map within max_map_bytes, the
// padding aside (splice_too_large() tells once it is settled).
uint64_t text_room(const SplicePlan *plan);

// Copies the old map's bytes before the entity lump; 0 or -1.
int splice_head(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp);

// With the new text written up to text_end in the new map: the tail's
// move, the padding and the new directory.
void settle_splice(SplicePlan *plan, int64_t text_end);

// Once settled: whether the new map would be longer than max_map_bytes.
bool splice_too_large(const SplicePlan *plan);

// Writes the text's NUL and the padding; nothing else is tested here.
void end_entity_lump(const SplicePlan *plan, Stream *new_bsp);

// Copies the tail, BSPX entries moved; 0 or -1 at a failed copy.
int splice_tail(const SplicePlan *plan, Stream *old_bsp, Stream *new_bsp);

// Writes the new directory over the start of bsp (bytes 116-123 only
// when lump 14 moved) and puts the stream back where it stood.
void fix_bsp_hdr(Stream *bsp, const SplicePlan *plan);

#endif
