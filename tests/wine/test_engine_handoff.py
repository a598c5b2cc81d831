"""What the engine receives: the shared state block field by field at its offsets, the five
arguments of TarnMain, the engine pointers for each set of exports, the command tail behind a
relaunch marker, and the exit code from the engine's result. Read from the probe engine's
report and the process exit code."""
import os
import shutil
import sys
import tempfile
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

WINE = harness.Wine.session()

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "engines", "probe"))
import probe_package  # noqa: E402

ENGINES = os.path.join(harness.WIN32_DIR, "engines")


def engine(name):
    return os.path.join(ENGINES, name + ".dll")


class HandOff(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarn-handoff-")
        d = cls.dir
        cls.addClassCleanup(shutil.rmtree, d, True)
        cls.dib = probe_package.write_bitmap(os.path.join(d, "b.bmp"))
        payload = os.path.join(d, "payload.bin")
        with open(payload, "wb") as f:
            f.write(bytes(range(256)) * 9 + b"tail")
        cls.payload = open(payload, "rb").read()

        def package(name, dll, script, options=(), further=(payload,)):
            return probe_package.build(os.path.join(d, name), harness.TARNPKG, harness.LAUNCHER, engine(dll),
                                       script, os.path.join(d, "b.bmp"), further, options)

        # A header with every field away from its default, so that a field read from the
        # wrong place shows.
        header_options = ["--gradient", "10,-20,300,-1,2,-32768", "--aux", "0102030405fe0708",
                          "--font-face", "Courier New", "--point-size", "11", "--charset", "2",
                          "--title", "Probe Title", "--status", "Probe status text",
                          "--gradient-on", "--count-written", "--layout", "2",
                          "--entry-size", "3=0x12345678"]
        first = probe_package.build(os.path.join(d, "probe.exe"), harness.TARNPKG, harness.LAUNCHER,
                                    engine("probe"), "", os.path.join(d, "b.bmp"), [payload])
        entry = first.entries[3]
        further_script = ("extract %d mem %d\nextract %d file out-%%s.bin\n" % (
            entry.stored, entry.uncompressed, entry.stored))
        cls.main = package("probe.exe", "probe",
                           "crc hello\nextract %d mem %d\nreturn 0x1FFFF\n"
                           % (entry.stored, entry.uncompressed), header_options)
        cls.mainonly = package("mainonly.exe", "probe_mainonly", further_script % "mainonly",
                               further=(payload, payload))
        cls.nofilewrite = package("nofilewrite.exe", "probe_nofilewrite",
                                  further_script % "nofilewrite", further=(payload, payload))
        cls.relaunched = package("relaunched.exe", "probe", "return 9\n")
        cls.padded = os.path.join(d, "padded.bin")
        with open(cls.padded, "wb") as f:
            f.write(b"\xA5" * 1000 + open(cls.relaunched.path, "rb").read())
        # An engine file far larger than one window and than the launcher's first copy block:
        # the probe with 200 KB of trailing bytes, which the system's loader ignores.
        big_engine = os.path.join(d, "big_probe.dll")
        with open(big_engine, "wb") as f:
            f.write(open(engine("probe"), "rb").read() + bytes(range(256)) * 800)
        cls.big = probe_package.build(os.path.join(d, "big.exe"), harness.TARNPKG,
                                      harness.LAUNCHER, big_engine, "return 0x77\n",
                                      os.path.join(d, "b.bmp"))
        cls.copy = os.path.join(d, "copy.exe")
        with open(cls.copy, "wb") as f:
            f.write(open(cls.relaunched.path, "rb").read())

        def run(name, exe, *args):
            report = os.path.join(d, name + ".txt")
            return name, probe_package.run(WINE, exe, list(args) + ["report=" + WINE.winpath(report)],
                                           report)

        def relaunch(name, exe, offset, target):
            report = os.path.join(d, name + ".txt")
            tail = ["/S", "report=%s\x7f%d" % (WINE.winpath(report), offset), WINE.winpath(target)]
            return name, probe_package.run(WINE, exe, tail, report)

        with ThreadPoolExecutor(6) as pool:
            jobs = [pool.submit(run, "main", cls.main.path, "/S"),
                    pool.submit(run, "mainonly", cls.mainonly.path, "/S"),
                    pool.submit(run, "nofilewrite", cls.nofilewrite.path, "/S"),
                    pool.submit(relaunch, "padded", cls.main.path, 1000, cls.padded),
                    pool.submit(relaunch, "copy", cls.main.path, 0, cls.copy),
                    pool.submit(run, "big", cls.big.path, "/S")]
            cls.runs = dict(job.result() for job in jobs)

    def report(self, name):
        result, report = self.runs[name]
        self.assertEqual(result.boxes, [], name)
        self.assertIsNotNone(report, name + ": the probe wrote no report")
        return report

    def test_block_fields_at_their_offsets(self):
        r = self.report("main")
        p = self.main
        h = p.header
        self.assertEqual(r["state.address"], r["arg.state"])
        self.assertEqual(r["HeaderFlags"], h.flags)
        self.assertEqual(h.flags & 0x00011003, 0x00011002)  # the options reached the header
        self.assertEqual([r["Gradient.%d" % i] for i in range(6)], [10, -20, 300, -1, 2, -32768])
        self.assertEqual(r["AuxData"], 0x0102030405fe0708)
        self.assertEqual([r["EntrySizes.%d" % i] for i in range(16)], list(h.sizes))
        self.assertEqual(r["EntrySizes.3"], 0x12345678)
        self.assertEqual(r["EntrySizes.13"], p.size)
        self.assertEqual((r["FontCharSet"], r["FontPointSize"]), (2, 11))
        self.assertEqual(r["DisplayTextLength"], len(h.text))
        self.assertEqual([r["DisplayText.%d" % i] for i in range(3)],
                         ["Courier New", "Probe Title", "Probe status text"])
        self.assertEqual(r["PackagePath"].lower(), WINE.winpath(p.path).lower())
        self.assertEqual(r["OverlayOffset"], p.overlay)
        self.assertEqual(r["PackageReadPos"], p.read_pos_at_entry())
        self.assertEqual(r["GradientPointer.ok"], 1)
        self.assertEqual(r["script.crc"], p.entries[1].crc)
        self.assertEqual(r["bitmap.crc"], zlib.crc32(self.dib))
        self.assertEqual(r["bitmap.crc"], p.entries[0].crc)
        for field in ("ScriptHandle", "ScriptMemory", "BitmapHandle", "BitmapMemory",
                      "OwnerWindow", "Instance", "PackageHandle",
                      "ExtractEntryProc", "CrcUpdateProc"):
            self.assertNotEqual(r[field], 0, field)
        # The launcher's exports lie inside the image whose handle Instance holds.
        self.assertGreater(r["export.MainWndProc"], r["Instance"])
        self.assertGreater(r["export.StubFileWrite"], r["Instance"])
        self.assertEqual(r["export.MainWndProc.matches"], 1)
        for field in ("OutputMemory", "SeekBias", "AbortFlag", "ExtractStatus", "StatusWindow",
                      "ShowBackground", "EnginePalette"):
            self.assertEqual(r[field], 0, field)
        self.assertEqual(r["Silent"], 1)
        # The engine entry went to its file through the write routine, counted twice because
        # header bit 16 is set; the bitmap and script went to memory and count nothing.
        self.assertEqual(r["WrittenBytes"], p.entries[2].uncompressed)
        self.assertEqual(r["FlaggedWrittenBytes"], p.entries[2].uncompressed)

    def test_arguments_and_services(self):
        r = self.report("main")
        # The option stays in the tail.
        self.assertEqual(r["arg.tail"],
                         "/S report=" + WINE.winpath(os.path.join(self.dir, "main.txt")))
        self.assertEqual(r["arg.restart"], 1)
        self.assertEqual(r["arg.command"], "")
        self.assertNotEqual(r["arg.enginebuf"], 0)
        self.assertEqual(r["1.crc.value"], zlib.crc32(b"hello"))
        entry = self.main.entries[3]
        extracted = r.line(2, "extract")
        self.assertEqual((extracted["result"], extracted["ExtractStatus"]), (0, 0))
        self.assertEqual(extracted["crcOut"], entry.crc)
        self.assertEqual(extracted["crc32"], zlib.crc32(self.payload))
        self.assertEqual(extracted["sum"], sum(self.payload))
        self.assertEqual(extracted["out"], entry.uncompressed)
        self.assertEqual(extracted["filepos"], entry.offset + entry.stored)

    def test_exit_code_is_low_16_bits_of_result(self):
        self.assertEqual(self.runs["main"][0].returncode, 65535)

    def test_large_engine_file_checked_and_loaded(self):
        # The launcher compares the whole file with what it wrote before it loads it.
        r = self.report("big")
        self.assertEqual(self.runs["big"][0].returncode, 0x77)
        self.assertEqual(r["WrittenBytes"], self.big.entries[2].uncompressed)
        self.assertGreater(self.big.entries[2].uncompressed, 4 * 32768)

    def test_engine_pointers_follow_the_exports(self):
        cases = [  # run, exports the probe variant lacks
            ("main", ()),
            ("mainonly", ("UpdateScreen", "DisplayGraphics", "DiskPrompt", "FileWrite",
                          "HandleFtp")),
            ("nofilewrite", ("FileWrite",)),
        ]
        fields = {"TarnMain": "EngineMainProc", "UpdateScreen": "UpdateScreenProc",
                  "DisplayGraphics": "DisplayGraphicsProc", "FileWrite": "FileWriteProc",
                  "HandleFtp": "HandleFtpProc"}
        for name, missing in cases:
            with self.subTest(name):
                r = self.report(name)
                for export, field in fields.items():
                    if export not in missing:
                        self.assertEqual(r[field], r["own." + export], field)
                        self.assertNotEqual(r[field], 0, field)
                    elif export == "FileWrite":
                        # Never null: the launcher's own write routine stays.
                        self.assertEqual(r[field], r["export.StubFileWrite"])
                        self.assertEqual(r["export.StubFileWrite.matches"], 1)
                    else:
                        self.assertEqual(r[field], 0, field)

    def test_extraction_without_the_engines_write_routine(self):
        for name in ("mainonly", "nofilewrite"):
            with self.subTest(name):
                r = self.report(name)
                self.assertEqual(self.runs[name][0].returncode, 0)
                for line in (1, 2):
                    self.assertEqual(r.line(line, "extract")["ExtractStatus"], 0)
                self.assertEqual(r.line(1, "extract")["crc32"], zlib.crc32(self.payload))
                self.assertEqual(r.line(2, "extract")["filewrites"], 0)
                with open(os.path.join(self.dir, "out-%s.bin" % name), "rb") as f:
                    self.assertEqual(f.read(), self.payload)

    def test_relaunch_marker_moves_package_and_cuts_tail(self):
        cases = [("padded", self.padded, 1000), ("copy", self.copy, 0)]
        for name, target, pad in cases:
            with self.subTest(name):
                r = self.report(name)
                self.assertEqual(self.runs[name][0].returncode, 9)  # the other package's script ran
                self.assertEqual(r["arg.tail"], "/S report=" +
                                 WINE.winpath(os.path.join(self.dir, name + ".txt")))
                self.assertEqual(r["PackagePath"].lower(), WINE.winpath(target).lower())
                self.assertEqual(r["OverlayOffset"], self.relaunched.overlay + pad)
                self.assertEqual(r["PackageReadPos"], self.relaunched.read_pos_at_entry() + pad)
                self.assertEqual(r["Silent"], 1)
                self.assertEqual(r["StatusWindow"], 0)


if __name__ == "__main__":
    unittest.main()
