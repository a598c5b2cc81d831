"""Runs whose engine does not run: an engine without "TarnMain", an engine entry that fails
its CRC-32, an engine that imports a DLL which is not a system DLL while copies of that DLL
(the canary) lie beside the package and in the current directory, and a temporary directory
in which no file can be made. Each shows its message and exit code, no canary is ever loaded,
and no temporary "KRX" file outlives a run that reached the teardown."""
import glob
import os
import shutil
import struct
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

WINE = harness.Wine.session()

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "engines", "probe"))
import probe_package  # noqa: E402
import tarn_format  # noqa: E402

ENGINES = os.path.join(harness.WIN32_DIR, "engines")
CANARY = os.path.join(ENGINES, "tarnplant.dll")

LEAD = "Could not initialize installation. "
ENGINE_MISSING = LEAD + "System DLLs corrupt or missing."


class EngineFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-failures-")
        cls.addClassCleanup(shutil.rmtree, d, True)
        bitmap = os.path.join(d, "b.bmp")
        probe_package.write_bitmap(bitmap)

        def package(name, dll, script="return 0x1234\n"):
            os.makedirs(os.path.join(d, name))
            return probe_package.build(os.path.join(d, name, name + ".exe"), harness.TARNPKG,
                                       harness.LAUNCHER, os.path.join(ENGINES, dll + ".dll"),
                                       script, bitmap)

        nomain = package("nomain", "probe_nomain")
        corrupt = package("crc", "probe")
        engine = corrupt.entries[2]
        with open(corrupt.path, "r+b") as f:  # the record's stored CRC-32, one bit off
            f.seek(engine.offset + tarn_format.RECORD["crc"])
            stored = struct.unpack("<I", f.read(4))[0]
            f.seek(engine.offset + tarn_format.RECORD["crc"])
            f.write(struct.pack("<I", stored ^ 0x00010000))
        cls.planted = package("planted", "probe_planted")
        cls.cwd = os.path.join(d, "cwd")
        os.makedirs(cls.cwd)
        for place in (os.path.dirname(cls.planted.path), cls.cwd):
            shutil.copy(CANARY, place)
        cls.marker = os.path.join(d, "canary-loaded.txt")
        canary_env = {"TARN_CANARY_MARKER": WINE.winpath(cls.marker)}

        def run(wine, name, package, cwd=None, env=None):
            report = os.path.join(d, name + ".txt")
            return name, probe_package.run(wine, package.path, ["report=" + wine.winpath(report)],
                                           report, cwd=cwd, env=env)

        def krx_files():
            return sorted(os.path.basename(p) for p in glob.glob(os.path.join(temp, "KRX*")))

        # All runs in one prefix of their own, one stage after the other, so that every KRX
        # file in its temporary directory is known to come from one stage.
        cls.runs, cls.left_over = {}, {}
        with WINE.disposable() as wine:
            temp = wine.temp_dir()
            with ThreadPoolExecutor(2) as pool:
                jobs = [pool.submit(run, wine, "nomain", nomain),
                        pool.submit(run, wine, "crc", corrupt)]
                cls.runs.update(job.result() for job in jobs)
            cls.left_over["nomain, crc"] = krx_files()

            cls.runs.update([run(wine, "planted", cls.planted, cls.cwd, canary_env)])
            cls.left_over["planted"] = krx_files()

            # The control: with the canary where the system's DLLs are, the planted engine loads
            # and the canary leaves its marker; so a missing marker above means that no copy
            # was loaded, not that the canary cannot show it.
            windows = os.path.join(wine.prefix, "drive_c", "windows")
            system = os.path.join(windows, "syswow64")  # 32-bit system DLLs in a 64-bit prefix
            shutil.copy(CANARY, system if os.path.isdir(system) else os.path.join(windows, "system32"))
            cls.control_marker = os.path.join(d, "control-loaded.txt")
            cls.runs.update([run(wine, "control", cls.planted, cls.cwd, {
                "TARN_CANARY_MARKER": wine.winpath(cls.control_marker)})])
            cls.left_over["control"] = krx_files()

            # Last, no temporary file can be made: the temporary directory is a file.
            shutil.rmtree(temp)
            with open(temp, "w") as f:
                f.write("not a directory")
            cls.runs.update([run(wine, "notemp", package("notemp", "probe"))])

    def test_failures_report_and_exit(self):
        cases = [  # run, message box text (start), exit code
            ("nomain", ENGINE_MISSING, 1),
            ("crc", LEAD + "(CRC)", 1),
            ("planted", ENGINE_MISSING, 1),
            # Failure D: the (empty) path, then the system's reason; the run ends at once.
            ("notemp", LEAD + " ", 1),
        ]
        for name, message, code in cases:
            with self.subTest(name):
                result, report = self.runs[name]
                self.assertEqual(result.returncode, code)
                self.assertEqual(len(result.boxes), 1, result.boxes)
                self.assertEqual(result.boxes[0]["caption"], "Install")
                self.assertTrue(result.boxes[0]["text"].startswith(message), result.boxes[0])
                self.assertIsNone(report, "the engine ran")

    def test_no_temporary_file_outlives_the_teardown(self):
        self.assertEqual(self.left_over["nomain, crc"], [])
        # Wine keeps the image of a DLL whose imports cannot be found mapped until the process
        # ends, and a mapped file cannot be deleted: the planted engine's file is the one that
        # may stay. Windows unmaps it when the load fails.
        self.assertLessEqual(len(self.left_over["planted"]), 1)
        self.assertEqual(self.left_over["control"], self.left_over["planted"])

    def test_planted_dll_is_never_loaded(self):
        self.assertFalse(os.path.exists(self.marker), open(self.marker).read()
                         if os.path.exists(self.marker) else "")
        result, control = self.runs["control"]
        self.assertEqual((result.returncode, result.boxes), (0x1234, []))
        self.assertEqual(control["plant"], 0x706C616E)
        with open(self.control_marker) as f:
            self.assertIn("system32", f.read().lower())


if __name__ == "__main__":
    unittest.main()
