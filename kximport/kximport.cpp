// kximport: writes a new map file from an old one, with the entity text
// replaced by the text of an edited def file.
#include <cstdint>
#include <memory>

#include "bspmap.h"
#include "entcheck.h"
#include "fileutil.h"
#include "kxfunct.h"
#include "mapkind.h"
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

const char *const too_large = "\nError -- The following file is too large:";
const char *const cannot_read = "\nError -- Could not read the following file:";
const char *const cannot_create = "\nError -- Could not create the following file:";
const char *const map_not_def = "\nError -- The following file is a map, not a def file:";
const char *const cannot_write = "\nError -- Could not write the following file:";
const char *const utf16_text =
    "\nError -- The following file is UTF-16 text; save it as ANSI or UTF-8:";

// A copy of the old map's bytes that fails names the file whose write
// or read failed, and why; an old map that ends before the bytes to copy
// are read (it shrank since it was checked) is named with no reason, for
// no call failed.
[[noreturn]] void
copy_failed(Stream *old_bsp, const char *old_name, Stream *new_bsp, const char *new_name)
{
	const char *const text = "\nError during copy process.";

	if (stream_error(new_bsp))
		fail_stream(text, new_name, new_bsp);
	if (stream_error(old_bsp))
		fail_stream(text, old_name, old_bsp);
	fail_file(text, old_name);
}

// The def's first bytes, before the new map is opened: a def that
// cannot be read, a map given as the def (the names in another order,
// say) and a def saved as UTF-16 are refused; a UTF-8 byte-order mark
// is not imported.
void
take_def_head(Stream *kxf, const char *def_name)
{
	unsigned char head[4];
	long n = stream_head(kxf, head, sizeof head);

	if (n < 0)
		fail_stream(cannot_read, def_name, kxf);
	if (looks_like_map(head, static_cast<size_t>(n)))
		fail_file(map_not_def, def_name);
	if (n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)))
		fail_file(utf16_text, def_name);
	if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
		stream_skip_head(kxf, 3);
}

// A file of the new map's name is written over only when it holds a
// map already (the new map of an earlier run, say): an edited def or a
// map editor's source named there by mistake is kept.
bool
holds_no_map(const unsigned char *head, size_t n)
{
	return !looks_like_map(head, n);
}

// Bytes after a 0x1A that engines would read, were it not there.
bool
is_text(unsigned char c)
{
	return c != '\0' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0x1A;
}

// The new map is sound either way; this says where an edit broke the
// entity text, which engines would refuse at load time or read otherwise.
void
warn_if_unloadable(EntCheck *ck, const char *def_name)
{
	const char *reason;
	uint64_t line;

	if (!entcheck_end(ck, &reason, &line))
		return;
	Stream *err = stream_stderr();
	stream_printf(err, "\nWarning -- The entity text may not load as intended (%s, line %llu)",
	    reason, static_cast<unsigned long long>(line));
	stream_printf(err, "%s", " in the following file:");
	stream_printf(err, "\n%s\n", def_name);
}

} // namespace

int
main(int argc, char **argv)
{
	if (start_streams() != 0)
		stream_exit(1);
	if (argc < 4) {
		show_help();
		stream_exit(1);
	}
	refuse_extra_names(argc, argv, 3);
	const char *def_name = argv[1], *old_name = argv[2], *new_name = argv[3];

	if (!fexist(def_name))
		stream_exit(1);
	Stream *old_bsp = safeopen(old_name, "rb");
	if (!old_bsp)
		stream_exit(1);
	std::unique_ptr<MapHeader, HdrFree> addr(grab_addresses(old_bsp));
	if (!addr)
		fail_no_memory("grab_addresses");
	SplicePlan plan;
	plan_splice(old_bsp, addr.get(), &plan);
	if (plan.verdict != map_ok)
		fail_map(plan.verdict, old_name, plan.err);

	// The def is opened once, before the new map, so that the file read
	// is the file the new map was told apart from.
	Stream *kxf = safeopen(def_name, "rt");
	if (!kxf)
		stream_exit(1);
	take_def_head(kxf, def_name);
	// The new map may be the old one (an edit in place): that file is
	// kept as NEWMAP~ and read on there.  A failed run from here on puts
	// the names back as they were.
	Stream *const inputs[] = {old_bsp, kxf};
	const char *const input_names[] = {old_name, def_name};
	Stream *new_bsp =
	    safecreate(new_name, "wb", inputs, input_names, 2, holds_no_map, replace_undo, 1);
	if (!new_bsp)
		stream_exit(1);
	// The header is written last, over the start, which holds zeros until
	// then: a pipe or a terminal would get a map with the old header.
	if (stream_seek(new_bsp, 0) != 0)
		fail_stream(cannot_create, new_name, new_bsp);
	if (splice_head(&plan, old_bsp, new_bsp) != 0)
		copy_failed(old_bsp, old_name, new_bsp, new_name);

	EntCheck ck;
	entcheck_init(&ck);
	ImportEnd end = import_kelvrix(kxf, new_bsp, text_room(&plan), &ck);
	if (end == import_done && stream_find_past_end(kxf, is_text) > 0)
		entcheck_left_out(&ck);
	if (stream_error(kxf))
		fail_stream(cannot_read, def_name, kxf);
	if (end == import_write_failed)
		fail_stream(cannot_write, new_name, new_bsp);
	settle_splice(&plan, stream_tell(new_bsp));
	if (end == import_too_long || splice_too_large(&plan))
		fail_file(too_large, def_name);
	stream_close(kxf);	// an input, read to its end
	// A failed write of the text's NUL leaves the new map's error mark.
	end_entity_lump(&plan, new_bsp);
	if (stream_error(new_bsp))
		fail_stream(cannot_write, new_name, new_bsp);

	if (splice_tail(&plan, old_bsp, new_bsp) != 0)
		copy_failed(old_bsp, old_name, new_bsp, new_name);
	// A failed write of the header leaves the new map's error mark, which
	// its close reports.
	fix_bsp_hdr(new_bsp, &plan);

	stream_close(old_bsp);	// an input, read to its end
	safeclose(new_bsp, new_name);
	warn_if_unloadable(&ck, def_name);
	stream_printf(stream_stderr(), "%s", "\nImport of Kelvrix file successful!\n");
	return 0;
}
