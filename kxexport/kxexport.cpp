// kxexport: writes the entity text of a map file into a def file laid out
// for editing.
#include <cstdint>
#include <memory>

#include "fileutil.h"
#include "kxfunct.h"
#include "mapkind.h"
#include "stream.h"
#include "unpack.h"

namespace {

void
show_help()
{
	Stream *out = stream_stdout();

	stream_printf(out, "%s", "\nKelvrix Exporter v1.0.");
	stream_printf(out, "%s", "\n\nUsage:");
	stream_printf(out, "%s", "\n\nkxexport <drive:><\\path\\><mapfile.bsp> <drive:><\\path\\><deffile.def>");
	stream_printf(out, "%s", "\n\n<drive:> and <\\path\\> unnecessary if current directory is adequate");
	stream_printf(out, "%s", "\n<mapfile.bsp> is the filename of the .BSP file to extract from");
	stream_printf(out, "%s", "\n<deffile.def> is the filename for the ASCII dump\n");
}

} // namespace

int
main(int argc, char **argv)
{
	if (start_streams() != 0)
		stream_exit(1);
	if (argc < 3) {
		show_help();
		return 0;
	}
	refuse_extra_names(argc, argv, 2);
	const char *map_name = argv[1], *def_name = argv[2];

	Stream *bsp = safeopen(map_name, "rb");
	if (!bsp)
		stream_exit(1);
	// The map is known for one before the def is created or emptied.
	std::unique_ptr<MapHeader, HdrFree> addr(grab_addresses(bsp));
	if (!addr)
		fail_no_memory("grab_addresses");
	int why;
	MapVerdict verdict = export_verdict(addr.get(), bsp, &why);
	PackedText packed;
	if (verdict == map_ok && addr->ent_packed)
		verdict = packed_verdict(addr.get(), bsp, &packed, &why);
	if (verdict != map_ok)
		fail_map(verdict, map_name, why);

	// The text: the lump's bytes, or what its packed data unpacks to.
	Stream *text = bsp;
	int64_t text_at = addr->lump[0].ofs;
	uint32_t text_len = static_cast<uint32_t>(addr->lump[0].len);
	if (addr->ent_packed) {
		text = unpack_open(bsp, &packed);
		if (!text)
			fail_no_memory("unpack_open");
		text_at = packed.data_at;
		text_len = packed.unpacked_len;
	}
	// A def it replaces is kept as DEF~.
	Stream *kxf = safecreate(def_name, "wt", &bsp, &map_name, 1, looks_like_map, replace_keep);
	if (!kxf)
		stream_exit(1);

	ExportEnd end = stream_seek(bsp, text_at) != 0 ? export_map_ended :
	    export_kelvrix(text, kxf, text_len);
	if (end == export_map_ended && stream_error(bsp))
		fail_stream("\nError -- Could not read the following file:", map_name, bsp);
	if (end == export_map_ended)
		fail_file("\nError -- premature end of file in file:", map_name);
	if (end == export_write_failed)
		fail_stream("\nError -- Could not write the following file:", def_name, kxf);

	// The map and its decoding stream are inputs, read as far as needed.
	if (text != bsp)
		stream_close(text);
	stream_close(bsp);
	safeclose(kxf, def_name);
	stream_printf(stream_stderr(), "%s", "\nExport of BSP file successful!\n");
	return 0;
}
