// kxexport's whole path, in process, on arbitrary map bytes: the map is
// never changed, a map that is short, of no kind, with its text in its
// header, or a packed lump 0 without the packed header whole in it or
// with invalid properties, is refused before the def is touched, and
// the def file holds the entity text in the editing layout, all of it
// on success and what was read (or unpacked, as liblzma's own decoder
// unpacks it) up to the failure otherwise: never a crash, a hang or a
// success for packed data that ends or is corrupt before its text does.
// Inputs whose packed header asks for more than 1 MiB of text are
// skipped: the dictionary it may ask for would pass the fuzzer's memory
// limit.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzzutil.h"

int kxexport_main(int argc, char **argv);

namespace {

// What a run on the map gives: the refusal that comes before the def is
// touched, or the def text (before CR LF) and whether the entity lump
// ends inside the file.
struct Outcome {
	const char *refusal;	// nullptr when the export runs
	std::string def;
	bool ok;
	bool skip = false; // not run
};

const uint32_t max_unpacked = 1 << 20;

Outcome
refusal(const char *text)
{
	return Outcome{text, "", false};
}

Outcome
expected(const std::string &map)
{
	if (map.size() < 12)
		return refusal(premature);
	std::optional<MapLayout> kind = layout_of(map);
	if (!kind)
		return refusal(not_a_map);
	if (map.size() < kind->dir_at() + kind->entry_bytes)
		return refusal(premature);
	int64_t at = entry_ofs(map, *kind, 0);
	uint32_t len = static_cast<uint32_t>(entry_len(map, *kind, 0));
	if (at < 0)
		return refusal(premature);
	if (at < static_cast<int64_t>(kind->header_end))
		return refusal(bad_layout);
	if (len != 0 && at >= static_cast<int64_t>(map.size()))
		return refusal(premature);
	// A "VBSP" map's lump 0 may be stored packed: the text is then what
	// liblzma's LZMA1 decoder makes of the data after its header.
	std::string text =
	    map.substr(static_cast<size_t>(std::min<int64_t>(at, static_cast<int64_t>(map.size()))));
	bool whole = true;
	if (kind->entry_bytes == 16 && le32_at(map, static_cast<int64_t>(kind->packed_at(0))) != 0) {
		const int64_t head = 17;
		int64_t stored = static_cast<int32_t>(len);
		if (stored < head)
			return refusal(bad_layout);
		if (static_cast<int64_t>(text.size()) < head)
			return refusal(premature);
		uint32_t unpacked = static_cast<uint32_t>(le32_at(text, 4)),
			 packed = static_cast<uint32_t>(le32_at(text, 8));
		unsigned byte = static_cast<unsigned char>(text[12]);
		// liblzma's LZMA1 decoder takes lc + lp up to 4.
		if (text.compare(0, 4, "LZMA") != 0 || packed > stored - head || byte > 224 ||
		    byte % 9 + byte / 9 % 5 > 4)
			return refusal(bad_layout);
		if (unpacked > max_unpacked)
			return Outcome{nullptr, "", false, true};
		text = lzma_unpacked(text, max_unpacked, &whole);
		len = unpacked;
	}
	Outcome o{nullptr, "", true};
	char prev = 0;
	size_t quotes = 0;	// on the line so far
	for (size_t i = 0; len > 0; len--, i++) {
		if (i >= text.size()) {
			o.ok = false;
			break;
		}
		char c = text[i];
		if (c == '\0')
			break;
		if (prev == '\n' && c != '{' && c != '}')
			o.def += ' ';
		o.def += c;
		if (c == '}' && quotes % 2 == 0)
			o.def += '\n';
		quotes = c == '\n' ? 0 : quotes + (c == '"');
		prev = c;
	}
	return o;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string map(reinterpret_cast<const char *>(data), size);
	Outcome o = expected(map);
	if (o.skip)
		return 0;
	spill(at("m.bsp"), map);
	spill(at("m.def"), "stale");
	Run r = run_main(kxexport_main, {"kxexport", at("m.bsp"), at("m.def")});
	check(slurp(at("m.bsp")) == map, "the map is only read");

	if (o.refusal) {
		check(r.status == 1 && r.err == file_msg(o.refusal, at("m.bsp")), "refusal");
		check(slurp(at("m.def")) == "stale", "a refusal leaves the def alone");
		return 0;
	}
	check(r.status == (o.ok ? 0 : 1), "status");
	check(r.err == (o.ok ? export_ok : file_msg(premature, at("m.bsp"))), "message");
	check(slurp(at("m.def")) == crlf(o.def), "def file");
	return 0;
}
