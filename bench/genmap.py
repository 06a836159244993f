"""Deterministic synthetic map files for the benchmark.

A map is the 116-byte header (29 little-endian int32 slots), lumps 1 and
3 to 13 side by side after it, the entity text with its NUL at E, and
lump 2 from L to the end of the file.  Bulk lump bytes repeat one
pseudo-random block, so a 1 GiB map is written at disk speed.
"""

import os
import random
import struct

HDR_SLOTS = 29
HDR_BYTES = 4 * HDR_SLOTS
VERSION = 29
BLOCK = 1 << 20

KEYS = ["kind", "colour", "origin", "angle", "label", "target", "height",
        "shade", "sound", "speed", "flags", "wait", "delay", "message",
        "brightness", "style", "owner", "group", "weight", "texture"]
KINDS = ["lamp_post", "garden_gate", "water_trough", "signal_box",
         "rope_bridge", "market_stall", "weather_vane", "bell_tower",
         "lantern", "stepping_stone", "boat_house", "wind_mill"]
WORDS = ["teal", "amber", "crimson", "north", "quiet", "harbour", "slate",
         "copper", "lower_yard", "old_mill", "east_gate", "river", "ivy",
         "cobble", "dusk", "fern", "plaza", "granary"]


def _value(rng, key):
    if key == "kind":
        return rng.choice(KINDS)
    if key == "origin":
        return "%d %d %d" % (rng.randint(-4096, 4096),
                             rng.randint(-4096, 4096), rng.randint(-512, 2048))
    if key in ("angle", "height", "speed", "flags", "wait", "delay",
               "brightness", "style", "weight"):
        return str(rng.randint(0, 1000))
    if key == "message":
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 7)))
    return "%s_%d" % (rng.choice(WORDS), rng.randint(1, 99))


def _entity(rng):
    # 3 to 12 "key" "value" lines between braces, LF line ends.
    keys = ["kind"] + rng.sample(KEYS[1:], rng.randint(2, 11))
    lines = ['"%s" "%s"\n' % (k, _value(rng, k)) for k in keys]
    return "{\n" + "".join(lines) + "}\n", len(keys)


def entity_text(size, seed=1):
    """Whole entities, about size bytes of raw text (at least one
    entity).  Returns bytes without the NUL."""
    return _entities(size, seed, False)


def entity_text_for_def(size, seed=1):
    """Entity text whose def-file form is about size bytes."""
    return _entities(size, seed, True)


def _entities(size, seed, as_def):
    rng = random.Random(seed)
    pool = [_entity(rng) for _ in range(2048)]
    parts, total = [], 0
    while total < size or not parts:
        text, nkeys = pool[rng.randrange(len(pool))]
        parts.append(text)
        # The def form adds a CR per LF, a space per key line and a CR LF
        # after the closing brace.
        total += len(text)
        if as_def:
            total += text.count("\n") + nkeys + 2
    return "".join(parts).encode("ascii")


def _write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _fill(fd, length, block):
    while length > 0:
        n = min(length, len(block))
        _write_all(fd, memoryview(block)[:n])
        length -= n


def write_map(path, text, size, seed=7):
    """Writes a map of about size bytes (at least header, text, NUL and a
    small lump 2) holding text as its entity lump."""
    block = random.Random(seed).randbytes(BLOCK)
    ent_len = len(text) + 1
    ent_pad = (-ent_len) % 4
    bulk = max(size - HDR_BYTES - ent_len - ent_pad, 4096)
    front = (bulk // 4) // 48 * 48          # lumps 1, 3..13 before E
    lump2 = bulk - front
    each = front // 12
    slots = [0] * HDR_SLOTS
    slots[0] = VERSION
    at = HDR_BYTES
    for k in [1] + list(range(3, 14)):
        slots[1 + 2 * k] = at
        slots[2 + 2 * k] = each
        at += each
    e = at
    l = e + ent_len + ent_pad
    slots[1], slots[2] = e, ent_len
    slots[5], slots[6] = l, lump2
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        hdr = struct.pack("<%di" % HDR_SLOTS, *slots)
        _write_all(fd, hdr)
        _fill(fd, front, block)
        _write_all(fd, text + b"\0" * (1 + ent_pad))
        _fill(fd, lump2, block)
    finally:
        os.close(fd)
    return l + lump2
