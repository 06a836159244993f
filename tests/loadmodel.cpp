// The plain model of the load check (see loadmodel.h).
#include "loadmodel.h"

#include <cstring>

#include "mapbytes.h"

namespace {

struct Token {
	size_t at;	// where it starts: its first byte, or its opening quote
	int first;	// its first byte (inside the quotes), -1 when empty
	bool quoted;
	bool unclosed;	// a quoted token that the text ends inside
	bool over_lf;	// a quoted token with a LF between its quotes
};

// A CR is white in family B but part of a word in family A. A NUL is white in neither; load_model
// cuts the text before the first one.
bool
is_white(bool family_b, unsigned char c)
{
	if (family_b)
		return c >= 0x01 && c <= 0x20;
	return c == ' ' || c == '\t' || c == '\n';
}

bool
stands_alone(bool family_b, unsigned char c)
{
	// strchr also finds the terminating NUL of its string, so c has to be tested for 0 first.
	return family_b && c != 0 && std::strchr("{}()':", c) != nullptr;
}

std::vector<Token>
tokenize(const std::string &t, bool family_b)
{
	std::vector<Token> toks;
	size_t i = 0;
	for (;;) {
		while (i < t.size() && is_white(family_b, static_cast<unsigned char>(t[i])))
			i++;
		if (i == t.size())
			return toks;
		unsigned char c = static_cast<unsigned char>(t[i]);
		// Seen only where a token could start, so b//c stays one word. The LF is left for the
		// white space loop.
		if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
			size_t lf = t.find('\n', i);
			i = lf == std::string::npos ? t.size() : lf;
			continue;
		}
		if (c == '"') {
			size_t close = t.find('"', i + 1);
			// The -1 keeps an empty token from matching either brace.
			int first = i + 1 < t.size() && t[i + 1] != '"' ?
			    static_cast<unsigned char>(t[i + 1]) : -1;
			bool unclosed = close == std::string::npos;
			size_t lf = t.find('\n', i + 1);
			// Without a LF, lf is npos, the largest size_t, and the comparison is false.
			bool over_lf = !unclosed && lf < close;
			toks.push_back({i, first, true, unclosed, over_lf});
			if (unclosed)
				return toks;
			i = close + 1;
			continue;
		}
		toks.push_back({i, c, false, false, false});
		// The first byte is taken unconditionally, so in family A a brace pulls in what follows:
		// {x is one token there and two in family B.
		i++;
		if (stands_alone(family_b, c))
			continue;
		while (i < t.size() && !is_white(family_b, static_cast<unsigned char>(t[i])) &&
		    !stands_alone(family_b, static_cast<unsigned char>(t[i])))
			i++;
	}
}

struct FamilyFault {
	const char *reason;	// nullptr: none
	size_t at;		// where in the text it counts
	uint64_t line;
};

FamilyFault
walk_entities(const std::vector<Token> &toks, const std::string &t,
    const std::vector<uint64_t> &line_of)
{
	enum { between, key, value } where = between;
	size_t brace = 0;
	if (toks.empty())
		return {"no entity", 0, 1};
	for (const Token &k : toks) {
		// Both quote faults come before any look at braces, so a quoted closing brace that runs
		// over a LF counts as a quote fault.
		if (k.unclosed)
			return {"unclosed quote", k.at, line_of[k.at]};
		if (k.over_lf)
			return {"quote not closed on its line", k.at, line_of[k.at]};
		bool bare_open = !k.quoted && k.first == '{';
		if (where == between) {
			if (k.first != '{')
				return {"text outside an entity", k.at, line_of[k.at]};
			brace = k.at;
			where = key;
		} else if (bare_open) {
			return {"opening brace inside an entity", k.at, line_of[k.at]};
		} else if (where == key) {
			where = k.first == '}' ? between : value;
		} else {
			if (k.first == '}')
				return {"closing brace where a value belongs", k.at, line_of[k.at]};
			where = key;
		}
	}
	// Placed at the end of the text so that a fault the other family finds earlier wins, while the
	// line still names the open brace.
	if (where != between)
		return {"entity not closed", t.size(), line_of[brace]};
	return {nullptr, 0, 0};
}

} // namespace

// The earlier of two faults; at one place, the one that is not "no
// entity", else a.
bool
wins_over(const FamilyFault &b, const FamilyFault &a)
{
	if (!a.reason || !b.reason)
		return b.reason != nullptr;
	if (b.at != a.at)
		return b.at < a.at;
	return std::strcmp(a.reason, "no entity") == 0 && std::strcmp(b.reason, "no entity") != 0;
}

LoadFault
load_model(const std::string &data, const std::vector<uint64_t> &line_of,
    uint64_t left_out_line)
{
	size_t nul = data.find('\0');
	if (nul != std::string::npos &&
	    data.find_first_not_of(std::string("\0 \t\n", 4), nul) != std::string::npos)
		return {true, "text after a NUL is not read", line_of[nul]};
	if (left_out_line != 0)
		return {true, "text after a 0x1A byte is left out", left_out_line};
	// Cut from the front of data, so positions in t also index line_of.
	std::string t = data.substr(0, nul);
	FamilyFault a = walk_entities(tokenize(t, false), t, line_of);
	FamilyFault b = walk_entities(tokenize(t, true), t, line_of);
	FamilyFault won = wins_over(b, a) ? b : a;
	if (!won.reason)
		return {false, "", 0};
	return {true, won.reason, won.line};
}

LoadFault
def_load_model(const std::string &def)
{
	// Lines are counted in the text as read, without the mark, but the left-out line comes from
	// the whole def.
	std::string data = model_text_read(def_without_bom(def));
	return load_model(data, lines_of(data), left_out_line(def));
}

std::vector<uint64_t>
lines_of(const std::string &text)
{
	// One entry per byte, with a LF on the line it ends: "a\nb" gives 1, 1, 2. The end of the text
	// has no entry.
	std::vector<uint64_t> lines;
	uint64_t line = 1;
	for (char c : text) {
		lines.push_back(line);
		if (c == '\n')
			line++;
	}
	return lines;
}
