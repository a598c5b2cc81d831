#!/usr/bin/env python3
"""Writes small seed packages for fuzz_package into fuzz/corpus/fuzz_package/.

Each seed is an overlay as the launcher reads it (header at offset 0): a tiny 4-bit bitmap,
a script, an "engine" and a few further entries, as entry records or raw entries, with the
stored and uncompressed sizes filled in. Run again after a format change; the output is
deterministic.
"""
import os
import struct
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_package")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools", "python"))
import tarn_format as tf  # noqa: E402


def bitmap(width, height, depth):
    colours = 1 << depth if depth <= 8 else 0
    stride = (width * depth + 31) // 32 * 4
    head = struct.pack("<IiiHHIIiiII", 40, width, height, 1, depth, 0, stride * height,
                       0, 0, 0, 0)
    table = b"".join(struct.pack("<BBBB", i * 17 % 256, i * 5 % 256, 255 - i, 0)
                     for i in range(colours))
    rows = bytes((x * 7 + y) % 256 for y in range(height) for x in range(stride))
    return head + table + rows


def package(records, level, text, extra, depth=4, size_check=False):
    bmp = bitmap(8, 4, depth)
    script = b"report\nreturn 0\n"
    engine = b"MZ" + bytes(range(200)) * 2
    entries = [bmp, script, engine] + extra
    if records:
        names = [b"", b"", b"TARN0001.DLL"] + [b"f%d" % i for i in range(len(extra))]
        stored = [tf.entry_record(d, n, level) for n, d in zip(names, entries)]
    else:
        stored = [tf.raw_entry(d, level) for d in entries]
    sizes = [0] * tf.ENTRY_SIZE_COUNT
    sizes[tf.SIZE_SCRIPT_UNCOMPRESSED] = len(script)
    sizes[tf.SIZE_SCRIPT_STORED], sizes[tf.SIZE_ENGINE_STORED] = len(stored[1]), len(stored[2])
    sizes[tf.SIZE_BITMAP_STORED], sizes[tf.SIZE_BITMAP_UNCOMPRESSED] = len(stored[0]), len(bmp)
    if extra:
        sizes[tf.SIZE_FOURTH_STORED], sizes[tf.SIZE_FOURTH_UNCOMPRESSED] = \
            len(stored[3]), len(extra[0])
    flags = (tf.FLAG_ENTRY_RECORDS if records else 0) | tf.FLAG_GRADIENT
    body = b"".join(stored)
    if size_check:
        sizes[tf.SIZE_PACKAGE_FILE] = tf.HEADER_FIXED_SIZE + len(text) + len(body)
    header = tf.Header(flags=flags, gradient=(0, 0, 255, 0, 0, -255), aux=b"\1" + bytes(7),
                       sizes=tuple(sizes), point_size=8, text=text)
    return header.pack() + body


def main():
    os.makedirs(HERE, exist_ok=True)
    text = b"MS Sans Serif\0Setup\0Initializing...\0"
    seeds = {
        "records-dynamic": package(True, 9, text, [b"payload " * 40]),
        "records-stored": package(True, 0, text, [b"x" * 70000]),
        "records-fixed": package(True, 1, text, [b"", b"abc"]),
        "raw-dynamic": package(False, 9, text, [b"tail entry"]),
        "raw-8bit": package(False, 6, text, [], depth=8),
        "records-24bit-sized": package(True, 6, b"", [], depth=24, size_check=True),
        "header-only": package(True, 6, text, [])[:tf.HEADER_FIXED_SIZE + len(text)],
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
