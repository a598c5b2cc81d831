#!/usr/bin/env python3
"""Draws Tarn's icon: a mountain lake (dark rim, blue water, a pale reflection), 32x32 in
16 colours, so that it costs the launcher 766 bytes. Usage: make_icon.py OUT.ico"""
import struct
import sys

PALETTE = [(0, 0, 0), (40, 60, 70), (25, 90, 140), (60, 140, 200), (200, 230, 245),
           (90, 110, 80), (255, 255, 255)] + [(0, 0, 0)] * 9


def pixel(x, y):
    cx, cy = 15.5, 17.5
    d = ((x - cx) / 14.5) ** 2 + ((y - cy) / 11.0) ** 2
    if y < 9 and abs(x - 15.5) < (9 - y) * 1.6 and y > 1:
        return 5 if y > 4 else 6          # peak behind the lake, with snow
    if d > 1.0:
        return None                       # transparent
    if d > 0.8:
        return 1                          # rim
    if 15 <= y <= 16 and 8 <= x <= 22:
        return 4                          # reflection
    return 3 if y < 20 else 2


def main(out):
    xor, mask = bytearray(), bytearray()
    for y in reversed(range(32)):         # bottom-up rows
        row = [pixel(x, y) for x in range(32)]
        for x in range(0, 32, 2):
            a, b = row[x] or 0, row[x + 1] or 0
            xor.append(a << 4 | b)
        bits = 0
        for x in range(32):
            bits = bits << 1 | (row[x] is None)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    image = header + pal + xor + mask
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(image), 22)
    open(out, "wb").write(icon + image)


if __name__ == "__main__":
    main(sys.argv[1])
