#!/usr/bin/env python3
"""Writes an image's own file size into its built-in overlay offset.

The launcher keeps the offset right behind an 8-byte marker in its initialised data. The
marker must occur exactly once; the 4 bytes behind it become the file size, little-endian.
"""
import struct
import sys

MARKER = b"TarnOvl\x7f"


def main(path):
    data = bytearray(open(path, "rb").read())
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        sys.exit(f"{path}: overlay offset marker must occur exactly once")
    struct.pack_into("<I", data, at + len(MARKER), len(data))
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1])
