// kxexport's whole path, in process, on arbitrary map bytes: the map is
// never changed, a map that is short, of no kind, with its text in its
// header or packed is refused before the def is touched, and the def file holds
// the entity text in the editing layout, all of it on success and what
// was read up to the failure otherwise.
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
};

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
	// A "VBSP" map's lump 0 may be stored packed.
	bool packed = kind->entry_bytes == 16 && le32_at(map, static_cast<int64_t>(kind->entry_at(0)) + 12) != 0;
	if (at < static_cast<int64_t>(kind->header_end) || packed)
		return refusal(bad_layout);
	if (len != 0 && at >= static_cast<int64_t>(map.size()))
		return refusal(premature);
	Outcome o{nullptr, "", true};
	char prev = 0;
	for (; len > 0; len--, at++) {
		if (at >= static_cast<int64_t>(map.size())) {
			o.ok = false;
			break;
		}
		char c = map[static_cast<size_t>(at)];
		if (c == '\0')
			break;
		if (prev == '\n' && c != '{' && c != '}')
			o.def += ' ';
		o.def += c;
		if (c == '}')
			o.def += '\n';
		prev = c;
	}
	return o;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string map(reinterpret_cast<const char *>(data), size);
	spill(at("m.bsp"), map);
	spill(at("m.def"), "stale");
	Run r = run_main(kxexport_main, {"kxexport", at("m.bsp"), at("m.def")});
	check(slurp(at("m.bsp")) == map, "the map is only read");

	Outcome o = expected(map);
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
