"""Damaged packages made from one good package, for the bad-package suite.

Every case is the good package's bytes with one change: a truncation, a header or entry-record
field set to an extreme value, bytes appended, or one bit flipped. Nothing is stored: the cases
come from the good package each time, in the same order, so a case's name finds it again.
"""
import os
import random
import struct
import sys
from collections import namedtuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "python"))
import tarn_format as tf  # noqa: E402

Case = namedtuple("Case", "name kind data")
Entry = namedtuple("Entry", "role offset stored name_length")

EXTREMES = (0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF)

# (name, offset, width) of the overlay header's fields, each array element on its own and the
# 8 bytes of AuxData as two halves.
_H = tf.HEADER
HEADER_FIELDS = ([("reserved", _H["reserved"], 1), ("HeaderFlags", _H["flags"], 4)] +
                 [("Gradient.%d" % i, _H["gradient"] + 2 * i, 2)
                  for i in range(tf.GRADIENT_COUNT)] +
                 [("AuxData.lo", _H["aux"], 4), ("AuxData.hi", _H["aux"] + 4, 4)] +
                 [("EntrySizes.%d" % i, _H["sizes"] + 4 * i, 4)
                  for i in range(tf.ENTRY_SIZE_COUNT)] +
                 [("FontCharSet", _H["charset"], 1), ("FontPointSize", _H["point_size"], 1),
                  ("DisplayTextLength", _H["text_length"], 1)])

KINDS = ("truncate-header", "truncate-entry", "truncate-random", "header-field",
         "record-field", "trailing", "bitflip")


class Layout:
    """Where the overlay header and the launcher's three entries lie in a package."""

    def __init__(self, package, overlay):
        self.overlay = overlay
        header = tf.Header.unpack(package, overlay)
        self.flags = header.flags
        self.sizes = header.sizes
        self.header_length = header.size
        self.records = header.records
        self.entries = [Entry(e.role, e.offset, e.stored,
                              tf.read_record(package, e.offset).name_length if self.records else 0)
                        for e in tf.launcher_entries(header, overlay)]
        self.end = self.entries[-1].offset + self.entries[-1].stored


def _put(data, offset, width, value):
    out = bytearray(data)
    out[offset:offset + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
    return bytes(out)


def _field_values(width):
    seen = []
    for value in EXTREMES:
        value &= (1 << (8 * width)) - 1
        if value not in seen:
            seen.append(value)
    return seen


def truncations(package, layout):
    o = layout.overlay
    for cut in range(o, o + layout.header_length + 1):
        yield Case("truncate-header@%d" % cut, "truncate-header", package[:cut])
    seen = set()
    for entry in layout.entries:
        end = entry.offset + entry.stored
        points = list(range(entry.offset, min(end, entry.offset + 4096))) + \
            list(range(max(entry.offset, end - 4096), end))
        for cut in points:
            if cut not in seen and o + layout.header_length < cut < len(package):
                seen.add(cut)
                yield Case("truncate-%s@%d" % (entry.role, cut), "truncate-entry", package[:cut])


def random_truncations(package, layout, count=1000, seed=1034):
    rng = random.Random(seed)
    for _ in range(count):
        cut = rng.randrange(layout.overlay, len(package))
        yield Case("truncate-random@%d" % cut, "truncate-random", package[:cut])


def header_fields(package, layout):
    for name, offset, width in HEADER_FIELDS:
        for value in _field_values(width):
            yield Case("header-%s=%#x" % (name, value), "header-field",
                       _put(package, layout.overlay + offset, width, value))


def record_fields(package, layout):
    if not layout.records:
        return
    for entry in layout.entries:
        for name, offset, width in tf.RECORD_FIELDS:
            for value in _field_values(width):
                yield Case("record-%s-%s=%#x" % (entry.role, name, value), "record-field",
                           _put(package, entry.offset + offset, width, value))


def trailing(package, layout):
    rng = random.Random(7)
    tails = {"1-zero": b"\0", "4k-zeros": bytes(4096),
             "64k-random": bytes(rng.randrange(256) for _ in range(65536)),
             "overlay-again": package[layout.overlay:]}
    for name, tail in tails.items():
        yield Case("trailing-%s" % name, "trailing", package + tail)


def bit_flips(package, layout, step=1):
    for entry in layout.entries:
        for bit in range(0, 8 * entry.stored, step):
            at = entry.offset + bit // 8
            out = bytearray(package)
            out[at] ^= 1 << (bit % 8)
            yield Case("bitflip-%s@%d.%d" % (entry.role, at, bit % 8), "bitflip", bytes(out))


def all_cases(package, overlay, quick=False):
    """Every case of the suite; quick keeps every field and trailing case and a spread of the
    truncations and bit flips."""
    layout = Layout(package, overlay)
    yield from (c for i, c in enumerate(truncations(package, layout)) if not quick or i % 16 == 0)
    yield from random_truncations(package, layout, 100 if quick else 1000)
    yield from header_fields(package, layout)
    yield from record_fields(package, layout)
    yield from trailing(package, layout)
    yield from bit_flips(package, layout, 97 if quick else 1)


def sample(package, overlay, per_kind):
    """A spread of cases of every kind: per_kind[kind] cases, evenly over that kind's cases
    (the quick set's thinning does not apply)."""
    by_kind = {}
    for case in all_cases(package, overlay):
        by_kind.setdefault(case.kind, []).append(case)
    picked = []
    for kind in KINDS:
        cases = by_kind.get(kind, [])
        want = min(per_kind.get(kind, 0), len(cases))
        picked += [cases[i * len(cases) // want] for i in range(want)] if want else []
    return picked


def _bitmap_file():
    """A 32 x 16, 4-bit .bmp: file header, BITMAPINFOHEADER, 16 colours, rows."""
    width, height, stride = 32, 16, 16
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, stride * height, 0, 0, 0, 0)
    table = b"".join(struct.pack("<BBBB", i * 16, 255 - i * 16, i * 8, 0) for i in range(16))
    rows = bytes((x * 3 + y) % 256 for y in range(height) for x in range(stride))
    body = info + table + rows
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, 14 + len(info) + len(table)) + body


def build_good_package(tarnpkg, launcher, engine, work, script=b"report\n"):
    """Builds the good package in work with tarnpkg: bitmap, a probe script, the engine, entry
    records, no size check (so that truncations reach the extractor). Returns (path, overlay)."""
    import subprocess
    os.makedirs(work, exist_ok=True)
    bmp, scr, out = (os.path.join(work, n) for n in ("splash.bmp", "script.txt", "good.exe"))
    with open(bmp, "wb") as f:
        f.write(_bitmap_file())
    with open(scr, "wb") as f:
        f.write(script)
    subprocess.run([tarnpkg, "build", "-o", out, "--launcher", launcher, "--bitmap", bmp,
                    "--script", scr, "--engine", engine, "--no-size-check"],
                   check=True, stdout=subprocess.DEVNULL)
    return out, os.path.getsize(launcher)
