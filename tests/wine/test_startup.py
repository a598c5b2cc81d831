"""Start-up of the real launcher on Wine, up to the engine: the relaunch marker (path, offset,
refusals), the failures before the engine and how each ends (message box text and owner,
exit code; under /S no box at all), and that a corrupt launcher entry is reported only after the engine entry was
written out, which is then deleted and never loaded. Packages are built here byte by byte
(raw entries, zlib for the DEFLATE data), so that each fault sits exactly where the test puts
it."""
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tarn_format as tf  # noqa: E402

WINE = harness.Wine.session()
LEAD = "Could not initialize installation. "
CRC_BOX = LEAD + "(CRC)"
ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE = 2, 3, 206
PACKAGE_PATH_MAX = 319  # characters of a package path; the 320th byte is its terminator
DISPLAY_TEXT = b"MS Sans Serif\0Tarn Start-up Test\0Initializing Tarn Installation Wizard...\0"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def launcher_bytes():
    return read(harness.LAUNCHER)


def header(sizes=None, flags=tf.FLAG_GRADIENT, text=DISPLAY_TEXT):
    """An overlay header with a dark blue background, 8-point text and the given sizes
    ({EntrySizes index: value})."""
    table = [0] * tf.ENTRY_SIZE_COUNT
    for index, value in (sizes or {}).items():
        table[index] = value
    return tf.Header(flags=flags, gradient=(0, 0, 128, 0, 0, 0), sizes=tuple(table),
                     point_size=8, text=text).pack()


def raw_entry(data, crc_delta=0):
    """A raw entry: DEFLATE stream, then the CRC-32 of the data (off by crc_delta)."""
    return tf.raw_entry(data, crc=(zlib.crc32(data) + crc_delta) & 0xFFFFFFFF)


def bitmap():
    """A 16 x 8 DIB with 4 bits per pixel: info header, 16 colours, rows."""
    info = struct.pack("<IiiHHIIiiII", 40, 16, 8, 1, 4, 0, 64, 0, 0, 16, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in
                       [(i * 17, 255 - i * 17, (i * 40) & 255) for i in range(16)])
    return info + colours + bytes(range(64))


def package(bitmap_crc_delta=0, package_size_delta=None):
    """launcher.exe with a full overlay: bitmap, script and engine (the probe engine when it
    is built, so that a load would be real). package_size_delta sets the recorded package
    size to the real size plus that many bytes."""
    bmp, script = bitmap(), b"start-up test script\n" * 3
    engine_path = os.path.join(harness.WIN32_DIR, "engines", "probe.dll")
    engine = read(engine_path) if os.path.exists(engine_path) else b"MZ" * 500
    entries = [raw_entry(bmp, bitmap_crc_delta), raw_entry(script), raw_entry(engine)]
    sizes = {tf.SIZE_BITMAP_UNCOMPRESSED: len(bmp), tf.SIZE_BITMAP_STORED: len(entries[0]),
             tf.SIZE_SCRIPT_UNCOMPRESSED: len(script), tf.SIZE_SCRIPT_STORED: len(entries[1]),
             tf.SIZE_ENGINE_STORED: len(entries[2])}
    body = b"".join(entries)
    image = launcher_bytes()
    if package_size_delta is not None:
        sizes[tf.SIZE_PACKAGE_FILE] = (len(image) + len(header(sizes)) + len(body) +
                                       package_size_delta)
    return image + header(sizes) + body


def krx_files(wine):
    return sorted(n for n in os.listdir(wine.temp_dir())
                  if n.upper().startswith("KRX") and n.upper().endswith(".TMP"))


class StartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarn-startup-", dir=harness.WINE_DIR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_all(self, runs):
        """Runs (exe, args) pairs side by side; returns their (result, box) pairs."""
        with ThreadPoolExecutor(len(runs)) as pool:
            return list(pool.map(lambda run: WINE.run_with_box(*run, timeout=90), runs))

    def assertBox(self, outcome, text, exit_code, owner=None):
        result, box = outcome
        self.assertFalse(result.timed_out, result)
        self.assertEqual(len(result.boxes), 1, result)
        self.assertEqual(box["caption"], "Install")
        self.assertEqual(box["text"], text)
        self.assertEqual(box["owner"], owner)
        self.assertEqual(result.returncode, exit_code)

    def test_relaunch_marker_names_the_package(self):
        missing_dir = "C:\\nothere\\pkg.exe"
        missing_file = WINE.winpath(os.path.join(self.dir, "none.exe"))
        too_long = "C:\\" + "\\".join(["d" * 60] * 7) + "\\pkg.exe"
        self.assertGreater(len(too_long), PACKAGE_PATH_MAX)
        # The number moves the overlay: the first 1000 bytes hold a complete header (which
        # fails later, in some other way); behind them a header cut short fails with "(CRC)".
        padding = header().ljust(1000, b"\0")
        moved = self.write("moved.exe", launcher_bytes() + padding + header()[:40])
        own = self.write("launcher.exe", launcher_bytes())
        outcomes = self.run_all([
            (harness.LAUNCHER, ["\x7f0", missing_dir]),
            (harness.LAUNCHER, ["\x7f0", missing_file]),
            (harness.LAUNCHER, ["\x7f0", too_long]),
            (moved, ["abc\x7f1000", WINE.winpath(moved)]),
            (moved, []),
            # Digits and no path: the launcher keeps its own file, 7 bytes past its image.
            (own, ["\x7f7"]),
        ])
        self.assertBox(outcomes[0], LEAD + missing_dir + " " +
                       WINE.system_text(ERROR_PATH_NOT_FOUND), 1)
        self.assertBox(outcomes[1], LEAD + missing_file + " " +
                       WINE.system_text(ERROR_FILE_NOT_FOUND), 1)
        self.assertBox(outcomes[2], LEAD + too_long[:PACKAGE_PATH_MAX] + " " +
                       WINE.system_text(ERROR_FILENAME_EXCED_RANGE), 1)
        self.assertBox(outcomes[3], CRC_BOX, 1)
        result, box = outcomes[4]
        self.assertFalse(result.timed_out, result)
        self.assertNotEqual(box and box["text"], CRC_BOX, result)
        self.assertBox(outcomes[5], CRC_BOX, 1)

    def test_header_cut_short_is_a_crc_failure(self):
        full = header()
        # Inside each group of fields and the text.
        cuts = [0, 1, tf.HEADER["gradient"], tf.HEADER["sizes"], tf.HEADER["charset"] - 1,
                tf.HEADER["text_length"], tf.HEADER_FIXED_SIZE + 10]
        runs = [(self.write(f"cut{cut}.exe", launcher_bytes() + full[:cut]), []) for cut in cuts]
        for cut, outcome in zip(cuts, self.run_all(runs)):
            with self.subTest(cut=cut):
                self.assertBox(outcome, CRC_BOX, 1)

    def test_package_shorter_than_recorded_fails_its_size_check(self):
        # The windows exist by then: the box belongs to the background window. The run ends at
        # once with exit code 1, before the engine entry is written anywhere.
        with WINE.disposable() as wine:
            short = self.write("short.exe", package(package_size_delta=1))
            result, box = wine.run_with_box(short, timeout=90)
            self.assertBox((result, box), CRC_BOX, 1, owner="KORVInstall")
            self.assertEqual(krx_files(wine), [])

    def test_silent_failures_show_no_box_and_end_with_exit_code_1(self):
        # Under /S nobody may be there to press OK: each failure ends the run by itself, and
        # its exit code says it failed (a run that waited for a box would time out here).
        runs = [
            ("missing package", harness.LAUNCHER, ["/S", "\x7f0", "C:\\nothere\\pkg.exe"]),
            ("path too long", harness.LAUNCHER,
             ["/S", "\x7f0", "C:\\" + "\\".join(["d" * 60] * 7) + "\\pkg.exe"]),
            ("header cut short", self.write("silent-cut.exe", launcher_bytes() + header()[:40]),
             ["/S"]),
            ("truncated package", self.write("silent-short.exe", package(package_size_delta=1)),
             ["/S"]),
            ("corrupt bitmap", self.write("silent-corrupt.exe", package(bitmap_crc_delta=1)),
             ["/S"]),
        ]
        outcomes = self.run_all([(exe, args) for _, exe, args in runs])
        for (name, _, _), (result, box) in zip(runs, outcomes):
            with self.subTest(name):
                self.assertFalse(result.timed_out, result)
                self.assertEqual(result.boxes, [], result)
                self.assertEqual(result.returncode, 1, result)

    def test_corrupt_bitmap_reported_after_the_engine_entry_and_never_loaded(self):
        corrupt = self.write("corrupt.exe", package(bitmap_crc_delta=1))
        with WINE.disposable() as wine:
            calls = wine.relay(corrupt, timeout=120)
            leftovers = krx_files(wine)
        self.assertBox((calls.result, calls.box), CRC_BOX, 1, owner="KORVInstall")
        names = [call.split("(", 1)[0].split(".", 1)[-1] for call in calls]
        self.assertIn("MessageBoxA", names, calls)
        box_at = names.index("MessageBoxA")
        # The engine entry was extracted into a fresh KRX file before the box ...
        self.assertIn("GetTempFileNameA", names[:box_at], calls)
        self.assertIn("_lcreat", names[:box_at], calls)
        # ... never loaded, and deleted in the teardown.
        self.assertFalse([n for n in names if n.startswith("LoadLibrary")], calls)
        self.assertIn("OpenFileA" if "OpenFileA" in names else "OpenFile", names[box_at:], calls)
        self.assertEqual(leftovers, [])


if __name__ == "__main__":
    unittest.main()
