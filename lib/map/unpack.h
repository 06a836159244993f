// The entity text of a map whose lump 0 is stored packed: the header of
// the packed data, checked before the def exists, and a read stream of
// the unpacked text, which liblzma's raw LZMA1 decoder makes from the
// map stream as the export takes it.  The one use of liblzma.
//
// A packed lump's stored bytes are a 17-byte header, "LZMA", the
// unpacked length and the packed length (32-bit little-endian), and 5
// bytes of LZMA properties (the lc/lp/pb byte and a 32-bit dictionary
// size), then the packed data.
#ifndef UNPACK_H
#define UNPACK_H

#include <cstddef>
#include <cstdint>

#include "mapkind.h"
#include "stream.h"

const size_t packed_head_bytes = 17;

struct PackedText {
	int64_t data_at; // the first byte of the packed data
	uint32_t unpacked_len, packed_len;
	unsigned char props[5];
};

// kxexport's checks of a packed lump 0 (hdr->ent_packed), once
// export_verdict() has passed the map: reads its header into *p.
// map_bad_layout when the lump does not start with the header, when its
// packed length runs past the lump's stored length or its properties
// are invalid; map_short when the file ends inside the header;
// map_unreadable, *err the system's error, when it cannot be read.
MapVerdict packed_verdict(const MapHeader *hdr, Stream *bsp, PackedText *p, int *err);

// A read stream of the text that p's packed data unpacks to, read from
// bsp where it stands (the caller puts it at p->data_at) as the stream
// delivers it.  It ends after p->unpacked_len bytes, or before them when
// the data is used up, corrupt or ends early, or when bsp ends or a read
// of it fails (bsp then keeps the error mark).  Its dictionary is never
// larger than the unpacked text.  Closed with stream_close(); nullptr
// when out of memory.
Stream *unpack_open(Stream *bsp, const PackedText *p);

#endif
