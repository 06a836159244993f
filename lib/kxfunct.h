// The map header block and the def-file layout of the entity text.
//
// A map file begins with 29 signed 32-bit little-endian slots: slot 0 is
// the version, then (offset, length) pairs for lumps 0 to 13.  Lump 0 is
// the entity text.  The importer's splice is in bspmap.h.
#ifndef KXFUNCT_H
#define KXFUNCT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stream.h"

const int hdr_slots = 29;
const size_t hdr_bytes = 116;

enum {
	slot_ent_ofs = 1,
	slot_ent_len = 2,
};

// 32-bit two's-complement arithmetic, done on unsigned values.
inline int32_t
wrap32(uint32_t u)
{
	return u <= INT32_MAX ? static_cast<int32_t>(u)
			      : -static_cast<int32_t>(~u) - 1;
}

inline int32_t
get_le32(const unsigned char *p)
{
	return wrap32(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
	    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

inline void
put_le32(unsigned char *p, int32_t v)
{
	uint32_t u = static_cast<uint32_t>(v);

	p[0] = static_cast<unsigned char>(u);
	p[1] = static_cast<unsigned char>(u >> 8);
	p[2] = static_cast<unsigned char>(u >> 16);
	p[3] = static_cast<unsigned char>(u >> 24);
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
// block (release with std::free) and puts the stream back where it stood.
// Slots the file does not fill are zero; *got, when given, is the number
// of header bytes read.  nullptr, after a message, when out of memory.
int32_t *grab_addresses(Stream *bsp, size_t *got = nullptr);

// Releases a header block, as the deleter of a std::unique_ptr.
struct HdrFree {
	void operator()(int32_t *ara) const { std::free(ara); }
};

// Writes at most len bytes of entity text, up to its NUL, to kxf in the
// editing layout.  0 when done, -1 when bsp ended first, -2 when kxf
// stopped taking output (nothing more is read then).
int export_kelvrix(Stream *bsp, Stream *kxf, uint32_t len);

enum ImportEnd { import_done, import_too_long, import_write_failed };

// Writes the def text, editing layout taken out, to new_bsp: all of it
// (import_done), unless the text comes to more than max_text bytes or
// new_bsp stops taking output; the def is then read no further, and the
// new map keeps the text written before.  A failed read of kxf ends the
// text (its error mark tells).
ImportEnd import_kelvrix(Stream *kxf, Stream *new_bsp, uint64_t max_text);

#endif
