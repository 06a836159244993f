// The map header block and the def-file layout of the entity text.
//
// A map file begins with 29 signed 32-bit little-endian slots: slot 0 is
// the version, then (offset, length) pairs for lumps 0 to 13.  Lump 0 is
// the entity text; lump 2 follows it in the file.
#ifndef KXFUNCT_H
#define KXFUNCT_H

#include <cstddef>
#include <cstdint>

#include "stream.h"

const int hdr_slots = 29;
const size_t hdr_bytes = 116;

enum {
	slot_ent_ofs = 1,
	slot_ent_len = 2,
	slot_lump2_ofs = 5,
	slot_lump2_len = 6,
};

// 32-bit two's-complement arithmetic, done on unsigned values.
inline int32_t
wrap32(uint32_t u)
{
	return u <= INT32_MAX ? static_cast<int32_t>(u)
			      : -static_cast<int32_t>(~u) - 1;
}

inline int32_t
add32(int32_t a, int32_t b)
{
	return wrap32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t
sub32(int32_t a, int32_t b)
{
	return wrap32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Reads the header block from the start of the stream into a new heap
// block (release with delete[]) and puts the stream back where it stood.
// Slots the file does not fill are zero; *got, when given, is the number
// of header bytes read.  nullptr, after a message, when out of memory.
int32_t *grab_addresses(Stream *bsp, size_t *got = nullptr);

// Writes at most len bytes of entity text, up to its NUL, to kxf in the
// editing layout.  0 when done, -1 when bsp ended first.
int export_kelvrix(Stream *bsp, Stream *kxf, uint32_t len);

// Writes the def text, editing layout taken out, to new_bsp.
void import_kelvrix(Stream *kxf, Stream *new_bsp);

// Moves lump 2 by diff, sets the entity length to the bytes between the
// entity offset and lump 2 (the text and its NUL), and writes the block
// over the start of bsp.
void fix_bsp_hdr(Stream *bsp, int32_t *ara, int32_t diff);

enum MapLayout { layout_ok, layout_bad, layout_unreadable };

// Whether new text can be spliced between the entity offset and lump 2
// and leave the map consistent: layout_bad when it cannot,
// layout_unreadable when the file's length or the bytes at the end of
// lump 2 cannot be read to tell.  Puts the stream back where it stood
// as far as the seek back succeeds.
MapLayout check_map_layout(Stream *bsp, const int32_t *ara);

#endif
