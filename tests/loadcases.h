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
// Counts a quoted token as well as a bare word, as long as its first byte is not an opening brace.
// loadmodel.cpp spells these texts out as literals of its own, so a new wording has to go into
// both places.
const char *const outside = "text outside an entity";
const char *const not_closed = "entity not closed";
const char *const brace_value = "closing brace where a value belongs";
// No further quote follows in the whole text; the line is that of the opening quote, however many
// lines come after it.
const char *const unclosed = "unclosed quote";
// The quote does close, but a LF lies before the closing one. The line is again that of the
// opening quote.
const char *const quote_lf = "quote not closed on its line";
// Only a bare brace gives this. Quoted keys and values may start with one, as
// QuotedOpeningBracesInside shows.
const char *const open_inside = "opening brace inside an entity";
// The text holds nothing but white space and comments, so there is no token to point at and the
// line is 1.
const char *const no_entity = "no entity";
// Comes before all the other reasons, even a fault on an earlier line. Spaces, tabs, LFs and more
// NULs after the NUL do not count as text.
const char *const after_nul = "text after a NUL is not read";
// Gives way only to the NUL reason. The line is that of the 0x1A byte, not of the text behind it.
const char *const after_sub = "text after a 0x1A byte is left out";
} // namespace load_reason

// One row of the table and the parameter of both LoadCheck tests. The import has to exit with 0
// for every row; reason and line only decide which warning, if any, is expected before the usual
// success message.
struct LoadCase {
	// Becomes part of the GoogleTest test name, so it has to be unique in the table and made of
	// letters, digits and underscores.
	const char *name;
	// May hold NUL bytes, which is why it is a std::string and not a plain pointer.
	std::string def;
	const char *reason;	// nullptr: the text loads
	// Counted from 1, and only a LF starts a new line. Rows that load have 0 here, which the test
	// does not read.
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
	// The text ends in a LF, so whatever a row appends starts on a line of its own.
	return t;
}

// An entity of many fields with "light" "2000 missing its closing quote
// on its line k: the value closes at the next field's key.
inline std::string
light_missing_quote(int k)
{
	std::string t = "{\n";
	for (int line = 2; line < k; line++)
		t += " \"note" + std::to_string(line) + "\" \"x\"\n";
	// The value runs over the LF to the quote before origin. What is left reads as the bare word
	// origin with a quote at its end, then "1 2 3", then the kind field and the brace. Keys and
	// values still pair up and the entity closes, so the LF inside the quotes is the only sign of
	// the fault.
	return t + " \"light\" \"2000\n \"origin\" \"1 2 3\"\n \"kind\" \"lamp\"\n}\n";
}

// n lines of a quoted key and value each, indented.
inline std::string
fields(int n, const std::string &indent = " ")
{
	std::string t;
	for (int i = 0; i < n; i++)
		t += indent + "\"k\" \"v\"\n";
	return t;
}

// An entity whose last value's opening quote is the 128th byte of the
// text, the end of its second chunk.
inline std::string
quote_at_chunk_end()
{
	std::string t = "{\n" + fields(13) + " \"kkkk\" \"";
	return t + "x\"\n}\n";
}

inline const std::string bom = "\xEF\xBB\xBF";

inline const std::vector<LoadCase> load_cases = {
	// Texts that load.
	{"OneEntity", "{\n \"kind\" \"lamp\"\n}\n", nullptr, 0},
	{"BlankLinesBetween", "{\n \"a\" \"1\"\n}\n\n\n{\n \"b\" \"2\"\n \"c\" \"3\"\n}\n\n", nullptr, 0},
	{"NoFinalLineEnd", "{\n a 1\n}", nullptr, 0},
	{"BareWords", "{\nkind lamp_post\n\tcolour\tteal\n}\n", nullptr, 0},
	{"BracesInsideQuotes", "{\n \"note\" \"a {b} c }\"\n}\n", nullptr, 0},
	{"QuotedOpeningBracesInside", "{\n \"{\" \"{x\"\n \"{y\" \"{\"\n}\n", nullptr, 0},
	{"BracesInsideComments", "// { }}\n{\n \"a\" \"1\" // }\n}\n// {\n", nullptr, 0},
	{"QuotedBraceKeyCloses", "{\n \"a\" \"1\"\n\"}\"\n", nullptr, 0},
	{"EmptyQuotedTokens", "{\n \"\" \"\"\n}\n", nullptr, 0},
	{"QuoteInsideBareWord", "{\n a b\"c\n}\n", nullptr, 0},
	{"SlashesInBareWords", "{\n a /\n b//c 1\n}\n", nullptr, 0},
	{"CommentAtTheEnd", "{\n a 1\n}\n//", nullptr, 0},
	{"HighBytes", "{\n a \xe9t\xe9\x7f\n \"b\" \"\xEF\xBB\xBF\"\n}\n", nullptr, 0},
	{"ManyEntities", many_entities(5000), nullptr, 0},
	{"LongValue", "{\n \"a\" \"" + std::string(300000, 'v') + "\"\n}\n", nullptr, 0},
	{"WhiteAfterNul", std::string("{\n a 1\n}\n\0\0 \t\n\n\0", 16), nullptr, 0},
	{"SubAtTheEnd", "{\n a 1\n}\n\x1a", nullptr, 0},
	{"WhiteAfterSub", std::string("{\n a 1\n}\n\x1a \t\r\n\0\x1a\n", 17), nullptr, 0},
	{"WhiteAfterNulAndSub", std::string("{\n}\n\0 \n\x1a \n\x1a", 11), nullptr, 0},
	{"Utf8Bom", bom + "{\n \"a\" \"1\"\n}\n", nullptr, 0},
	{"QuoteOpensAtAChunkEnd", quote_at_chunk_end(), nullptr, 0},

	// Faults both families see.
	{"TextBeforeEntity", "junk\n{\n}\n", load_reason::outside, 1},
	{"StrayAfterBlankLinesAndIndent", "\n\n   \n  \"stray\"\n", load_reason::outside, 4},
	{"HighBitLfIsNoLineEnd", "\n\x8a{\"k34v", load_reason::outside, 2},
	{"LoneCrsAreNoLineEnds", "{\n a 1\n}\r\r junk\n", load_reason::outside, 3},
	{"SlashAtTheEnd", "{\n}\n/", load_reason::outside, 3},
	{"KeyWithoutValue", "{\n a\n}\n", load_reason::brace_value, 3},
	{"ValueStartsWithBrace", "{\n \"notes\" \"} note\"\n}\n", load_reason::brace_value, 2},
	{"QuotedBraceOpensAnEntity", "{\n a 1\n}\n\"{" + std::string(100, 'v') + "\"\n b 2\n",
	    load_reason::not_closed, 4},
	{"CommentHidesBrace", "{ \"a\" \"1\" // c }\n", load_reason::not_closed, 1},
	{"NotClosedAfterBlankLines", "{\n a 1\n}\n\n\n   \n{\n b 2\n", load_reason::not_closed, 7},
	{"UnclosedQuoteOverLines", "{\n \"a\" \"1\n\n   more\n}\n", load_reason::unclosed, 2},
	{"UnclosedQuoteInPlaceOfOutside", "{\n}\n\n\"abc\n", load_reason::unclosed, 4},
	{"FaultDeepInText", many_entities(5000) + "{\n \"a\"\n}\n", load_reason::brace_value, 20003},
	{"FaultAfterLongValue", "{\n \"a\" \"" + std::string(300000, 'v') + "\"\n \"b\"\n}\n",
	    load_reason::brace_value, 4},
	{"LongUnclosedQuote", many_entities(100) + "{\n \"a\" \"" + std::string(300000, 'v') + "\n}\n",
	    load_reason::unclosed, 402},

	// A quote that closes after a LF.
	{"QuoteClosesOnTheNextLine", light_missing_quote(10), load_reason::quote_lf, 10},
	{"QuoteClosesManyLinesLater", "{\n \"a\" \"1\n\n\n  \n  \"\n}\n", load_reason::quote_lf, 2},
	{"QuoteOverLfAfterBlankLines", "{\n a 1\n}\n\n\n   \n{\n   \"b\" \"2\n \"c\" \"3\"\n}\n",
	    load_reason::quote_lf, 8},
	{"QuoteStartsWithLf", "{\n \"a\" \"\n1\"\n}\n", load_reason::quote_lf, 2},
	{"QuotedKeyOverLf", "{\n \"a\n\" \"1\"\n}\n", load_reason::quote_lf, 2},
	{"QuoteOverLfInPlaceOfOutside", "{\n}\n\"x\ny\"\n", load_reason::quote_lf, 3},
	{"QuoteOverLfInPlaceOfBraceValue", "{\n \"a\" \"}\n\"\n}\n", load_reason::quote_lf, 2},
	{"QuoteOverLfOpensNothing", "\"{\n\"\n \"a\" \"1\"\n}\n", load_reason::quote_lf, 1},
	{"LongQuoteOverLf", many_entities(100) + "{\n \"a\" \"" + std::string(300000, 'v') +
	    "\n\"\n}\n", load_reason::quote_lf, 402},
	{"QuoteOverLfAfterLongValue",
	    "{\n \"a\" \"" + std::string(300000, 'v') + "\"\n \"b\" \"\n\"\n}\n",
	    load_reason::quote_lf, 3},

	// A closing brace left out.
	{"BraceLeftOutBeforeTheLastEntity",
	    many_entities(3) + "{\n \"a\" \"1\"\n{\n \"b\" \"2\"\n}\n",
	    load_reason::open_inside, 15},
	{"BraceLeftOutInTheMiddle", "{\n \"a\" \"1\"\n}\n{\n \"b\" \"2\"\n{\n \"c\" \"3\"\n}\n" +
	    many_entities(3), load_reason::open_inside, 6},
	{"OpeningBraceAsValue", "{\n \"a\" {\n}\n", load_reason::open_inside, 2},
	{"OpeningBraceWordAsKey", "{\n   {x 1\n}\n", load_reason::open_inside, 2},

	// No entity at all.
	{"Empty", "", load_reason::no_entity, 1},
	{"AllWhite", " \n\t\n\n   \n", load_reason::no_entity, 1},
	{"CommentsOnly", "// a\n  // b { }\n\n//", load_reason::no_entity, 1},
	{"Utf8BomAlone", bom, load_reason::no_entity, 1},

	// What a NUL hides and a 0x1A leaves out.
	{"TextAfterNulIsNotRead", std::string("{\n a 1\n}\n\0 junk \"", 17),
	    load_reason::after_nul, 4},
	{"NulEndsAnEntity", std::string("{\n a 1\n\0}\n", 10), load_reason::after_nul, 3},
	{"NulInsideAQuote", std::string("{\n \"a\" \"x\0 y\"\n}\n", 16), load_reason::after_nul, 2},
	{"NulEndsAQuote", std::string("{\n \"a\" \"x\0 \n\n", 13), load_reason::unclosed, 2},
	{"NulAfterBlankLinesAndIndent", std::string("{\n}\n\n\n   \0  {\n}\n", 16),
	    load_reason::after_nul, 5},
	{"NulThenWhiteKeepsTheFault", std::string("{\n a 1\n\0 \n\t\0\n", 13),
	    load_reason::not_closed, 1},
	{"NulExplainsAnEarlierFault", std::string("junk\n{\n}\n\0{\n}\n", 14),
	    load_reason::after_nul, 4},
	{"NulFarAfterAFault", "junk\n" + many_entities(5000) + std::string("\0x", 2),
	    load_reason::after_nul, 20002},
	{"TextAfterSubIsLeftOut", "{\n a 1\n}\n\x1a}}\"x", load_reason::after_sub, 4},
	{"SubEndsAnEntity", "{\n a 1\n\x1a}\n", load_reason::after_sub, 3},
	{"SubAfterBlankLinesAndIndent", "{\n}\n\n\n   \x1a  {\n}\n", load_reason::after_sub, 5},
	{"SubThenWhiteKeepsTheFault", std::string("{\n a 1\n\x1a \r\n\x1a\0\n", 14),
	    load_reason::not_closed, 1},
	{"SubExplainsAnEarlierFault", "junk\n{\n}\n\x1a x", load_reason::after_sub, 4},
	{"TextFarAfterSub", "{\n}\n\x1a" + std::string(300000, ' ') + "\n\n x",
	    load_reason::after_sub, 3},
	{"LinesAfterNulCountForSub", std::string("{\n}\n\0 \n\x1ax", 9), load_reason::after_sub, 4},
	{"NulWinsOverSub", std::string("{\n}\n\0x\n\x1ay", 9), load_reason::after_nul, 3},

	// Byte-order marks: a UTF-8 one at the very start is not imported;
	// others are text.
	{"Utf8BomThenFault", bom + "{\n a\n}\n", load_reason::brace_value, 3},
	{"Utf8BomTwice", bom + bom + "{\n}\n", load_reason::outside, 1},
	{"Utf8BomNotAtTheStart", "{\n}\n" + bom, load_reason::outside, 3},
	{"Utf8BomCutShort", "\xEF\xBB{\n}\n", load_reason::outside, 1},
	{"Utf16BomNotAtTheStart", " \xFF\xFE{\n}\n", load_reason::outside, 1},
	{"LoneFf", "\xFF", load_reason::outside, 1},
	{"FfThenText", "\xFF{\n}\n", load_reason::outside, 1},
	{"FeAfterAnotherByte", " \xFE{\n}\n", load_reason::outside, 1},

	// Family A only: braces and control bytes inside bare tokens.
	{"BraceTakesTheKeyInA", "{\"kind\" \"x\"}\n", load_reason::brace_value, 1},
	{"BraceWordInA", "{x 1\n}\n", load_reason::brace_value, 2},
	{"ControlByteIsWhiteOnlyInB", "{\n a 1\n}\n\x01\n", load_reason::outside, 4},
	{"BraceAfterWordOnlyInA", "{\n a x}\n{\n}\n", load_reason::open_inside, 3},
	// A brace that ends a chunk, a quote after it: one bare token in A.
	{"BraceThenQuoteAcrossAChunkEnd",
	    "{\n\"a\" \"b\"\n}\n" + std::string(50, ' ') + "{\" \"k\" }\n",
	    load_reason::brace_value, 4},

	// Family B only: { } ( ) ' : stand alone, and a quote after a brace
	// starts a quoted token.
	{"ClosingBraceWordInB", "{\n a 1\n}junk\n", load_reason::outside, 3},
	{"ColonSplitsInB", "{\n time 12:\n}\n", load_reason::brace_value, 3},
	{"ParensSplitInB", "{\n f(x) 1\n}\n", load_reason::brace_value, 3},
	{"ApostropheSplitsInB", "{\n a 'b\n}\n", load_reason::brace_value, 3},
	{"UnclosedQuoteOnlyInB", "{\"a b\n}\n", load_reason::unclosed, 1},
	{"LongUnclosedQuoteOnlyInB", "{\"a b\n}\n" + std::string(200000, 'v') + "\n{\n a 1\n}\n",
	    load_reason::unclosed, 1},
	{"QuoteOverLfOnlyInB", "{\"a b\n}\"\n}\n", load_reason::quote_lf, 1},
	{"OpeningBraceOnlyInB", "{\n a x{\n}\n", load_reason::open_inside, 2},

	// The families out of step (family B reads a(b) as three tokens, and
	// is one token behind for good), then a long stretch they read alike.
	{"OutOfStepThenALongStretch", "{\n a(b) c\n" + fields(200) + "}\n", load_reason::brace_value, 203},
	// Family A is done at line 2; family B reads on, and finds a fault
	// of its own further on.
	{"OneFamilyDoneTheOtherReadsOn", "{x 1\n}\n" + many_entities(100) + "{\n a\n}\n",
	    load_reason::brace_value, 2},
	// The entity opens in one run of chunks, a comment goes to the byte
	// scan, and the next run carries the entity's place on.
	{"EntityOpenedInAnEarlierRun", "{\n" + fields(10) + "}\n{\n" + fields(5) + " // a note\n" +
	    fields(200), load_reason::not_closed, 13},
	// The entity opens in the byte scan, before the run of chunks.
	{"EntityOpenedBeforeAFastRun", "// lamps\n{\n" + fields(300), load_reason::not_closed, 2},
	// The entity opens in a run of chunks, and a run in the frame of the
	// text read settles its place at the end.
	{"EntityOpenedInAChunkRun", "{\n" + fields(15, "") + "\"k\" \"v\"", load_reason::not_closed,
	    1},
	// A quoted key that the chunk's end leaves open, its first byte a CR
	// (which reading drops): the key is "}", which closes the entity.
	{"CrOpensAQuoteAtAChunkEnd",
	    "{\n" + fields(7, "") + "   \"\r}\" \"x\"\n}\n" + std::string(64, ' ') + "\n",
	    load_reason::outside, 9},
	// Family B is done before family A, which reads on to its fault.
	{"FamilyAReadsOnAfterB", "{ x(\" \"abc ) }" + std::string(70, ' ') + "\n\" }\n",
	    load_reason::quote_lf, 1},

	// Which fault wins.
	{"EarlierFaultWins", "{x 1\n}\n c:d\n", load_reason::brace_value, 2},
	{"EarlierFaultWinsInB", "{\n a 1\n}(\n{x 1\n}\n", load_reason::outside, 3},
	{"EarlierFaultWinsOverQuoteOverLf", "{\n a\n}\n{\n \"b\" \"x\ny\"\n}\n",
	    load_reason::brace_value, 3},
	{"NoEntityInBCountsAtTheStart", " \n\x01\n", load_reason::no_entity, 1},
	{"TieAtTheStartTakesA", "\x01\x02\n", load_reason::outside, 1},
	{"TieAtTheEndTakesA", "{\n}{\n\"{\"\n", load_reason::not_closed, 3},
};

#endif
