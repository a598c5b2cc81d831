"""Pictures, packages and runs for the window tests: status-window bitmaps with known pixels,
probe packages built by tarnpkg or by hand (for bitmaps tarnpkg refuses), and runs that take
a screenshot while the probe engine pumps messages."""
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "engines", "probe"))
import probe_package  # noqa: E402
import tarn_format as tf  # noqa: E402
from report import Report  # noqa: E402

PROBE = os.path.join(harness.WIN32_DIR, "engines", "probe.dll")

# Style bits as GetWindowLongA(GWL_STYLE) reports them.
WS_POPUP = 0x80000000
WS_VISIBLE = 0x10000000
WS_MAXIMIZE = 0x01000000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
WS_THICKFRAME = 0x00040000
WS_MINIMIZEBOX = 0x00020000
WS_MAXIMIZEBOX = 0x00010000


def band_colour(gradient, i):
    """Band i of 96 as the launcher computes it: start + delta * i / 95, truncated toward
    zero, clamped to 0..255."""
    def component(k):
        start, delta = gradient[k], gradient[k + 3]
        return max(0, min(255, start + int(delta * i / 95)))
    return tuple(component(k) for k in range(3))


def band_rows(height):
    """(first, last) client row of each band that has rows on the screen."""
    rows, top = [], -1
    for i in range(96):
        bottom = (i + 1) * height // 96
        rows.append((max(top, 0), bottom - 1))
        top = bottom
    return rows


def band_of(row, height):
    return next(i for i, (first, last) in enumerate(band_rows(height)) if first <= row <= last)


class Picture:
    """A status-window bitmap: width x height pixels of `depth` bits, pixel(x, y) giving the
    colour-table index (y from the top) or, above 8 bits, the (r, g, b) itself."""

    def __init__(self, width, height, depth, pixel, table=(), top_down=False):
        self.width, self.height, self.depth = width, height, depth
        self.pixel, self.table, self.top_down = pixel, list(table), top_down

    def colour(self, x, y):
        value = self.pixel(x, y)
        return tuple(value) if self.depth > 8 else self.table[value]

    def dib(self):
        """The bitmap entry: BITMAPINFOHEADER, colour table, pixel rows (bottom-up unless
        top_down, then biHeight is negative)."""
        stride = (self.width * self.depth + 31) // 32 * 4
        rows = bytearray()
        for r in range(self.height):
            y = r if self.top_down else self.height - 1 - r
            row = bytearray(stride)
            for x in range(self.width):
                v = self.pixel(x, y)
                if self.depth == 32:
                    row[4 * x:4 * x + 4] = bytes((v[2], v[1], v[0], 0))
                elif self.depth == 24:
                    row[3 * x:3 * x + 3] = bytes((v[2], v[1], v[0]))
                elif self.depth == 16:  # 5 bits each, red highest; v's components 0 or 255
                    word = (v[0] >> 3) << 10 | (v[1] >> 3) << 5 | v[2] >> 3
                    row[2 * x:2 * x + 2] = struct.pack("<H", word)
                elif self.depth == 8:
                    row[x] = v
                else:  # 4 bits, high nibble first
                    row[x // 2] |= v << (0 if x % 2 else 4)
            rows += row
        height = -self.height if self.top_down else self.height
        used = len(self.table) if len(self.table) != (1 << self.depth) % (1 << 16) else 0
        info = struct.pack("<IiiHHIIiiII", 40, self.width, height, 1, self.depth, 0, len(rows),
                           0, 0, used, 0)
        quads = b"".join(struct.pack("<4B", b, g, r, 0) for r, g, b in self.table)
        return info + quads + bytes(rows)

    def write_bmp(self, path):
        dib = self.dib()
        bits_at = 14 + 40 + 4 * len(self.table)
        with open(path, "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, bits_at) + dib)
        return path


def build(directory, name, script, picture=None, options=(), engine=PROBE):
    """A probe package made by tarnpkg; returns its path."""
    bmp = picture.write_bmp(os.path.join(directory, name + ".bmp")) if picture else None
    return probe_package.build(os.path.join(directory, name + ".exe"), harness.TARNPKG,
                               harness.LAUNCHER, engine, script, bmp, (), options).path


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def build_by_hand(path, bitmap, script, flags=tf.FLAG_GRADIENT | tf.FLAG_ENTRY_RECORDS,
                  text=b"MS Sans Serif\0Hand Built\0Initializing Tarn Installation Wizard...\0"):
    """A probe package written here, byte by byte, around any bitmap entry (tarnpkg refuses
    the malformed ones): entry records, the blue gradient, no size check."""
    entries = [tf.entry_record(bitmap), tf.entry_record(script.encode()),
               tf.entry_record(_read(PROBE), b"PROBE.DLL")]
    sizes = [0] * tf.ENTRY_SIZE_COUNT
    sizes[tf.SIZE_SCRIPT_UNCOMPRESSED] = len(script)
    sizes[tf.SIZE_SCRIPT_STORED], sizes[tf.SIZE_ENGINE_STORED] = len(entries[1]), len(entries[2])
    sizes[tf.SIZE_BITMAP_STORED], sizes[tf.SIZE_BITMAP_UNCOMPRESSED] = len(entries[0]), len(bitmap)
    header = tf.Header(flags=flags, gradient=(0, 0, 255, 0, 0, -255), sizes=tuple(sizes),
                       point_size=8, text=text)
    with open(path, "wb") as f:
        f.write(_read(harness.LAUNCHER) + header.pack() + b"".join(entries))
    return path


def run(wine, exe, args=(), report=None, timeout=120):
    """Runs a probe package; returns (RunResult, Report or None)."""
    report = report or os.path.splitext(exe)[0] + ".report"
    if os.path.exists(report):
        os.unlink(report)
    result = wine.run(exe, list(args) + ["report=" + wine.winpath(report)], timeout=timeout)
    return result, (Report.read(report) if os.path.exists(report) else None)


def run_and_shoot(wine, exe, png, ready, args=(), timeout=120):
    """Runs a probe package and takes a screenshot once the report holds the key `ready`
    (a script line the probe reaches while the windows are up, e.g. "1.pump.ftp" after a
    short first pump and before a long second one). Returns (RunResult, Report, Image)."""
    report = os.path.splitext(exe)[0] + ".report"
    if os.path.exists(report):
        os.unlink(report)
    outcome = {}
    worker = threading.Thread(target=lambda: outcome.update(
        result=wine.run(exe, list(args) + ["report=" + wine.winpath(report)], timeout=timeout)))
    worker.start()
    deadline = time.time() + timeout
    image = None
    while worker.is_alive() and time.time() < deadline:
        if os.path.exists(report):
            with open(report, "rb") as f:
                if (ready + "=").encode() in f.read():
                    image = wine.screenshot(png)
                    break
        time.sleep(0.1)
    worker.join()
    return outcome.get("result"), (Report.read(report) if os.path.exists(report) else None), image
