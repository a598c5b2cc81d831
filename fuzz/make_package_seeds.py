#!/usr/bin/env python3
"""Writes small seed packages for fuzz_package into fuzz/corpus/fuzz_package/.

Each seed is an overlay as the launcher reads it (header at offset 0): a tiny 4-bit bitmap,
a script, an "engine" and a few further entries, as entry records or raw entries, with the
stored and uncompressed sizes filled in. Run again after a format change; the output is
deterministic.
"""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_package")


def deflate(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def record(name, data, level):
    stream = deflate(data, level)
    head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x8000, 8, 0, 0,
                       zlib.crc32(data), len(stream), len(data), len(name), 0)
    return head + name + stream


def raw(data, level):
    return deflate(data, level) + struct.pack("<I", zlib.crc32(data))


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
        stored = [record(n, d, level) for n, d in zip(names, entries)]
    else:
        stored = [raw(d, level) for d in entries]
    sizes = [0] * 16
    sizes[0], sizes[1], sizes[2] = len(script), len(stored[1]), len(stored[2])
    sizes[14], sizes[15] = len(stored[0]), len(bmp)
    if extra:
        sizes[11], sizes[12] = len(stored[3]), len(extra[0])
    flags = (0x100 if records else 0) | 0x1000
    body = b"".join(stored)
    header_len = 92 + len(text)
    if size_check:
        sizes[13] = header_len + len(body)
    header = (b"\0" + struct.pack("<I", flags) + struct.pack("<6h", 0, 0, 255, 0, 0, -255) +
              b"\1\0\0\0\0\0\0\0" + struct.pack("<16I", *sizes) +
              bytes([0, 8, len(text)]) + text)
    return header + body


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
        "header-only": package(True, 6, text, [])[:92 + len(text)],
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
