// kxexport: writes the entity text of a map file into a def file laid out
// for editing.
#include <cstdint>
#include <memory>

#include "fileutil.h"
#include "kxfunct.h"
#include "stream.h"

namespace {

// The entity offset and length are slots 1 and 2: bytes 4 to 11.
const size_t needed_hdr_bytes = 12;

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
	if (!start_streams())
		stream_exit(1);
	if (argc < 3) {
		show_help();
		return 0;
	}
	const char *map_name = argv[1], *def_name = argv[2];

	Stream *bsp = safeopen(map_name, "rb");
	if (!bsp)
		stream_exit(1);
	Stream *kxf = safecreate(def_name, "wt", &bsp, &map_name, 1);
	if (!kxf)
		stream_exit(1);
	size_t got;
	std::unique_ptr<int32_t[], HdrFree> addr(grab_addresses(bsp, &got));
	if (!addr)
		stream_exit(1);

	int32_t ent_ofs = addr[slot_ent_ofs];
	uint32_t ent_len = static_cast<uint32_t>(addr[slot_ent_len]);
	int rc = got < needed_hdr_bytes || ent_ofs < 0 || stream_seek(bsp, ent_ofs) != 0 ?
	    -1 : export_kelvrix(bsp, kxf, ent_len);
	if (rc == -1)
		fail_file("\nError -- premature end of file in file:", map_name);
	if (rc == -2)
		fail_file("\nError -- Could not write the following file:", def_name);

	stream_close(bsp);
	if (stream_close(kxf) != 0)
		fail_file("\nError -- Could not write the following file:", def_name);
	stream_printf(stream_stderr(), "%s", "\nExport of BSP file successful!\n");
	return 0;
}
