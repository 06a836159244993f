// The entity-text check on arbitrary text, fed in chunks broken anywhere,
// against the plain model of the two tokenizer families: the same
// verdict, reason and line.
//
// Input: a control byte, then the text.  The control byte sets the chunk
// sizes: 0 gives the text in one piece, n the sizes n, 2n, 3n, ... each
// taken modulo 131, plus 1.
#include <cstdint>
#include <string>

#include "entcheck.h"
#include "fuzzutil.h"
#include "loadmodel.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	EntCheck ck;
	entcheck_init(&ck);
	size_t at = 0;
	for (size_t k = 1; at < text.size(); k++) {
		size_t n = data[0] == 0 ? text.size() : data[0] * k % 131 + 1;
		if (n > text.size() - at)
			n = text.size() - at;
		entcheck_feed(&ck, data + 1 + at, n);
		at += n;
	}
	const char *reason = nullptr;
	uint64_t line = 0;
	bool faulty = entcheck_end(&ck, &reason, &line);
	LoadFault want = load_model(text, lines_of(text));
	check(faulty == want.any, "a fault when the model finds one");
	if (faulty)
		check(reason == want.reason && line == want.line, "the model's reason and line");
	return 0;
}
