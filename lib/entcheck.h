// Whether entity text would load.  Engines read the text with one of two
// tokenizers and then the same entity logic; the check runs both side by
// side on the text as it goes by, in pieces broken anywhere, in constant
// memory.  The text ends at its first NUL or when entcheck_end() is
// called.  Line numbers are 1 + the LF bytes before a place in the text.
//
// Family A: white space is space, tab and LF; a token starting with "//"
// skips to the end of the line; '"' starts a quoted token running to the
// next '"'; any other byte starts a bare token running to white space.
// Family B: white space is 0x01 to 0x20; "//" and quoted tokens as in A;
// each of { } ( ) ' : is a token by itself; a bare token stops before
// white space and before those six.
// Both: a token is a brace by its first byte (the first byte inside the
// quotes for a quoted one).  Entities are { key value ... }; the fault
// that comes first in the text wins, family A's where both fault at one
// place.
#ifndef ENTCHECK_H
#define ENTCHECK_H

#include <cstddef>
#include <cstdint>

// A place in the text: its offset and, once known, its line (0 until
// then; lines are counted when a piece is done, not byte by byte).
struct EntMark {
	uint64_t pos;
	uint64_t line;
};

struct EntFamily {
	const unsigned char *cls;	// the family's class of each byte value
	int lex;		// where the tokenizer stands
	int ent;		// where the entity logic stands
	int first;		// first byte inside the open quoted token, or -1
	EntMark tok;		// start of the current token
	EntMark brace;		// '{' of the open entity
	const char *reason;	// the fault, once there is one
	EntMark fault;
};

struct EntCheck {
	EntFamily fam[2];	// family A, family B
	uint64_t pos;		// bytes of text taken
	uint64_t line;		// 1 + LF bytes taken
	bool ended;		// a NUL ended the text
	bool plain;		// the byte scan alone, which the fast path
				// must agree with (tests)
};

// Begins a check; it runs the plain path where stream_plain_paths() says.
void entcheck_init(EntCheck *ck);

// Takes the next n bytes of the text.
void entcheck_feed(EntCheck *ck, const unsigned char *p, size_t n);

// Ends the text.  True when it would not load, with the reason and the
// line of the fault that wins; false when both families take it.
bool entcheck_end(EntCheck *ck, const char **reason, uint64_t *line);

#endif
