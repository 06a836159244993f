// The decoding stream of a packed entity lump: liblzma's raw LZMA1
// decoder, fed straight from the map stream's buffer, fills the
// decoding stream's buffer at each refill, so that the export reads the
// unpacked text as it reads a plain lump.  Every allocation of the
// decoder goes through the stream layer's allocator.
#include "unpack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <lzma.h>

#include "le32.h"
#include "streamlayer.h"

namespace {

struct Unpacker : StreamSource {
	Stream *bsp;
	lzma_stream z;
	lzma_allocator alloc;
	lzma_options_lzma opt;
	uint64_t packed_left; // packed bytes not yet handed to the decoder
	uint64_t text_left;   // unpacked bytes not yet delivered
	bool over;	      // the decoder gives no more
};

void *
alloc_for_lzma(void *, size_t nmemb, size_t size)
{
	if (size != 0 && nmemb > SIZE_MAX / size)
		return nullptr;
	return stream_alloc(nmemb * size);
}

void
free_for_lzma(void *, void *ptr)
{
	std::free(ptr);
}

// The properties as liblzma takes them, and whether liblzma's LZMA1
// decoder takes them at all (it refuses lc + lp above 4, for one).
bool
lzma_options_of(const unsigned char *props, lzma_options_lzma *opt)
{
	const unsigned max_lclppb = (4 * 5 + 4) * 9 + 8;
	unsigned byte = props[0];

	std::memset(opt, 0, sizeof *opt);
	if (byte > max_lclppb)
		return false;
	opt->lc = byte % 9;
	opt->lp = byte / 9 % 5;
	opt->pb = byte / 45;
	opt->dict_size = static_cast<uint32_t>(get_le32(props + 1));
	const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	return lzma_raw_decoder_memusage(filters) != UINT64_MAX;
}

// Decodes into dst up to len bytes, and no more than the text holds:
// the count, 0 once the decoder gives no more.  The map's own failures
// mark the map stream.
long
unpack_read(StreamSource *src, unsigned char *dst, size_t len)
{
	Unpacker *u = static_cast<Unpacker *>(src);
	Stream *bsp = u->bsp;
	size_t want = static_cast<size_t>(std::min<uint64_t>(len, u->text_left));

	u->z.next_out = dst;
	u->z.avail_out = want;
	StreamHold map = stream_hold(bsp);
	while (!u->over && u->z.avail_out > 0) {
		// A map that ends, or fails, before the packed data does ends it.
		if (hold_avail(&map) == 0 && u->packed_left > 0 && !hold_more(&map))
			u->packed_left = 0;
		size_t in = static_cast<size_t>(std::min<uint64_t>(hold_avail(&map), u->packed_left));
		size_t out_before = u->z.avail_out;
		u->z.next_in = map.p;
		u->z.avail_in = in;
		lzma_ret ret = lzma_code(&u->z, in == u->packed_left ? LZMA_FINISH : LZMA_RUN);
		size_t used = in - u->z.avail_in;
		map.p += used;
		u->packed_left -= used;
		// The end of the data, corrupt data, or input used up.
		if (ret != LZMA_OK || (used == 0 && u->z.avail_out == out_before))
			u->over = true;
	}
	stream_unhold(&map);
	size_t got = want - u->z.avail_out;
	u->text_left -= got;
	return static_cast<long>(got);
}

void
unpack_end(StreamSource *src)
{
	Unpacker *u = static_cast<Unpacker *>(src);

	lzma_end(&u->z);
	std::free(u);
}

} // namespace

MapVerdict
packed_verdict(const MapHeader *hdr, Stream *bsp, PackedText *p, int *err)
{
	unsigned char head[packed_head_bytes];
	int64_t at = hdr->lump[0].ofs, stored = hdr->lump[0].len;

	*err = 0;
	if (stored < static_cast<int64_t>(packed_head_bytes))
		return map_bad_layout;
	if (stream_seek(bsp, at) != 0 || stream_read(head, sizeof head, 1, bsp) != 1) {
		if (!stream_error(bsp))
			return map_short;
		*err = stream_sys_error(bsp);
		return map_unreadable;
	}
	p->data_at = at + static_cast<int64_t>(packed_head_bytes);
	p->unpacked_len = static_cast<uint32_t>(get_le32(head + 4));
	p->packed_len = static_cast<uint32_t>(get_le32(head + 8));
	std::memcpy(p->props, head + 12, sizeof p->props);
	lzma_options_lzma opt;
	if (std::memcmp(head, "LZMA", 4) != 0 ||
	    p->packed_len > stored - static_cast<int64_t>(packed_head_bytes) ||
	    !lzma_options_of(p->props, &opt))
		return map_bad_layout;
	return map_ok;
}

Stream *
unpack_open(Stream *bsp, const PackedText *p)
{
	Unpacker *u = static_cast<Unpacker *>(stream_alloc(sizeof *u));

	if (!u)
		return nullptr;
	u->read = unpack_read;
	u->end = unpack_end;
	u->bsp = bsp;
	u->z = LZMA_STREAM_INIT;
	u->alloc = lzma_allocator{alloc_for_lzma, free_for_lzma, nullptr};
	u->z.allocator = &u->alloc;
	u->packed_left = p->packed_len;
	u->text_left = p->unpacked_len;
	u->over = false;
	// Checked by packed_verdict(); the decoder never looks further back
	// than the text is long.
	lzma_options_of(p->props, &u->opt);
	u->opt.dict_size = std::min(u->opt.dict_size, p->unpacked_len);
	const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &u->opt}, {LZMA_VLI_UNKNOWN, nullptr}};
	// With the options checked, only memory can fail.
	if (lzma_raw_decoder(&u->z, filters) != LZMA_OK) {
		unpack_end(u);
		return nullptr;
	}
	Stream *s = stream_open_source(u);
	if (!s) {
		unpack_end(u);
		return nullptr;
	}
	return s;
}
