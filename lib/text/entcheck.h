// Whether entity text would load.  Engines read the text with one of two
// tokenizers and then the same entity logic; the check runs both side by
// side on the data as it goes by, in pieces broken anywhere, in constant
// memory.  The text ends at its first NUL or when entcheck_end() is
// called.  Line numbers are 1 + the LF bytes before a place in the data.
//
// Family A: white space is space, tab and LF; a token starting with "//"
// skips to the end of the line; '"' starts a quoted token running to the
// next '"'; any other byte starts a bare token running to white space.
// Family B: white space is 0x01 to 0x20; "//" and quoted tokens as in A;
// each of { } ( ) ' : is a token by itself; a bare token stops before
// white space and before those six.
// Both: a token is a brace by its first byte (the first byte inside the
// quotes for a quoted one).  Entities are { key value ... }, and a bare
// token that starts with '{' belongs nowhere inside one; a quoted token
// that runs over a LF, and a text with no token at all, are faults too.
// The fault that comes first in the text wins, family A's where both
// fault at one place (where A finds no token, B finds none either).
// Over both: text after the NUL that ends the text, and text that the
// caller says follows the end of the data (entcheck_left_out()), explain
// every other fault and win.
#ifndef ENTCHECK_H
#define ENTCHECK_H

#include <cstddef>
#include <cstdint>

#include "tier.h"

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
	bool opened;		// an entity was opened (the first token
				// taken without a fault opens one)
	EntMark tok;		// start of the current token
	EntMark brace;		// '{' of the open entity
	const char *reason;	// the fault, once there is one
	EntMark fault;
};

struct EntCheck {
	EntFamily fam[2];	// family A, family B
	uint64_t pos;		// bytes of text taken
	uint64_t line;		// 1 + LF bytes of the data taken
	bool ended;		// a NUL ended the text
	EntMark nul;		// that NUL
	bool hidden;		// more than NULs and white space follow it
	bool left_out;		// the file goes on with text after the data
	Tier tier;		// tier_plain: the byte scan alone, which the
				// chunk path must agree with (tests)
};

// Begins a check on the tier that kernel_tier() gives.
void entcheck_init(EntCheck *ck);

// Takes the next n bytes of the data.
void entcheck_feed(EntCheck *ck, const unsigned char *p, size_t n);

// The marks of the bytes of a chunk of 64 bytes that the load check's
// chunk path reads (entmarks.inc makes them): of text, or, for the
// import's one pass, of the def as read, CRs and all, whose text is the
// chunk without its CRs, and the 2 bytes of the def after it are at hand.
struct ChunkMarks {
	const unsigned char *at; // where the chunk's bytes stand
	uint64_t quote; // '"'
	uint64_t white; // space, tab and LF
	uint64_t open_brace, close_brace, lf, nul;
	uint64_t cr; // none in text
};

// Takes the text of the chunks c, n of them in a row, as entcheck_feed()
// would, as far as the chunk path can (which it never does on the plain
// paths): returns the count taken, the check left as it was for the
// chunk after them, whose text the caller is to feed.  Runs only where
// widest_tier() is tier_avx2 or wider (it counts with POPCNT).
size_t entcheck_take_chunks(EntCheck *ck, const ChunkMarks *c, size_t n);

// Notes that the data taken ended where the file goes on with text that
// was left out (after a 0x1A): the end of the data is the fault's place.
void entcheck_left_out(EntCheck *ck);

// Ends the text.  True when it would not load, with the reason and the
// line of the fault that wins; false when both families take it.
bool entcheck_end(EntCheck *ck, const char **reason, uint64_t *line);

#endif
