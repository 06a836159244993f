#!/usr/bin/env python3
"""Writes examples/sample.bsp: a small map in the .BSP map format.

The lumps other than 0 and 2 lie between the header and the entity text,
the entity length counts the text's NUL, fill aligns lump 2 to 4 bytes,
and lump 2 runs to the end of the file.
"""
import struct
import sys

ENTITIES = [
    [("kind", "plaza"), ("sky", "dusk_violet"), ("gravity", "640")],
    [("kind", "lamp_post"), ("colour", "teal"), ("at", "64 -32 96"), ("glow", "300")],
    [("kind", "lamp_post"), ("colour", "amber"), ("at", "-128 0 96"), ("glow", "250")],
    [("kind", "bench"), ("at", "0 160 8"), ("facing", "270")],
    [("kind", "fountain"), ("at", "0 0 0"), ("spray", "high"), ("tune", "harbour_bells")],
]


def entity_text():
    out = []
    for ent in ENTITIES:
        out.append("{\n")
        out.extend('"%s" "%s"\n' % kv for kv in ent)
        out.append("}\n")
    return "".join(out).encode("ascii")


def main(path):
    slots = [0] * 29
    slots[0] = 29
    body = bytearray()
    offset = 116
    # Lumps 1 and 3 to 13: small stretches of made-up binary data.
    for lump in [1] + list(range(3, 14)):
        data = bytes((lump * 37 + i * 11) & 0xFF for i in range(24 + lump * 4))
        slots[1 + 2 * lump], slots[2 + 2 * lump] = offset, len(data)
        body += data
        offset += len(data)
    text = entity_text() + b"\0"
    slots[1], slots[2] = offset, len(text)
    body += text
    offset += len(text)
    fill = (-offset) % 4
    body += b"\0" * fill
    offset += fill
    lump2 = bytes((i * 13 + 7) & 0xFF for i in range(640))
    slots[5], slots[6] = offset, len(lump2)
    body += lump2
    with open(path, "wb") as f:
        f.write(struct.pack("<29i", *slots) + bytes(body))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/sample.bsp")
