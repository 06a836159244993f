// The load check: both tokenizer families byte by byte, and a fast path
// that takes whole chunks for both while they read them alike.
#include "entcheck.h"

#include <cstring>

#include "sse2.h"

// The marks of a chunk of text for the chunk path below (text_marks).
namespace sse2 {
namespace {
#define KX_SET sse2
#include "entmarks.inc"
#undef KX_SET
} // namespace
} // namespace sse2

namespace {

// Byte classes: what a byte does inside a bare token.
enum { cls_bare, cls_white, cls_single };

// lex_quote_lf: inside a quoted token that has run over a LF.
enum {
	lex_space, lex_slash, lex_comment, lex_quote_first, lex_quote, lex_quote_lf, lex_bare,
	lex_done
};
// ent_key ^ ent_value turns one into the other.
enum { ent_between, ent_key, ent_value };

const char *const outside = "text outside an entity";
const char *const not_closed = "entity not closed";
const char *const brace_value = "closing brace where a value belongs";
const char *const unclosed_quote = "unclosed quote";
const char *const quote_over_lf = "quote not closed on its line";
const char *const open_inside = "opening brace inside an entity";
const char *const no_entity = "no entity";
const char *const hidden_by_nul = "text after a NUL is not read";
const char *const left_out = "text after a 0x1A byte is left out";

struct ClassTables {
	unsigned char a[256], b[256];

	constexpr ClassTables() : a(), b()
	{
		a[0x20] = a[0x09] = a[0x0A] = cls_white;
		for (int c = 1; c <= ' '; c++)
			b[c] = cls_white;
		for (const char *c = "{}()':"; *c; c++)
			b[static_cast<unsigned char>(*c)] = cls_single;
	}
};

constexpr ClassTables tables;

// The piece of text being taken: its bytes, the offset of its first byte
// in the text and the line it starts on.
struct Piece {
	const unsigned char *p, *end;
	uint64_t base, line;
};

// Gives a mark in this piece its line, counting back from the piece's end.
void
settle(EntMark *m, const Piece *c, uint64_t end_line)
{
	if (m->line == 0)
		m->line = end_line - count_lf(c->p + (m->pos - c->base), c->end);
}

void
fail(EntFamily *f, const char *reason, EntMark at)
{
	f->reason = reason;
	f->fault = at;
	f->lex = lex_done;
}

// The entity logic's step for a token by its first byte (-1 for an empty
// quoted token), bare or quoted: the fault it makes, or none.
inline const char *
entity_step(int *ent, int first, bool bare)
{
	switch (*ent) {
	case ent_between:
		if (first != '{')
			return outside;
		*ent = ent_key;
		return nullptr;
	case ent_key:
		if (bare && first == '{')
			return open_inside;
		*ent = first == '}' ? ent_between : ent_value;
		return nullptr;
	default:
		if (first == '}')
			return brace_value;
		if (bare && first == '{')
			return open_inside;
		*ent = ent_key;
		return nullptr;
	}
}

// A token at tok.
void
take_token(EntFamily *f, int first, bool bare)
{
	int was = f->ent;
	const char *fault = entity_step(&f->ent, first, bare);

	if (fault) {
		fail(f, fault, f->tok);
	} else if (was == ent_between) {
		f->brace = f->tok;
		f->opened = true;
	}
}

void
start_token(EntFamily *f, const Piece *c, const unsigned char *s)
{
	f->tok.pos = c->base + static_cast<uint64_t>(s - c->p);
	f->tok.line = 0;
}

// Runs one family's tokenizer and entity logic over the piece.
void
scan(EntFamily *f, const Piece *c)
{
	const unsigned char *cls = f->cls, *s = c->p, *end = c->end;

	while (s < end) {
		switch (f->lex) {
		case lex_space:
			while (cls[*s] == cls_white)
				if (++s == end)
					return;
			start_token(f, c, s);
			if (*s == '"') {
				f->lex = lex_quote_first;
			} else if (*s == '/') {
				f->lex = lex_slash;
			} else {
				take_token(f, *s, true);
				if (f->lex == lex_done)
					return;
				if (cls[*s] != cls_single)
					f->lex = lex_bare;
			}
			s++;
			break;
		case lex_slash:
			if (*s == '/') {
				f->lex = lex_comment;
				s++;
				break;
			}
			take_token(f, '/', true);
			if (f->lex == lex_done)
				return;
			f->lex = lex_bare;
			break;
		case lex_comment:
			s = static_cast<const unsigned char *>(
			    std::memchr(s, '\n', static_cast<size_t>(end - s)));
			if (!s)
				return;
			f->lex = lex_space;
			s++;
			break;
		case lex_quote_first:
			if (*s == '"') {
				take_token(f, -1, false);
				if (f->lex == lex_done)
					return;
				f->lex = lex_space;
			} else {
				f->first = *s;
				f->lex = *s == '\n' ? lex_quote_lf : lex_quote;
			}
			s++;
			break;
		case lex_quote: {
			const unsigned char *close = static_cast<const unsigned char *>(
			    std::memchr(s, '"', static_cast<size_t>(end - s)));
			const unsigned char *stop = close ? close : end;
			if (std::memchr(s, '\n', static_cast<size_t>(stop - s))) {
				f->lex = lex_quote_lf;
				s = stop;
				break;
			}
			if (!close)
				return;
			take_token(f, f->first, false);
			if (f->lex == lex_done)
				return;
			f->lex = lex_space;
			s = close + 1;
			break;
		}
		case lex_quote_lf:
			// Its other faults give way to this one.
			if (std::memchr(s, '"', static_cast<size_t>(end - s)))
				fail(f, quote_over_lf, f->tok);
			return;
		case lex_bare:
			while (cls[*s] == cls_bare)
				if (++s == end)
					return;
			f->lex = lex_space;
			break;
		default:
			return;
		}
	}
}

// The end of the text for one family at offset pos.
void
end_family(EntFamily *f, uint64_t pos)
{
	switch (f->lex) {
	case lex_done:
		return;
	case lex_quote_first:
	case lex_quote:
	case lex_quote_lf:
		fail(f, unclosed_quote, f->tok);
		return;
	case lex_slash:
		take_token(f, '/', true);
		if (f->lex == lex_done)
			return;
		break;
	default:
		break;
	}
	if (!f->opened)
		fail(f, no_entity, EntMark{0, 1});
	else if (f->ent != ent_between)
		fail(f, not_closed, EntMark{pos, f->brace.line});
}

void
init_family(EntFamily *f, const unsigned char *cls)
{
	f->cls = cls;
	f->lex = lex_space;
	f->ent = ent_between;
	f->first = -1;
	f->opened = false;
	// The start of the text is on line 1: a mark that was never set is
	// never counted.
	f->tok = f->brace = f->fault = EntMark{0, 1};
	f->reason = nullptr;
}

// Both families over the piece, byte by byte; marks made in it get
// their lines at its end, while its bytes are at hand.
void
scan_both(EntCheck *ck, const Piece *c)
{
	uint64_t end_line = c->line + count_lf(c->p, c->end);

	for (EntFamily &f : ck->fam) {
		bool done = f.lex == lex_done;
		scan(&f, c);
		if (f.lex == lex_done && !done)
			settle(&f.fault, c, end_line);
		settle(&f.tok, c, end_line);
		settle(&f.brace, c, end_line);
	}
	ck->pos += static_cast<uint64_t>(c->end - c->p);
	ck->line = end_line;
}

bool
any_family_reading(const EntCheck *ck)
{
	return ck->fam[0].lex != lex_done || ck->fam[1].lex != lex_done;
}

bool
same_mark(const EntMark &a, const EntMark &b)
{
	return a.pos == b.pos && a.line == b.line;
}

// The family that the fast path follows: one still reading, and the
// other either alike or done, so that text both read the same way may be
// taken for both at once.  None when they differ, when both are done, and
// on the plain path (the byte scan alone, the fast path's reference).
const EntFamily *
family_to_follow(const EntCheck *ck)
{
	const EntFamily &a = ck->fam[0], &b = ck->fam[1];

	if (ck->tier == tier_plain)
		return nullptr;
	if (a.lex == lex_done)
		return b.lex == lex_done ? nullptr : &b;
	if (b.lex == lex_done)
		return &a;
	bool alike = a.lex == b.lex && a.ent == b.ent && a.first == b.first &&
	    a.opened == b.opened && same_mark(a.tok, b.tok) &&
	    same_mark(a.brace, b.brace);
	return alike ? &a : nullptr;
}

// The fast path takes the text a chunk at a time, with one byte after it
// at hand.
const ptrdiff_t chunk = static_cast<ptrdiff_t>(chunk_size);

#ifdef SIMD_SSE2

// The parity tricks below toggle between key and value by an xor, and
// make ent_key or ent_value from ent_key plus a parity bit.
static_assert(ent_between == 0 && ent_value == ent_key + 1,
    "ent_key + 1 is the value that follows a key");
static_assert((ent_key ^ (ent_key ^ ent_value)) == ent_value &&
    (ent_value ^ (ent_key ^ ent_value)) == ent_key,
    "ent_key ^ ent_value turns one into the other");

// Where the families in step stand, kept over a run of chunks.  Marks
// are kept by their offsets; in the text's own frame their lines are
// found at the run's end, in the frame of the def as read at once.
// brace is no_brace until an entity is opened.
struct Step {
	int lex, ent, first;
	uint64_t tok, brace;
	uint64_t tok_line, brace_line;
};

const uint64_t no_brace = ~uint64_t{0};

// Where the bytes of a chunk stand in the text.  In the text's frame the
// chunk is text, from offset pos on, and its marks get their lines later.
struct TextFrame {
	uint64_t pos;

	uint64_t at(size_t i) const { return pos + i; }
	uint64_t line_at(size_t) const { return 0; }
	static uint64_t parity(uint64_t x) { return prefix_xor(x); }
};

// In the frame of the def as read, the chunk holds the CRs (marked in cr)
// that the text does not: its byte i is text byte pos + i less the CRs
// before it, on line line + the LFs before it.
struct ReadFrame {
	uint64_t pos, line, cr, lf;

	uint64_t at(size_t i) const { return pos + i - bits_below(cr, i); }
	uint64_t line_at(size_t i) const { return line + bits_below(lf, i); }

	static uint64_t bits_below(uint64_t m, size_t i)
	{
		return static_cast<uint64_t>(__builtin_popcountll(m & ((uint64_t{1} << i) - 1)));
	}
	static uint64_t parity(uint64_t x) { return carryless_prefix_xor(x); }
};

// The tokens of a chunk, read by both families alike from a place
// between tokens (lex_space) or inside a quoted one (lex_quote): the
// marks of
struct ChunkTokens {
	uint64_t inside;	// bytes inside quoted tokens, opening quotes
				// included, closing ones not
	uint64_t quote_opens;	// quotes that open a token
	uint64_t bare;		// bytes outside quotes that are no white space
	uint64_t braces;	// '{' and '}' bytes, quoted or not
	uint64_t brace_after;	// bytes followed by a brace
	uint64_t unusual;	// what the fast path leaves to the byte scan:
				// bare bytes other than a brace followed by
				// white space (a NUL among them), and LFs
				// and NULs inside quoted tokens
};

// next is the byte after the chunk.
template <typename Frame>
inline __attribute__((always_inline)) ChunkTokens
chunk_tokens(int lex, unsigned char next, const ChunkMarks &m)
{
	ChunkTokens t;

	t.inside = Frame::parity(m.quote) ^ (lex == lex_quote ? ~uint64_t{0} : 0);
	t.quote_opens = m.quote & t.inside;
	t.bare = ~t.inside & ~m.quote & ~m.white;
	t.braces = m.open_brace | m.close_brace;
	t.brace_after = t.braces >> 1 | static_cast<uint64_t>(next == '{' || next == '}') << 63;
	uint64_t white_after = m.white >> 1 |
	    static_cast<uint64_t>(tables.a[next] == cls_white) << 63;
	t.unusual = (t.bare & ~(t.braces & white_after)) | (t.inside & (m.lf | m.nul));
	return t;
}

// The entity logic's step for a token starting with a brace, by the
// brace ('}' for 1) and whether it is quoted, as a table: the state
// after, or -1 for a fault.
const signed char brace_step[3][2][2] = {
	// bare '{', quoted '{'	bare '}', quoted '}'
	{ { ent_key, ent_key }, { -1, -1 } },			// ent_between
	{ { -1, ent_value }, { ent_between, ent_between } },	// ent_key
	{ { -1, ent_key }, { -1, -1 } },			// ent_value
};

// The chunk at s, standing in the text as fr says, taken into st when it
// holds nothing but quoted tokens, braces standing alone and white space
// (which both families read alike) and no fault: true.  Anything else
// leaves st as it was, for the byte scan.  Tokens that start with a brace
// are taken one at a time (the turns of the entity logic); the quoted
// tokens between them only move it from key to value and back, by the
// parity of their count.
template <typename Frame>
bool
chunk_by_turns(Step *st, const unsigned char *s, const Frame &fr, const ChunkMarks &m,
    const ChunkTokens &t)
{
	int lex = st->lex, ent = st->ent, first = st->first;
	uint64_t quote_opens = t.quote_opens;

	if (t.unusual != 0)
		return false;
	uint64_t tok = st->tok, brace = st->brace;
	uint64_t tok_line = st->tok_line, brace_line = st->brace_line;
	if (lex == lex_quote && m.quote != 0) {
		if (ent == ent_between) {
			brace = tok;
			brace_line = tok_line;
		}
		if (entity_step(&ent, first, false))
			return false;
		lex = lex_space;
	}
	// A quoted token still open at the chunk's end is taken later, at
	// its closing quote.
	uint64_t pending = quote_opens & (0 - (t.inside >> 63));
	if (pending != 0) {
		size_t i = last_mark(pending);
		quote_opens &= ~(uint64_t{1} << i);
		lex = lex_quote;
		first = s[i + 1] == '"' ? -1 : s[i + 1];
		tok = fr.at(i);
		tok_line = fr.line_at(i);
	}
	uint64_t turns = t.bare | (quote_opens & t.brace_after);
	uint64_t others = quote_opens & ~turns;
	uint64_t odd = Frame::parity(others);
	uint64_t was_odd = 0;
	for (; turns != 0; turns &= turns - 1) {
		size_t i = first_mark(turns);
		uint64_t below = (uint64_t{1} << i) - 1;
		// Tokens before this turn outside an entity are a fault; and
		// memory safety needs this test: their parity would turn
		// ent_between into ent_key ^ ent_value, past brace_step.
		if ((others & below) != 0 && ent == ent_between)
			return false;
		others &= ~below;
		uint64_t now_odd = odd >> i & 1;
		ent ^= static_cast<int>(now_odd ^ was_odd) * (ent_key ^ ent_value);
		was_odd = now_odd;
		size_t quoted = ~t.bare >> i & 1, at = i + quoted;
		int next = brace_step[ent][s[at] == '}'][quoted];
		if (next < 0)
			return false;
		if (ent == ent_between) {
			brace = fr.at(i);
			brace_line = fr.line_at(i);
		}
		ent = next;
	}
	if (others != 0 && ent == ent_between)
		return false;
	ent ^= static_cast<int>((odd >> 63) ^ was_odd) * (ent_key ^ ent_value);
	*st = Step{lex, ent, first, tok, brace, tok_line, brace_line};
	return true;
}

// The usual chunk, with no token starting with a brace but braces alone,
// each '{' where an entity may start and each '}' where a key may: taken
// into st as by chunk_by_turns(), with no branch.  False for any other,
// st left as it was.
template <typename Frame>
inline __attribute__((always_inline)) bool
chunk_by_masks(Step *st, const unsigned char *s, const Frame &fr, const ChunkMarks &m,
    const ChunkTokens &t)
{
	const uint64_t all = ~uint64_t{0};
	int ent = st->ent, first = st->first;
	uint64_t bad = t.unusual;
	// The quoted token open from before ends at the first quote.
	uint64_t carried_closes = static_cast<uint64_t>(st->lex == lex_quote) &
	    static_cast<uint64_t>(m.quote != 0);
	bad |= carried_closes & (ent == ent_between || first == '{' || first == '}');
	ent ^= static_cast<int>(carried_closes) * (ent_key ^ ent_value);
	// The last opening quote, when its token runs past the chunk (the or
	// keeps last_mark() from a word of 0).
	size_t last = last_mark(t.quote_opens | 1);
	uint64_t pending = t.quote_opens & uint64_t{1} << last & (0 - (t.inside >> 63));
	uint64_t others = t.quote_opens & ~pending;
	bad |= others & t.brace_after;
	// Inside an entity: from each '{' up to its '}', the difference of
	// their bits while they take turns (which the test below makes sure
	// of: each '{' inside, each '}' outside), less one where the chunk
	// starts inside.  For '{' at 0, '}' at 6 and '{' at 8, starting
	// outside: 2^6 - 2^0 - 2^8 sets bits 0 to 5 and, by the borrow, 8 to
	// 63.  Tokens but braces belong there, and each '}' comes after an
	// even number of them since its '{' (the parity of those before it
	// is the same at each).
	uint64_t entity_opens = t.bare & m.open_brace;
	uint64_t in_ent = (t.bare & m.close_brace) - entity_opens - (ent != ent_between);
	uint64_t odd = Frame::parity(others) ^ (ent == ent_value ? all : 0);
	bad |= (t.bare & (m.open_brace ^ in_ent)) | (others & ~in_ent) |
	    (t.bare & m.close_brace & odd);
	if (bad != 0)
		return false;
	st->ent = static_cast<int>(in_ent >> 63) * (ent_key + static_cast<int>(odd >> 63));
	st->lex = t.inside >> 63 ? lex_quote : lex_space;
	// The marks move by masks, not branches: where they move is as
	// hard to foretell as a coin.
	uint64_t to_tok = 0 - static_cast<uint64_t>(pending != 0);
	int next = s[last + 1] == '"' ? -1 : s[last + 1];
	st->first = pending != 0 ? next : first;
	st->tok = (fr.at(last) & to_tok) | (st->tok & ~to_tok);
	st->tok_line = (fr.line_at(last) & to_tok) | (st->tok_line & ~to_tok);
	uint64_t to_brace = 0 - static_cast<uint64_t>(entity_opens != 0);
	size_t opens_at = last_mark(entity_opens | 1);
	st->brace = (fr.at(opens_at) & to_brace) | (st->brace & ~to_brace);
	st->brace_line = (fr.line_at(opens_at) & to_brace) | (st->brace_line & ~to_brace);
	return true;
}

// The mark at pos after a run over the piece: one made before the run
// is one of f's, with its line; one made in it gets its line here.
EntMark
run_mark(uint64_t pos, const EntFamily &f, const Piece *c, uint64_t end_line)
{
	if (pos < c->base)
		return pos == f.tok.pos ? f.tok : f.brace;
	EntMark m = { pos, 0 };
	settle(&m, c, end_line);
	return m;
}

// The families still reading take where st stands, with these marks.
void
follow(EntCheck *ck, const Step &st, EntMark tok, EntMark brace, bool opened)
{
	for (EntFamily &g : ck->fam) {
		if (g.lex == lex_done)
			continue;
		g.lex = st.lex;
		g.ent = st.ent;
		g.first = st.first;
		g.tok = tok;
		g.brace = brace;
		g.opened = opened;
	}
}

// The families still reading, in step with f, over the chunks from s on
// while the fast path takes them: returns the end of the chunks taken.
const unsigned char *
fast_run(EntCheck *ck, const EntFamily &f, const unsigned char *s,
    const unsigned char *end)
{
	const unsigned char *p = s;
	Step st = {f.lex, f.ent, f.first, f.tok.pos, f.opened ? f.brace.pos : no_brace, f.tok.line,
	    f.brace.line};
	uint64_t lfs = 0;

	if (st.lex != lex_space && st.lex != lex_quote)
		return s;
	// More than a chunk left: the byte after it is read.
	for (; end - s > chunk; s += chunk) {
		ChunkMarks m = sse2::text_marks(s);
		ChunkTokens t = chunk_tokens<TextFrame>(st.lex, s[chunk], m);
		TextFrame fr = {ck->pos + static_cast<uint64_t>(s - p)};
		if (!chunk_by_masks(&st, s, fr, m, t) && !chunk_by_turns(&st, s, fr, m, t))
			break;
		lfs += count_marks(m.lf);
	}
	if (s == p)
		return s;
	Piece c = { p, s, ck->pos, ck->line };
	uint64_t end_line = ck->line + lfs;
	EntMark tok = run_mark(st.tok, f, &c, end_line);
	// Memory safety needs this test: run_mark() counts the LFs from
	// no_brace, far past the piece.
	bool opened = st.brace != no_brace;
	EntMark brace = opened ? run_mark(st.brace, f, &c, end_line) : f.brace;
	follow(ck, st, tok, brace, opened);
	ck->pos += static_cast<uint64_t>(s - p);
	ck->line = end_line;
	return s;
}

// The byte after a chunk of the def as read, as the text has it: a CR
// before it is gone, and the LF after such a CR is the byte; -1 where
// that does not tell (a CR alone, or the end of the data at a 0x1A).
int
text_after(const unsigned char *raw)
{
	int next = raw[chunk];

	if (next == '\r')
		next = raw[chunk + 1] == '\n' ? '\n' : -1;
	return next == 0x1A ? -1 : next;
}

// The chunk path in the frame of the def as read (see
// entcheck_take_chunks), for the families in step with f, over the chunks
// c while it takes them: returns the count taken.  A CR before a LF is
// white space, as the LF is, where it stands (for both families); a CR
// anywhere else outside quotes is a bare byte, which leaves the chunk to
// the byte scan; so does a CR right after an opening quote, whose token's
// first byte would be the one after it.
KX_POPCNT size_t
read_run(EntCheck *ck, const EntFamily &f, const ChunkMarks *c, size_t n)
{
	Step st = {f.lex, f.ent, f.first, f.tok.pos, f.opened ? f.brace.pos : no_brace, f.tok.line,
	    f.brace.line};
	ReadFrame fr = {ck->pos, ck->line, 0, 0};
	size_t k = 0;

	if (st.lex != lex_space && st.lex != lex_quote)
		return 0;
	for (; k < n; k++) {
		const unsigned char *raw = c[k].at;
		int next = text_after(raw);
		if (next < 0)
			break;
		uint64_t cr_lf =
		    c[k].cr & (c[k].lf >> 1 | static_cast<uint64_t>(raw[chunk] == '\n') << 63);
		ChunkMarks m = c[k];
		m.white |= cr_lf;
		ChunkTokens t = chunk_tokens<ReadFrame>(st.lex, static_cast<unsigned char>(next), m);
		uint64_t cr_after = c[k].cr >> 1 | static_cast<uint64_t>(raw[chunk] == '\r') << 63;
		t.unusual |= t.quote_opens & cr_after;
		fr.cr = c[k].cr;
		fr.lf = c[k].lf;
		if (!chunk_by_masks(&st, raw, fr, m, t) && !chunk_by_turns(&st, raw, fr, m, t))
			break;
		fr.pos += chunk_size - static_cast<uint64_t>(__builtin_popcountll(fr.cr));
		fr.line += static_cast<uint64_t>(__builtin_popcountll(fr.lf));
	}
	if (k == 0)
		return 0;
	bool opened = st.brace != no_brace;
	EntMark brace = opened ? EntMark{st.brace, st.brace_line} : f.brace;
	follow(ck, st, EntMark{st.tok, st.tok_line}, brace, opened);
	ck->pos = fr.pos;
	ck->line = fr.line;
	return k;
}

#else

const unsigned char *
fast_run(EntCheck *, const EntFamily &, const unsigned char *s, const unsigned char *)
{
	return s;
}

size_t
read_run(EntCheck *, const EntFamily &, const ChunkMarks *, size_t)
{
	return 0;
}

#endif

// The text ends at the NUL the data has come to.
void
end_text(EntCheck *ck)
{
	ck->ended = true;
	ck->nul = EntMark{ck->pos, ck->line};
}

// Takes the text in [s, end) as far as a NUL, which ends it; returns
// where it stopped, at the NUL or at end.
const unsigned char *
take_text(EntCheck *ck, const unsigned char *s, const unsigned char *end)
{
	// A chunk the fast path takes leaves the families in step, and holds
	// no NUL; the bytes left to the byte scan are searched for it.
	const EntFamily *f = family_to_follow(ck);
	while (s < end && any_family_reading(ck)) {
		if (f)
			s = fast_run(ck, *f, s, end);
		Piece c = { s, end, ck->pos, ck->line };
		if (f && end - s > chunk)
			c.end = s + chunk;
		const void *nul = std::memchr(s, '\0', static_cast<size_t>(c.end - s));
		if (nul)
			c.end = static_cast<const unsigned char *>(nul);
		scan_both(ck, &c);
		s = c.end;
		if (nul) {
			end_text(ck);
			return s;
		}
		f = family_to_follow(ck);
	}
	// Both families are done: only the NUL and the lines count.
	const void *nul = std::memchr(s, '\0', static_cast<size_t>(end - s));
	const unsigned char *stop = nul ? static_cast<const unsigned char *>(nul) : end;
	ck->pos += static_cast<uint64_t>(stop - s);
	ck->line += count_lf(s, stop);
	if (nul)
		end_text(ck);
	return stop;
}

// The data after the NUL that ended the text, as far as a byte other
// than NUL and white space (space, tab, LF): the NUL hides it from
// engines.
void
take_after_nul(EntCheck *ck, const unsigned char *s, const unsigned char *end)
{
	for (; s < end; s++) {
		if (*s != '\0' && tables.a[*s] != cls_white) {
			ck->hidden = true;
			return;
		}
		ck->line += *s == '\n';
	}
}

} // namespace

void
entcheck_init(EntCheck *ck)
{
	init_family(&ck->fam[0], tables.a);
	init_family(&ck->fam[1], tables.b);
	ck->pos = 0;
	ck->line = 1;
	ck->ended = false;
	ck->nul = EntMark{0, 1};
	ck->hidden = false;
	ck->left_out = false;
	ck->tier = kernel_tier();
}

void
entcheck_feed(EntCheck *ck, const unsigned char *p, size_t n)
{
	const unsigned char *s = p, *end = p + n;

	if (ck->hidden)
		return;
	if (!ck->ended)
		s = take_text(ck, s, end);
	if (ck->ended)
		take_after_nul(ck, s, end);
}

KX_POPCNT size_t
entcheck_take_chunks(EntCheck *ck, const ChunkMarks *c, size_t n)
{
	size_t k = 0;

	if (ck->tier == tier_plain || ck->ended)
		return 0;
	if (ck->hidden)
		return n;
	if (any_family_reading(ck)) {
		const EntFamily *f = family_to_follow(ck);
		return f ? read_run(ck, *f, c, n) : 0;
	}
	// Only the NULs and the lines count.
	for (; k < n && c[k].nul == 0; k++) {
		ck->pos += chunk_size - static_cast<uint64_t>(__builtin_popcountll(c[k].cr));
		ck->line += static_cast<uint64_t>(__builtin_popcountll(c[k].lf));
	}
	return k;
}

void
entcheck_left_out(EntCheck *ck)
{
	ck->left_out = true;
}

bool
entcheck_end(EntCheck *ck, const char **reason, uint64_t *line)
{
	EntFamily *a = &ck->fam[0], *b = &ck->fam[1];

	// What the data hides or leaves out explains any fault in the text.
	if (ck->hidden || ck->left_out) {
		*reason = ck->hidden ? hidden_by_nul : left_out;
		*line = ck->hidden ? ck->nul.line : ck->line;
		return true;
	}
	end_family(a, ck->pos);
	end_family(b, ck->pos);
	EntFamily *first = a->reason ? a : b;
	if (a->reason && b->reason && b->fault.pos < a->fault.pos)
		first = b;
	if (!first->reason)
		return false;
	*reason = first->reason;
	*line = first->fault.line;
	return true;
}
