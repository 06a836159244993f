// kximport: writes a new map file from an old one, with the entity text
// replaced by the text of an edited def file.
#include <cstdint>
#include <memory>

#include "fileutil.h"
#include "kxfunct.h"
#include "stream.h"

namespace {

void
show_help()
{
	Stream *out = stream_stdout();

	stream_printf(out, "%s", "\nKelvrix Importer v1.0.");
	stream_printf(out, "%s", "\n\nUsage:");
	stream_printf(out, "%s", "\n\nkximport <drive:><\\path\\><deffile.def> <drive:><\\path\\><old_map.bsp>");
	stream_printf(out, "%s", "\n         <drive:><\\path\\><new_map.bsp>");
	stream_printf(out, "%s", "\n\n<drive:> and <\\path\\> unnecessary if current directory is adequate.");
	stream_printf(out, "%s", "\n<deffile.def> is the filename of the Kelvrix ASCII file.");
	stream_printf(out, "%s", "\n<old_map.bsp> is the filename of the .BSP file that deffile.def");
	stream_printf(out, "%s", "\n              came from.");
	stream_printf(out, "%s", "\n<new_map.bsp> is the filename of the new .BSP file to create.\n");
}

[[noreturn]] void
copy_failed()
{
	stream_printf(stream_stderr(), "%s", "\nError during copy process.\n");
	stream_exit(1);
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc < 4) {
		show_help();
		stream_exit(1);
	}
	const char *def_name = argv[1], *old_name = argv[2], *new_name = argv[3];

	if (!fexist(def_name))
		stream_exit(1);
	Stream *old_bsp = safeopen(old_name, "rb");
	if (!old_bsp)
		stream_exit(1);
	size_t got;
	std::unique_ptr<int32_t[]> addr(grab_addresses(old_bsp, &got));
	if (!addr)
		stream_exit(1);
	if (got < hdr_bytes)
		fail_file("\nError -- premature end of file in file:", old_name);
	switch (check_map_layout(old_bsp, addr.get())) {
	case layout_ok:
		break;
	case layout_bad:
		fail_file("\nError -- The following file does not have the expected map layout:", old_name);
	case layout_unreadable:
		fail_file("\nError -- Could not read the following file:", old_name);
	}
	if (same_file(new_name, old_name))
		fail_file("\nError -- The following file would be overwritten:", old_name);
	if (same_file(new_name, def_name))
		fail_file("\nError -- The following file would be overwritten:", def_name);

	Stream *new_bsp = safeopen(new_name, "wb");
	if (!new_bsp)
		stream_exit(1);
	int32_t ent_ofs = addr[slot_ent_ofs], lump2_ofs = addr[slot_lump2_ofs];
	// The header and layout checks put the old map back at 0 only as far
	// as their seeks succeed; the copy must not start anywhere else.
	if (stream_seek(old_bsp, 0) != 0 ||
	    copy(new_bsp, old_bsp, static_cast<uint32_t>(ent_ofs)) == -1)
		copy_failed();

	Stream *kxf = safeopen(def_name, "rt");
	if (!kxf)
		stream_exit(1);
	import_kelvrix(kxf, new_bsp);
	if (stream_error(kxf))
		fail_file("\nError -- Could not read the following file:", def_name);
	stream_close(kxf);
	// The new entity lump keeps its terminating NUL.
	stream_putc('\0', new_bsp);
	if (stream_error(new_bsp))
		fail_file("\nError -- Could not write the following file:", new_name);

	int32_t diff = sub32(wrap32(static_cast<uint32_t>(stream_tell(new_bsp))), lump2_ofs);
	if (stream_seek(old_bsp, lump2_ofs) != 0)
		copy_failed();
	uint32_t tail = static_cast<uint32_t>(stream_length(old_bsp)) -
	    static_cast<uint32_t>(stream_tell(old_bsp));
	if (copy(new_bsp, old_bsp, tail) == -1)
		copy_failed();
	fix_bsp_hdr(new_bsp, addr.get(), diff);

	stream_close(old_bsp);
	if (stream_close(new_bsp) != 0)
		fail_file("\nError -- Could not write the following file:", new_name);
	stream_printf(stream_stderr(), "%s", "\nImport of Kelvrix file successful!\n");
	return 0;
}
