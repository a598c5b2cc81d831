#!/usr/bin/env python3
"""Draws Tarn's icon: a mountain lake in two tones (dark rock and rim, blue water with a pale
gap for the reflection) on a transparent ground, 32x32 at one bit per pixel, so that it costs
the launcher 326 bytes. Usage: make_icon.py OUT.ico"""
import struct
import sys

PALETTE = [(40, 60, 70), (60, 140, 200)]  # 0: rock and rim, 1: water
ROCK, WATER = 0, 1


def pixel(x, y):
    cx, cy = 15.5, 17.5
    d = ((x - cx) / 14.5) ** 2 + ((y - cy) / 11.0) ** 2
    if 1 < y < 9 and abs(x - 15.5) < (y - 1) * 1.2:
        return ROCK                       # peak behind the lake
    if d > 1.0:
        return None                       # transparent
    if d > 0.75:
        return ROCK                       # rim
    if 15 <= y <= 16 and 8 <= x <= 22:
        return None                       # reflection: the ground shows through
    return WATER


def main(out):
    xor, mask = bytearray(), bytearray()
    for y in reversed(range(32)):         # bottom-up rows
        row = [pixel(x, y) for x in range(32)]
        colour = transparent = 0
        for x in range(32):
            colour = colour << 1 | (row[x] == WATER)
            transparent = transparent << 1 | (row[x] is None)
        xor += struct.pack(">I", colour)
        mask += struct.pack(">I", transparent)
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 1, 0, len(xor) + len(mask), 0, 0, 2, 0)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    image = header + pal + xor + mask
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 2, 0, 1, 1, len(image), 22)
    open(out, "wb").write(icon + image)


if __name__ == "__main__":
    main(sys.argv[1])
