// Files, map bytes and console text as the tests and the fuzz targets
// build and expect them; no test framework, so both can use it.
#ifndef MAPBYTES_H
#define MAPBYTES_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <lzma.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A whole file's bytes ("" when it cannot be read).
inline std::string
file_bytes(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a whole file; false when it could not.
inline bool
put_file_bytes(const std::string &path, const std::string &bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	return out.good();
}

// "\r\n" for every "\n": how the programs' text reaches a file or console.
inline std::string
crlf(const std::string &lf_text)
{
	std::string r;
	for (char c : lf_text) {
		if (c == '\n')
			r += '\r';
		r += c;
	}
	return r;
}

// What a text-mode read of a file holding these bytes delivers: every
// CR dropped, nothing from the first 0x1A on.
inline std::string
model_text_read(const std::string &file_bytes)
{
	std::string r;
	for (char c : file_bytes) {
		if (c == '\x1a')
			break;
		if (c != '\r')
			r += c;
	}
	return r;
}

const std::string utf8_bom = "\xEF\xBB\xBF";

// Whether kximport refuses the def file as UTF-16 text: it starts with
// the bytes FF FE or FE FF.
inline bool
utf16_def(const std::string &def)
{
	return def.compare(0, 2, "\xFF\xFE") == 0 || def.compare(0, 2, "\xFE\xFF") == 0;
}

// Whether a file starts as a map of any kind does: version 29 or 30, or
// the tag of a kind, whatever number follows it.
inline bool
map_signature(const std::string &file)
{
	if (file.size() < 4)
		return false;
	uint32_t version = 0;
	for (int i = 3; i >= 0; i--)
		version = version << 8 | static_cast<unsigned char>(file[static_cast<size_t>(i)]);
	std::string tag = file.substr(0, 4);
	return version == 29 || version == 30 || tag == "BSP2" || tag == "2PSB" || tag == "IBSP" ||
	    tag == "RBSP" || tag == "FBSP" || tag == "VBSP";
}

// The def file's bytes that kximport reads: all but a UTF-8 byte-order
// mark at the very start.
inline std::string
def_without_bom(const std::string &def)
{
	return def.compare(0, 3, utf8_bom) == 0 ? def.substr(3) : def;
}

// The entity text as the import stores it: the def read in text mode
// (CR dropped, 0x1A ending it) with spaces and LFs after a LF dropped.
// lines, when given, gets the def file's line of each byte stored.
// (kximport leaves out a UTF-8 byte-order mark first: def_without_bom.)
inline std::string
model_import(const std::string &def, std::vector<uint64_t> *lines = nullptr)
{
	std::string out;
	char prev = 0;
	uint64_t line = 1;
	for (char c : def) {
		if (c == '\x1a')
			break;
		if (c != '\r' && !(prev == '\n' && (c == ' ' || c == '\n'))) {
			out += c;
			prev = c;
			if (lines)
				lines->push_back(line);
		}
		if (c == '\n')
			line++;
	}
	return out;
}

// The line of the 0x1A that ends the def file's text when the file holds
// more than NUL, space, tab, CR, LF and 0x1A bytes after it, else 0.
inline uint64_t
left_out_line(const std::string &def)
{
	size_t sub = def.find('\x1a');
	if (sub == std::string::npos ||
	    def.find_first_not_of(std::string("\0 \t\r\n\x1a", 6), sub) == std::string::npos)
		return 0;
	uint64_t line = 1;
	for (size_t i = 0; i < sub; i++)
		line += def[i] == '\n';
	return line;
}

// An error text followed by the file name on a line of its own, as it
// reaches the console.
inline std::string
file_msg(const std::string &text, const std::string &name)
{
	return crlf(text + "\n" + name + "\n");
}

// The line that follows a message caused by a failed system call: the
// system's words for the error, in parentheses.
inline std::string
reason_line(const std::string &words)
{
	return crlf("(" + words + ")\n");
}

const char *const not_found = "\nError -- The following file could not be found:";
const char *const cannot_open = "\nError -- Could not open the following file:";
const char *const cannot_create = "\nError -- Could not create the following file:";
const char *const premature = "\nError -- premature end of file in file:";
const char *const overwritten = "\nError -- The following file would be overwritten:";
const char *const cannot_write = "\nError -- Could not write the following file:";
const char *const cannot_read = "\nError -- Could not read the following file:";
const char *const too_large = "\nError -- The following file is too large:";
const char *const bad_layout = "\nError -- The following file does not have the expected map layout:";
const char *const not_a_map =
    "\nError -- The following file is not a map of a kind these programs can edit:";

const char *const map_not_def = "\nError -- The following file is a map, not a def file:";
const char *const too_many_names =
    "\nError -- Too many file names were given; the first extra one is:";
const char *const utf16_text =
    "\nError -- The following file is UTF-16 text; save it as ANSI or UTF-8:";

// kximport's warning, before its success message, that the entity text
// of the def file named may not load.
inline std::string
load_warning(const std::string &reason, uint64_t line, const std::string &def_name)
{
	return file_msg("\nWarning -- The entity text may not load as intended (" + reason +
	    ", line " + std::to_string(line) + ") in the following file:", def_name);
}

inline const std::string export_ok = crlf("\nExport of BSP file successful!\n");
inline const std::string import_ok = crlf("\nImport of Kelvrix file successful!\n");
const char *const copy_failed = "\nError during copy process.";

// Four little-endian bytes.
inline std::string
le32(int32_t v)
{
	uint32_t u = static_cast<uint32_t>(v);
	std::string b(4, '\0');
	for (int i = 0; i < 4; i++)
		b[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
	return b;
}

// A file of the new map's name that kximport may write over: a map (the
// first bytes of one), as an earlier run leaves it.
inline const std::string earlier_map = le32(29) + "an earlier run's new map";

// The little-endian value at byte at, zero for bytes past the end.
inline int32_t
le32_at(const std::string &bytes, int64_t at)
{
	uint32_t u = 0;
	for (int b = 0; b < 4; b++) {
		int64_t i = at + b;
		if (i >= 0 && i < static_cast<int64_t>(bytes.size()))
			u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[static_cast<size_t>(i)]))
			    << (8 * b);
	}
	return static_cast<int32_t>(u);
}

// Slot i of a header block: the version, then offset and length of
// lump 0, 1, ... (lump k at slots 1 + 2k and 2 + 2k).
inline int32_t
slot_of(const std::string &map, int slot)
{
	return le32_at(map, 4 * int64_t{slot});
}

// A 116-byte header block from up to 29 slots.
inline std::string
header_bytes(const std::vector<int32_t> &slots)
{
	std::string h;
	for (size_t i = 0; i < 29; i++)
		h += le32(i < slots.size() ? slots[i] : 0);
	return h;
}

// The map with slots changed, 4 bytes each.
inline std::string
with_slots(std::string map, std::initializer_list<std::pair<int, int32_t>> changes)
{
	for (auto [slot, value] : changes)
		map.replace(4 * static_cast<size_t>(slot), 4, le32(value));
	return map;
}

// A lump entry to place in a directory.
struct LumpAt {
	int k;
	int32_t ofs, len;
};

// A kind of map as the tests build one: the bytes before its directory
// (a version, or a tag and a number), how many entries it has, the
// bytes of each, where its header ends, and where an entry keeps the
// lump's offset, length and (16-byte entries) version.
struct MapLayout {
	std::string lead;
	int entries;
	size_t entry_bytes;
	size_t header_end;
	size_t ofs_at = 0, len_at = 4, version_at = 8;

	size_t dir_at() const { return lead.size(); }
	size_t dir_end() const { return lead.size() + entry_bytes * static_cast<size_t>(entries); }
	// Where lump k's entry starts.
	size_t entry_at(int k) const { return dir_at() + entry_bytes * static_cast<size_t>(k); }
	// Where a 16-byte entry keeps the unpacked length of a packed lump.
	size_t packed_at(int k) const { return entry_at(k) + 12; }
};

// The 15-pair kind: version 29, 15 pairs from byte 4; the 116-byte
// block holds lumps 0 to 13.
inline const MapLayout classic_layout = {le32(29), 15, 8, 116};

inline MapLayout
tagged_layout(const std::string &tag, int32_t number, int entries)
{
	return {tag + le32(number), entries, 8, 8 + 8 * static_cast<size_t>(entries)};
}

// The "VBSP" kind: 64 entries of 16 bytes (offset, length, version, the
// unpacked length of a packed lump), then a map revision.
inline MapLayout
vbsp_layout(int32_t number)
{
	return {"VBSP" + le32(number), 64, 16, 1036};
}

// Whether a file with no tag and a version other than 29 or 30 is
// taken for a 15-pair map: it holds at least the 116 bytes of lumps 0
// to 13, lump 0 starts after them, and each of those pairs with a
// length above 0 lies in the file.
inline bool
untagged_map(const std::string &map)
{
	int64_t size = static_cast<int64_t>(map.size());
	if (size < 116 || le32_at(map, 4) < 116)
		return false;
	for (int k = 0; k < 14; k++) {
		int64_t ofs = le32_at(map, 4 + 8 * k), len = le32_at(map, 8 + 8 * k);
		if (len > 0 && (ofs < 0 || ofs + len > size))
			return false;
	}
	return true;
}

// Version 21 in the other entry order: version, offset, length, the
// unpacked length.  Lump 0's version, 0, tells it at bytes 8-11.
inline MapLayout
vbsp_other_order()
{
	return {"VBSP" + le32(21), 64, 16, 1036, 4, 8, 0};
}

// The kind of map that a file tells by its first 12 bytes, or none when
// it is no map of a kind the programs edit: a header with no tag of 4
// ASCII letters or digits is the 15-pair kind when its version is 29 or
// 30, or when untagged_map().
inline std::optional<MapLayout>
layout_of(const std::string &map)
{
	std::string head = (map + std::string(12, '\0')).substr(0, 12);
	bool tagged = true;
	for (int i = 0; i < 4; i++) {
		unsigned char c = static_cast<unsigned char>(head[static_cast<size_t>(i)]);
		tagged = tagged && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
	}
	std::string tag = head.substr(0, 4);
	int32_t number = le32_at(head, 4);
	int32_t version = le32_at(head, 0);
	if (!tagged && version != 29 && version != 30 && !untagged_map(map))
		return std::nullopt;
	if (!tagged || tag == "BSP2" || tag == "2PSB")
		return MapLayout{head.substr(0, 4), 15, 8, 116};
	if (tag == "IBSP" && number == 38)
		return tagged_layout(tag, number, 19);
	if (tag == "IBSP" && (number == 46 || number == 47))
		return tagged_layout(tag, number, 17);
	if ((tag == "RBSP" || tag == "FBSP") && number == 1)
		return tagged_layout(tag, number, 18);
	if (tag == "VBSP" && number == 21 && le32_at(head, 8) == 0)
		return vbsp_other_order();
	if (tag == "VBSP" && number >= 17 && number <= 29)
		return vbsp_layout(number);
	return std::nullopt;
}

// The bytes a map file holds at offset i, outside its directory: each
// tells its offset, so that a misplaced stretch shows.
inline char
fill_byte(int64_t i)
{
	return static_cast<char>((i * 7 + i / 251) & 0xFF);
}

// A map of size bytes (at least the directory's) of the given kind: the
// lumps given, every other entry 0.
inline std::string
kind_map(const MapLayout &kind, int32_t size, const std::vector<LumpAt> &lumps)
{
	std::string m = kind.lead + std::string(kind.dir_end() - kind.dir_at(), '\0');
	for (const LumpAt &l : lumps) {
		m.replace(kind.entry_at(l.k) + kind.ofs_at, 4, le32(l.ofs));
		m.replace(kind.entry_at(l.k) + kind.len_at, 4, le32(l.len));
	}
	for (int64_t i = static_cast<int64_t>(m.size()); i < size; i++)
		m += fill_byte(i);
	return m;
}

// A map of size bytes (at least 124) of the 15-pair kind.
inline std::string
layout_map(int32_t size, const std::vector<LumpAt> &lumps)
{
	return kind_map(classic_layout, size, lumps);
}

// Extension data: "BSPX", the count, then per entry a 24-byte name and
// the absolute offset and length of its data.  (The same for game data,
// with flags: bit 0 marks data stored packed.)
struct BspxEntry {
	std::string name;
	int32_t ofs, len;
	int flags = 0;
};

inline std::string
bspx_block(const std::vector<BspxEntry> &entries, int32_t count)
{
	std::string b = "BSPX" + le32(count);
	for (const BspxEntry &e : entries)
		b += (e.name + std::string(24, '\0')).substr(0, 24) + le32(e.ofs) + le32(e.len);
	return b;
}

inline std::string
bspx_block(const std::vector<BspxEntry> &entries)
{
	return bspx_block(entries, static_cast<int32_t>(entries.size()));
}

// A game data directory: the count, then per entry a 4-byte id, 2-byte
// flags and version, and the absolute offset and length of its data.
inline std::string
game_block(const std::vector<BspxEntry> &entries, int32_t count)
{
	std::string b = le32(count);
	for (const BspxEntry &e : entries)
		b += (e.name + std::string(4, '\0')).substr(0, 4) + static_cast<char>(e.flags) +
		    std::string("\0\x07\0", 3) + le32(e.ofs) + le32(e.len);
	return b;
}

// Where a table of absolute offsets keeps them: the bytes before its
// first entry, an entry's bytes, and the offset within one.
struct TableShape {
	size_t head, entry, ofs_at;
};

inline const TableShape bspx_shape = {8, 32, 24};
inline const TableShape game_shape = {4, 16, 8};

// The game data directory's lump.
const int game_lump = 35;

// Lump k's offset and length in a map of the given kind.
inline int32_t
entry_ofs(const std::string &map, const MapLayout &kind, int k)
{
	return le32_at(map, static_cast<int64_t>(kind.entry_at(k) + kind.ofs_at));
}

inline int32_t
entry_len(const std::string &map, const MapLayout &kind, int k)
{
	return le32_at(map, static_cast<int64_t>(kind.entry_at(k) + kind.len_at));
}

// The map with lump k's offset and length changed.
inline std::string
with_entry(std::string map, const MapLayout &kind, int k, int32_t ofs, int32_t len)
{
	map.replace(kind.entry_at(k) + kind.ofs_at, 4, le32(ofs));
	map.replace(kind.entry_at(k) + kind.len_at, 4, le32(len));
	return map;
}

// The engines' place for extension data: the furthest end of the lumps
// in the directory that lie in the file, 4-aligned; -1 when none does.
// Lumps 0 to last (13, or 14 for a 15-pair directory).
inline int64_t
aligned_end(const std::string &map, const MapLayout &kind, int last)
{
	int64_t size = static_cast<int64_t>(map.size()), end = -1;
	for (int k = 0; k <= last; k++) {
		int64_t ofs = entry_ofs(map, kind, k), len = entry_len(map, kind, k);
		if (ofs >= 0 && len >= 0 && ofs + len <= size && ofs + len > end)
			end = ofs + len;
	}
	return end < 0 ? -1 : (end + 3) / 4 * 4;
}

inline int64_t
aligned_end(const std::string &map, int last)
{
	return aligned_end(map, classic_layout, last);
}

// A packed lump as the kind's tools store one: a 17-byte header ("LZMA",
// the unpacked and the packed length, the lc/lp/pb byte and the
// dictionary size) and raw LZMA1 data, made by liblzma's own encoder
// with the literal context and position bits and the position bits
// given; "" if it fails.
inline std::string
packed_lump(const std::string &text, uint32_t dict_size = 1 << 16, uint32_t lc = 3, uint32_t lp = 0,
    uint32_t pb = 2)
{
	lzma_options_lzma opt;
	if (lzma_lzma_preset(&opt, 6))
		return "";
	opt.dict_size = dict_size;
	opt.lc = lc;
	opt.lp = lp;
	opt.pb = pb;
	const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	std::string data(text.size() + text.size() / 2 + 1024, '\0');
	size_t got = 0;
	if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t *>(text.data()),
		text.size(), reinterpret_cast<uint8_t *>(&data[0]), &got, data.size()) != LZMA_OK)
		return "";
	data.resize(got);
	char lclppb = static_cast<char>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
	return "LZMA" + le32(static_cast<int32_t>(text.size())) + le32(static_cast<int32_t>(got)) +
	    lclppb + le32(static_cast<int32_t>(dict_size)) + data;
}

// What liblzma's raw LZMA1 decoder makes of a packed lump's data: the
// bytes it gives, as far as the header's unpacked length, before the
// data ends or turns out corrupt; its dictionary is at most max_dict
// bytes.  *whole tells whether it gave the whole unpacked length.
// Nothing (and not whole) for invalid properties.
inline std::string
lzma_unpacked(const std::string &lump, uint32_t max_dict, bool *whole)
{
	*whole = false;
	if (lump.size() < 17)
		return "";
	uint32_t want = static_cast<uint32_t>(le32_at(lump, 4)),
		 packed = static_cast<uint32_t>(le32_at(lump, 8));
	unsigned byte = static_cast<unsigned char>(lump[12]);
	lzma_options_lzma opt = {};
	opt.lc = byte % 9;
	opt.lp = byte / 9 % 5;
	opt.pb = byte / 45;
	opt.dict_size = std::min(static_cast<uint32_t>(le32_at(lump, 13)), max_dict);
	const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	lzma_stream z = LZMA_STREAM_INIT;
	if (byte > 224 || lzma_raw_decoder(&z, filters) != LZMA_OK)
		return "";
	std::string in = lump.substr(17, packed), out(want, '\0');
	z.next_in = reinterpret_cast<const uint8_t *>(in.data());
	z.avail_in = in.size();
	z.next_out = reinterpret_cast<uint8_t *>(&out[0]);
	z.avail_out = out.size();
	while (z.avail_out > 0 && lzma_code(&z, LZMA_FINISH) == LZMA_OK)
		;
	out.resize(want - z.avail_out);
	*whole = z.avail_out == 0;
	lzma_end(&z);
	return out;
}

#endif
