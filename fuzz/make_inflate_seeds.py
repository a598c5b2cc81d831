#!/usr/bin/env python3
"""Writes the seed corpus of the decoder's differential fuzz targets: a few small valid raw
DEFLATE streams from zlib (levels 0, 1, 6, 9; default, fixed-code and run-length strategies)
and from libdeflate (levels 1, 6, 12, when libdeflate.so.0 is there), each behind the control
byte that chooses the refill piece size. Deterministic; run it again after changing it.

Usage: make_inflate_seeds.py OUTDIR [OUTDIR...]
"""
import ctypes
import ctypes.util
import os
import sys
import zlib


def samples():
    text = b"".join(b"entry %04d: install the package files into the target directory\n" % i
                    for i in range(60))
    state = 12345
    noise = bytearray()
    for _ in range(600):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        noise.append((state >> 16) & 0xFF)
    return {
        "text": text,
        "noise": bytes(noise),
        "zeros": bytes(1500),
        "mixed": text[:800] + bytes(noise[:200]) + text[:400],
        "short": b"abcabcabcabcabc",
    }


def zlib_raw(data, level, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def libdeflate():
    try:
        lib = ctypes.CDLL("libdeflate.so.0")
    except OSError:
        return None
    lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
    lib.libdeflate_deflate_compress.restype = ctypes.c_size_t
    lib.libdeflate_deflate_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                ctypes.c_char_p, ctypes.c_size_t]
    lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]

    def compress(data, level):
        c = lib.libdeflate_alloc_compressor(level)
        out = ctypes.create_string_buffer(len(data) * 2 + 128)
        n = lib.libdeflate_deflate_compress(c, data, len(data), out, len(out))
        lib.libdeflate_free_compressor(c)
        return out.raw[:n]
    return compress


def main():
    streams = {}
    strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED, "rle": zlib.Z_RLE}
    for name, data in samples().items():
        for level in (0, 1, 6, 9):
            for sname, strategy in strategies.items():
                if level == 0 and sname != "default":
                    continue
                if sname != "default" and name not in ("text", "zeros"):
                    continue
                streams["zlib-%s-%d-%s" % (name, level, sname)] = zlib_raw(data, level, strategy)
        compress = libdeflate()
        if compress:
            for level in (1, 6, 12):
                streams["libdeflate-%s-%d" % (name, level)] = compress(data, level)
    for out in sys.argv[1:]:
        os.makedirs(out, exist_ok=True)
        for i, (name, stream) in enumerate(sorted(streams.items())):
            # Alternate whole refills and small pieces (1..64 bytes).
            control = 0x80 if i % 2 else (i * 7) % 64
            with open(os.path.join(out, name), "wb") as f:
                f.write(bytes([control]) + stream)


if __name__ == "__main__":
    main()
