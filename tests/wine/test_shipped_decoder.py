"""The decoder that ships, checked where it runs: bench_inflate.exe links the very decoder, CRC
and working-memory objects of launcher.exe (i686, the launcher's flags) and, in its check mode,
decodes each reference stream twice on Wine: through the CRC window by window, as the
extractor does, and one-shot into a buffer. Outputs and CRCs must equal what the host's zlib
says; damaged streams must fail, the same way both times.

The reference streams: the differential fuzzer's seeds (zlib levels 0-9 with the fixed and
RLE strategies, libdeflate levels 1, 6, 12), libdeflate at every level, zlib around the window's
size and its flush points, and every prefix of a short stream of each block type."""
import os
import shutil
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "fuzz"))
import make_inflate_seeds as seeds  # noqa: E402

WINE = harness.Wine.session()
BENCH = os.path.join(harness.WIN32_DIR, "bench", "bench_inflate.exe")
SEEDS = os.path.join(harness.SOURCE_DIR, "fuzz", "corpus", "fuzz_inflate_diff")
WINDOW = 32768


def text(n, seed):
    """Text-like bytes with long-range repeats, from a seed."""
    words = [b"install", b"the ", b"package", b" files", b"\n", b"setup", b"window",
             b"entry ", b"0123", b"struct ", b"{ return x; }\n"]
    out = bytearray()
    while len(out) < n:
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(seed >> 16) % len(words)]
    return bytes(out[:n])


def noise(n, seed):
    out = bytearray(n)
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (seed >> 16) & 0xFF
    return bytes(out)


def zlib_raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    return seeds.zlib_raw(data, level, strategy)


def inflate(stream):
    """zlib's output for a whole raw stream, or None when zlib does not accept all of it."""
    d = zlib.decompressobj(-15)
    try:
        out = d.decompress(stream)
    except zlib.error:
        return None
    return out if d.eof and not d.unused_data else None


class ShippedDecoder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarn-shipped-decoder-")
        self.lines = []

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def add(self, name, stream, expected):
        """A case: `expected` is the output, or None for a stream that must fail."""
        with open(os.path.join(self.dir, name + ".deflate"), "wb") as f:
            f.write(stream)
        if expected is None:
            self.lines.append(f"{name}.deflate - -")
            return
        with open(os.path.join(self.dir, name + ".out"), "wb") as f:
            f.write(expected)
        self.lines.append(f"{name}.deflate {name}.out {zlib.crc32(expected):08x}")

    def check(self):
        """Runs the check mode over the cases added; fails with its report."""
        listing = os.path.join(self.dir, "cases.txt")
        with open(listing, "w") as f:
            f.write("\n".join(self.lines) + "\n")
        result = WINE.run(BENCH, ["check", WINE.winpath(listing)], timeout=900)
        report = result.stdout.replace("\r", "")
        self.assertFalse(result.timed_out, report)
        self.assertIn(f"{len(self.lines)} cases, 0 failed", report)
        self.assertEqual(result.returncode, 0, report)

    def test_reference_streams(self):
        for path in sorted(os.listdir(SEEDS)):
            with open(os.path.join(SEEDS, path), "rb") as f:
                stream = f.read()[1:]  # the seed's first byte sets the fuzzer's refill size
            expected = inflate(stream)
            self.assertIsNotNone(expected, path)
            self.add("seed-" + path, stream, expected)

        sample = text(150000, 3) + noise(20000, 9) + bytes(40000) + text(90000, 5)
        libdeflate = seeds.libdeflate()
        for level in range(1, 13 if libdeflate else 1):
            self.add(f"libdeflate-{level}", libdeflate(sample, level), sample)

        # Outputs that end just before, at and after a full window, and at two; a run of
        # zeros that crosses the flush as one match; stored, fixed and Huffman-only blocks.
        for size in (WINDOW - 1, WINDOW, WINDOW + 1, 2 * WINDOW, 2 * WINDOW + 258, 5 * WINDOW + 3):
            data = text(size, size)
            self.add(f"text-{size}", zlib_raw(data, 9), data)
            self.add(f"stored-{size}", zlib_raw(noise(size, 1), 0), noise(size, 1))
            zeros = bytes(size)
            self.add(f"zeros-fixed-{size}", zlib_raw(zeros, 9, zlib.Z_FIXED), zeros)
            self.add(f"huffman-{size}", zlib_raw(data, 9, zlib.Z_HUFFMAN_ONLY), data)
        self.check()

    def test_damaged_streams_fail(self):
        short = text(600, 11)
        for kind, stream in (("stored", zlib_raw(short, 0)),
                             ("fixed", zlib_raw(short, 9, zlib.Z_FIXED)),
                             ("dynamic", zlib_raw(short, 9))):
            self.add(f"{kind}-whole", stream, short)
            for n in range(len(stream)):
                self.add(f"{kind}-cut-{n}", stream[:n], None)
        self.add("block-type-3", b"\x07\x00", None)
        self.add("stored-length-mismatch", b"\x01\x05\x00\x00\x00hello", None)
        # A fixed block: literal "a", then length 3 at distance code 30, which does not exist.
        self.add("distance-code-30", bytes.fromhex("4b043e00"), None)
        self.check()


if __name__ == "__main__":
    unittest.main()
