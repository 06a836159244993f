// The map's header block and the def-file layout of the entity text.
//
// The kinds of map and their headers are in mapkind.h, the importer's
// splice in bspmap.h.
#ifndef KXFUNCT_H
#define KXFUNCT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "entcheck.h"
#include "mapkind.h"
#include "stream.h"

// Reads the map's header (read_map_header) into a new heap block, which
// the caller releases with std::free, and puts the stream back where it
// stood.  nullptr when out of memory.
MapHeader *grab_addresses(Stream *bsp);

// Releases a header block, as the deleter of a std::unique_ptr.
struct HdrFree {
	void operator()(MapHeader *hdr) const { std::free(hdr); }
};

enum ExportEnd { export_done, export_map_ended, export_write_failed };

// Writes at most len bytes of entity text, up to its NUL, to kxf in the
// editing layout: export_done, or export_map_ended when bsp ended first
// (its error mark tells a failed read), or export_write_failed when kxf
// stopped taking output (nothing more is read then).
ExportEnd export_kelvrix(Stream *bsp, Stream *kxf, uint32_t len);

enum ImportEnd { import_done, import_too_long, import_write_failed };

// Writes the def text, editing layout taken out, to new_bsp: all of it
// (import_done), unless the text comes to more than max_text bytes or
// new_bsp stops taking output; the def is then read no further, and the
// new map keeps the text written before.  A failed read of kxf ends the
// text (its error mark tells).  ck, when given, is fed the def text as
// read (the load check), all of it that is read.
ImportEnd import_kelvrix(Stream *kxf, Stream *new_bsp, uint64_t max_text, EntCheck *ck = nullptr);

#endif
