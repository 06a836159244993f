// kxexport's whole path, in process, on arbitrary map bytes: the map is
// never changed, a short header is refused, and the def file holds the
// entity text in the editing layout, all of it on success and what was
// read up to the failure otherwise.
#include <cstdint>
#include <string>

#include "fuzzutil.h"

int kxexport_main(int argc, char **argv);

namespace {


// The def text (before CR LF) that the map gives, and whether the
// entity lump ends inside the file.
bool
expected_def(const std::string &map, std::string *def)
{
	if (map.size() < 12)
		return false;
	int64_t at = slot_of(map, 1);
	uint32_t len = static_cast<uint32_t>(slot_of(map, 2));
	if (at < 0)
		return false;
	char prev = 0;
	for (; len > 0; len--, at++) {
		if (at >= static_cast<int64_t>(map.size()))
			return false;
		char c = map[static_cast<size_t>(at)];
		if (c == '\0')
			break;
		if (prev == '\n' && c != '{' && c != '}')
			*def += ' ';
		*def += c;
		if (c == '}')
			*def += '\n';
		prev = c;
	}
	return true;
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

	std::string def;
	bool ok = expected_def(map, &def);
	check(r.status == (ok ? 0 : 1), "status");
	check(r.err == (ok ? export_ok : file_msg(premature, at("m.bsp"))), "message");
	check(slurp(at("m.def")) == crlf(def), "def file");
	return 0;
}
