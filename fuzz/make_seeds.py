#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/*) from the sample
map and a few small made-up cases like the tests' fixtures."""
import lzma
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def header(slots):
    slots = list(slots) + [0] * (29 - len(slots))
    return struct.pack("<29i", *slots)


def small_map(text, fill=b"", tail=b"lump-two", ent_ofs=200):
    """Like the tests' make_map: other lumps empty inside the header."""
    s = [0] * 29
    s[0] = 29
    s[1], s[2] = ent_ofs, len(text) + 1
    s[5], s[6] = ent_ofs + len(text) + 1 + len(fill), len(tail)
    s[3] = 116
    for k in range(3, 14):
        s[1 + 2 * k] = 116
    pad = bytes(8) + bytes(ord("A") + i % 26 for i in range(124, ent_ofs))
    return header(s) + pad + text + b"\0" + fill + tail


def layout_map(size, lumps):
    """Like the tests' layout_map: 15 pairs, bytes that tell their offset."""
    pairs = [0] * 31
    pairs[0] = 29
    for k, ofs, length in lumps:
        pairs[1 + 2 * k], pairs[2 + 2 * k] = ofs, length
    return struct.pack("<31i", *pairs) + bytes((i * 7 + i // 251) & 0xFF for i in range(124, size))


def tagged_map(tag, number, entries, size, lumps):
    """Like the tests' kind_map: a tag, its number, then the entries."""
    pairs = [0] * (2 * entries)
    for k, ofs, length in lumps:
        pairs[2 * k], pairs[2 * k + 1] = ofs, length
    head = tag + struct.pack("<i", number) + struct.pack("<%di" % len(pairs), *pairs)
    return head + bytes((i * 7 + i // 251) & 0xFF for i in range(len(head), size))


def vbsp_map(size, lumps, packed=0, other_order=False):
    """Like the tests' vbsp maps: 64 entries of 16 bytes, a revision;
    version 21 in the other entry order (version, offset, length, the
    unpacked length) when asked."""
    entries = [[0, 0, 0, 0] for _ in range(64)]
    for k, ofs, length in lumps:
        entries[k][0], entries[k][1] = ofs, length
    entries[0][3] = packed
    if other_order:
        entries = [[e[2], e[0], e[1], e[3]] for e in entries]
    head = b"VBSP" + struct.pack("<i", 21 if other_order else 20)
    head += b"".join(struct.pack("<4i", *e) for e in entries) + struct.pack("<i", 3)
    return head + bytes((i * 7 + i // 251) & 0xFF for i in range(len(head), size))


def packed_lump(text, dict_size=1 << 16):
    """A packed lump: "LZMA", the unpacked and packed lengths, the
    lc/lp/pb byte and the dictionary size, then raw LZMA1 data."""
    data = lzma.compress(text, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2}])
    return b"LZMA" + struct.pack("<2I", len(text), len(data)) + bytes([(2 * 5 + 0) * 9 + 3]) + \
        struct.pack("<I", dict_size) + data


def game_block(entries):
    b = struct.pack("<i", len(entries))
    for entry in entries:
        gid, ofs, length = entry[:3]
        flags = entry[3] if len(entry) > 3 else 0
        b += gid.ljust(4, b"\0") + struct.pack("<2H2i", flags, 7, ofs, length)
    return b


def bspx_block(entries):
    b = b"BSPX" + struct.pack("<i", len(entries))
    for name, ofs, length in entries:
        b += name.ljust(24, b"\0") + struct.pack("<2i", ofs, length)
    return b


def def_of(text):
    """The editing layout of entity text, as kxexport writes it: no line
    end after a closing brace inside a quoted value."""
    out, prev, quotes = bytearray(), 0, 0
    for c in text:
        if prev == 0x0A and c not in b"{}":
            out += b" "
        out.append(c)
        if c == ord("}") and quotes % 2 == 0:
            out += b"\n"
        quotes = 0 if c == 0x0A else quotes + (c == ord('"'))
        prev = c
    return bytes(out).replace(b"\n", b"\r\n")


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    with open(os.path.join(HERE, "..", "examples", "sample.bsp"), "rb") as f:
        sample = f.read()
    e, n = struct.unpack_from("<2i", sample, 4)
    sample_text = sample[e:e + n - 1]
    example = b'{\na 1\n}\n{\nb 2\nc 3\n}\n'

    # The control byte: 0 starts the text at the start of the files;
    # 8k + 7 starts it 8k bytes before the end of the first buffer.
    write("convert", "sample", b"\0" + sample_text)
    write("convert", "sample-at-refill", b"\x0f" + sample_text)
    write("convert", "example", b"\0" + example)
    write("convert", "crlf-sub", b'\0{\r\n "k" "v"\r\n}\x1atail\n\n  x}')
    braces = b'{\n"message" "Press {USE} to open"\n"k}" "v"\n}\n// a "stray\n{\n"a" "b"}\n'
    write("convert", "value-braces", b"\0" + braces)

    # The control byte sets the chunk sizes: 0 whole, n steps of n.
    write("entcheck", "sample", b"\0" + sample_text)
    write("entcheck", "sample-in-chunks", b"\x05" + sample_text)
    write("entcheck", "families", b"\x03" + b'// { }\n{"kind" "x"}\n{x 1\n}junk\n'
          b'{\n time 12:\n f(x) \'b\n "v" "} n"\n}\n{"a b\n}\n\x01')
    write("entcheck", "unclosed", b"\0{\n \"a\" \"x\n   y\n}\n")
    # The mistakes people make: a quote closed on the next line, a brace
    # left out, text after a NUL.
    write("entcheck", "mistakes", b"\x07" + b'{\n "light" "2000\n "origin" "1 2 3"\n}\n'
          b'{\n "a" "1"\n{\n "b" "2"\n}\n\0 \n{\n}\n')

    write("kxexport", "sample.bsp", sample)
    write("kxexport", "example.bsp", small_map(example, b"fff", b"lump two data"))
    write("kxexport", "value-braces.bsp", small_map(braces))
    write("kxexport", "top-bit-length", header([29, 116, -1]) + b"{\n}\0")
    write("kxexport", "eleven-bytes", header([29, 4, 2])[:11])

    def pair(deffile, old, control=0):
        return struct.pack("<BH", control, len(deffile)) + deffile + old

    write("kximport", "sample", pair(def_of(sample_text), sample))
    write("kximport", "sample-at-refill", pair(def_of(sample_text), sample, 0x17))
    write("kximport", "example", pair(def_of(example) + b"\x1a", small_map(example, b"\0\0\0")))
    # As editors save a def: with a UTF-8 byte-order mark, as UTF-16, and
    # with text after a 0x1A.
    write("kximport", "utf8-bom", pair(b"\xef\xbb\xbf" + def_of(example), small_map(example)))
    write("kximport", "utf16", pair(b"\xff\xfe{\0\r\0\n\0}\0\r\0\n\0", small_map(example)))
    write("kximport", "sub-then-text", pair(def_of(example) + b"\x1a \r\n\0 x", small_map(example)))
    write("kximport", "value-braces", pair(def_of(braces), small_map(braces)))
    bspx = small_map(example, tail=b"lump2")
    bspx += b"\0" * (-len(bspx) % 4) + b"BSPX" + b"\0" * 4
    write("kximport", "bspx", pair(b"{\n}\n", bspx))
    # Lumps in index order, lump 14 after the entities.
    index_order = layout_map(248, [(0, 124, 30), (1, 156, 40), (2, 196, 20), (3, 216, 12),
                                   (4, 228, 4), (13, 232, 8), (14, 240, 8)])
    write("kximport", "index-order", pair(b"{\n k v\n}\n", index_order))
    # Extension data after lump 2, its entries in the tail, at its start
    # and before the entities.
    m = bytearray(layout_map(404, [(1, 124, 76), (0, 200, 20), (2, 224, 30)]))
    block = bspx_block([(b"LIT", 392, 10), (b"EMPTY", 404, 0), (b"IN_ONE", 150, 4),
                        (b"EMPTY_IN_TEXT", 210, 0)])
    m[256:256 + len(block)] = block
    write("kximport", "bspx-entries", pair(b"{\n k v\n}\n", bytes(m)))
    write("kximport", "short-header", pair(b"{\n}\n", small_map(example)[:115]))
    # Tagged kinds: lumps after the entities, extension data.
    ibsp = bytearray(tagged_map(b"IBSP", 38, 19, 300, [(1, 160, 40), (0, 200, 22)]))
    block = bspx_block([(b"LIT", 264, 36)])
    ibsp[224:224 + len(block)] = block
    write("kximport", "ibsp38-bspx", pair(b"{\n k v\n}\n", bytes(ibsp)))
    write("kximport", "ibsp46", pair(b"{\n k v\n}\n", tagged_map(
        b"IBSP", 46, 17, 400, [(1, 144, 56), (0, 200, 30), (16, 232, 100), (12, 332, 0), (11, 332, 68)])))
    write("kximport", "rbsp", pair(b"{\n}\n", tagged_map(
        b"RBSP", 1, 18, 400, [(1, 152, 48), (0, 200, 30), (17, 232, 168)])))
    # The game data directory in lump 35, after the entities, its data
    # in the lump.
    v = bytearray(vbsp_map(1300, [(1, 1036, 64), (0, 1100, 40), (35, 1140, 60), (40, 1200, 100)]))
    block = game_block([(b"prps", 1176, 12), (b"prpd", 1188, 12)])
    v[1140:1140 + len(block)] = block
    write("kximport", "vbsp", pair(b"{\n k v\n}\n", bytes(v)))
    write("kxexport", "vbsp", bytes(v))
    write("kxexport", "ibsp46", tagged_map(b"IBSP", 46, 17, 300, [(0, 200, 13)])[:200] + example)
    # Lump 0 stored packed, in both entry orders.
    lump0 = packed_lump(sample_text + b"\0")
    for name, other in (("vbsp-packed", False), ("vbsp-other-order-packed", True)):
        write("kxexport", name, vbsp_map(1036, [(0, 1036, len(lump0))], len(sample_text) + 1,
                                         other)[:1036] + lump0)
    # Game data stored packed: its stored bytes run to the next entry's
    # offset, an end entry after the last; in the other order too.
    for name, other in (("vbsp-packed-games", False), ("vbsp-other-order", True)):
        v = bytearray(vbsp_map(1300, [(1, 1036, 64), (0, 1100, 40), (35, 1140, 60), (40, 1200, 100)],
                               0, other))
        block = game_block([(b"prps", 1040, 99999, 1), (b"prpd", 1192, 99999, 1), (b"", 1199, 0)])
        v[1140:1140 + len(block)] = block
        write("kximport", name, pair(b"{\n k v\n}\n", bytes(v)))


if __name__ == "__main__":
    main()
