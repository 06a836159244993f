// Def files and what kximport says about their entity text: no warning,
// or the fault that engines would stop at and its line in the def file.
// Each fault is here in each tokenizer family; rows are written with LF
// line ends and are also run with CR LF.
#ifndef LOADCASES_H
#define LOADCASES_H

#include <ostream>
#include <string>
#include <vector>

namespace load_reason {
const char *const outside = "text outside an entity";
const char *const not_closed = "entity not closed";
const char *const brace_value = "closing brace where a value belongs";
const char *const unclosed = "unclosed quote";
} // namespace load_reason

struct LoadCase {
	const char *name;
	std::string def;
	const char *reason;	// nullptr: the text loads
	int line;
};

// Failures name the row, not its bytes.
inline void
PrintTo(const LoadCase &c, std::ostream *os)
{
	*os << c.name;
}

// n entities of two fields each, 4 lines per entity.
inline std::string
many_entities(int n)
{
	std::string t;
	for (int i = 0; i < n; i++)
		t += "{\n \"kind\" \"lamp_post\"\n \"label\" \"teal " + std::to_string(i) + "\"\n}\n";
	return t;
}

inline const std::vector<LoadCase> load_cases = {
	// Texts that load.
	{"Empty", "", nullptr, 0},
	{"AllWhite", " \n\t\n\n   \n", nullptr, 0},
	{"OneEntity", "{\n \"classname\" \"lamp\"\n}\n", nullptr, 0},
	{"BlankLinesBetween", "{\n \"a\" \"1\"\n}\n\n\n{\n \"b\" \"2\"\n \"c\" \"3\"\n}\n\n", nullptr, 0},
	{"NoFinalLineEnd", "{\n a 1\n}", nullptr, 0},
	{"BareWords", "{\nkind lamp_post\n\tcolour\tteal\n}\n", nullptr, 0},
	{"BracesInsideQuotes", "{\n \"note\" \"a {b} c }\"\n}\n", nullptr, 0},
	{"BracesInsideComments", "// { }}\n{\n \"a\" \"1\" // }\n}\n// {\n", nullptr, 0},
	{"QuotedBraceKeyCloses", "{\n \"a\" \"1\"\n\"}\"\n", nullptr, 0},
	{"EmptyQuotedTokens", "{\n \"\" \"\"\n}\n", nullptr, 0},
	{"QuoteInsideBareWord", "{\n a b\"c\n}\n", nullptr, 0},
	{"SlashesInBareWords", "{\n a /\n b//c 1\n}\n", nullptr, 0},
	{"CommentAtTheEnd", "{\n a 1\n}\n//", nullptr, 0},
	{"HighBytes", "{\n a \xe9t\xe9\x7f\n}\n", nullptr, 0},
	{"SpacesInQuotesAcrossLines", "{\n \"a\" \"x\n   \n    y\"\n}\n", nullptr, 0},
	{"FaultAfterSubNotSeen", "{\n a 1\n}\n\x1a}}\"x", nullptr, 0},
	{"NulEndsTheText", std::string("{\n a 1\n}\n\0 junk \"", 17), nullptr, 0},
	{"ManyEntities", many_entities(5000), nullptr, 0},
	{"LongValue", "{\n \"a\" \"" + std::string(300000, 'v') + "\"\n}\n", nullptr, 0},

	// Faults both families see.
	{"TextBeforeEntity", "junk\n{\n}\n", load_reason::outside, 1},
	{"StrayAfterBlankLinesAndIndent", "\n\n   \n  \"stray\"\n", load_reason::outside, 4},
	{"HighBitLfIsNoLineEnd", "\n\x8a{\"k34v", load_reason::outside, 2},
	{"LoneCrsAreNoLineEnds", "{\n a 1\n}\r\r junk\n", load_reason::outside, 3},
	{"SlashAtTheEnd", "{\n}\n/", load_reason::outside, 3},
	{"KeyWithoutValue", "{\n a\n}\n", load_reason::brace_value, 3},
	{"ValueStartsWithBrace", "{\n \"notes\" \"} note\"\n}\n", load_reason::brace_value, 2},
	{"QuotedValueAcrossLinesThenBrace", "{\n \"a\" \"x\n    y\"\n \"b\" \"}\"\n}\n",
	    load_reason::brace_value, 4},
	{"QuotedBraceOpensAnEntity", "{\n a 1\n}\n\"{" + std::string(100, 'v') + "\"\n b 2\n",
	    load_reason::not_closed, 4},
	{"CommentHidesBrace", "{ \"a\" \"1\" // c }\n", load_reason::not_closed, 1},
	{"NotClosedAfterBlankLines", "{\n a 1\n}\n\n\n   \n{\n b 2\n", load_reason::not_closed, 7},
	{"NulEndsAnEntity", std::string("{\n a 1\n\0}\n", 10), load_reason::not_closed, 1},
	{"SubEndsAnEntity", "{\n a 1\n\x1a}\n", load_reason::not_closed, 1},
	{"UnclosedQuoteOverLines", "{\n \"a\" \"1\n\n   more\n}\n", load_reason::unclosed, 2},
	{"UnclosedQuoteInPlaceOfOutside", "{\n}\n\n\"abc\n", load_reason::unclosed, 4},
	{"FaultDeepInText", many_entities(5000) + "{\n \"a\"\n}\n", load_reason::brace_value, 20003},
	{"FaultAfterLongValue", "{\n \"a\" \"" + std::string(300000, 'v') + "\"\n \"b\"\n}\n",
	    load_reason::brace_value, 4},
	{"LongUnclosedQuote", many_entities(100) + "{\n \"a\" \"" + std::string(300000, 'v') + "\n}\n",
	    load_reason::unclosed, 402},

	// Family A only: braces and control bytes inside bare tokens.
	{"BraceTakesTheKeyInA", "{\"classname\" \"x\"}\n", load_reason::brace_value, 1},
	{"BraceWordInA", "{x 1\n}\n", load_reason::brace_value, 2},
	{"ControlByteIsWhiteOnlyInB", "{\n a 1\n}\n\x01\n", load_reason::outside, 4},

	// Family B only: { } ( ) ' : stand alone, and a quote after a brace
	// starts a quoted token.
	{"ClosingBraceWordInB", "{\n a 1\n}junk\n", load_reason::outside, 3},
	{"ColonSplitsInB", "{\n time 12:\n}\n", load_reason::brace_value, 3},
	{"ParensSplitInB", "{\n f(x) 1\n}\n", load_reason::brace_value, 3},
	{"ApostropheSplitsInB", "{\n a 'b\n}\n", load_reason::brace_value, 3},
	{"UnclosedQuoteOnlyInB", "{\"a b\n}\n", load_reason::unclosed, 1},
	{"LongUnclosedQuoteOnlyInB", "{\"a b\n}\n" + std::string(200000, 'v') + "\n{\n a 1\n}\n",
	    load_reason::unclosed, 1},

	// Which fault wins.
	{"EarlierFaultWins", "{x 1\n}\n c:d\n", load_reason::brace_value, 2},
	{"EarlierFaultWinsInB", "{\n a 1\n}(\n{x 1\n}\n", load_reason::outside, 3},
	{"TieAtTheEndTakesA", "{a b}\n{\n c d\n", load_reason::not_closed, 1},
};

#endif
