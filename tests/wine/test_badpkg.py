"""Damaged packages on the real launcher: a spread of every kind of the bad-package suite
(truncations, extreme header and entry-record fields, trailing bytes, bit flips), run in
parallel in one prefix of their own. The host runs each case through the launcher's own road
first and says how the run must end; on Wine it must end exactly so, within the time limit:
a sound package runs the probe (its report is written, exit code 0), a damaged one shows its
message box and exits with the documented code. Nothing crashes or hangs, and no "KRX"
temporary file is left behind."""
import collections
import glob
import os
import shutil
import sys
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tests", "badpkg"))
import cases  # noqa: E402
import run_suite  # noqa: E402

WINE = harness.Wine.session()
ENGINE = os.path.join(harness.WIN32_DIR, "engines", "probe.dll")
RUNNER = os.path.join(harness.HOST_DIR, "tests", "badpkg", "badpkg_host")
PER_KIND = {"truncate-header": 30, "truncate-entry": 40, "truncate-random": 20,
            "header-field": 70, "record-field": 30, "trailing": 4, "bitflip": 30}
PARALLEL = 6
CASE_TIMEOUT = 90  # seconds; 32-bit Wine may run emulated, at a few seconds per start

LEAD = "Could not initialize installation. "
# How each outcome that the host predicts shows on Windows: (exit code, box text or None,
# whether the box text may go on with the system's description of the last error).
EXPECTED = {
    "runs": (0, None, False),
    "crc": (1, LEAD + "(CRC)", False),
    "crc-size": (1, LEAD + "(CRC)", False),
    "no-block": (1, LEAD + "(CRC)", True),
    "no-engine": (1, LEAD + "System DLLs corrupt or missing.", True),
}


class DamagedPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-badpkg-")
        good, overlay = cases.build_good_package(harness.TARNPKG, harness.LAUNCHER, ENGINE, d)
        with open(good, "rb") as f:
            cls.sample = cases.sample(f.read(), overlay, PER_KIND)
        cls.paths = []
        for i, case in enumerate(cls.sample):
            path = os.path.join(d, "case%03d.exe" % i)
            with open(path, "wb") as f:
                f.write(case.data)
            cls.paths.append(path)
        cls.predicted = run_suite.host_outcomes(RUNNER, ENGINE, overlay, cls.paths)

        def run(wine, i):
            report = os.path.join(d, "report%03d.txt" % i)
            started = time.time()
            result, box = wine.run_with_box(cls.paths[i], ["report=" + wine.winpath(report)],
                                            timeout=CASE_TIMEOUT)
            return result, box, os.path.exists(report), time.time() - started

        with WINE.disposable() as wine:
            temp = wine.temp_dir()
            with ThreadPoolExecutor(PARALLEL) as pool:
                cls.runs = list(pool.map(lambda i: run(wine, i), range(len(cls.sample))))
            cls.left_over = [os.path.basename(p) for p in glob.glob(os.path.join(temp, "KRX*"))]

    @classmethod
    def tearDownClass(cls):
        table = collections.defaultdict(collections.Counter)
        for case, path in zip(cls.sample, cls.paths):
            table[case.kind][cls.predicted[path][0]] += 1
        slowest = max(seconds for *_, seconds in cls.runs)
        print("\ncases on Wine by kind and outcome (slowest %.1f s):" % slowest, file=sys.stderr)
        for kind in cases.KINDS:
            print("  %-16s %s" % (kind, dict(table[kind])), file=sys.stderr)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_every_kind_is_sampled(self):
        kinds = collections.Counter(case.kind for case in self.sample)
        self.assertEqual(set(kinds), set(cases.KINDS))
        self.assertGreaterEqual(len(self.sample), 200)

    def test_each_run_ends_as_the_host_predicts(self):
        for case, path, (result, box, reported, seconds) in zip(self.sample, self.paths,
                                                                self.runs):
            outcome = self.predicted[path][0]
            with self.subTest(case=case.name, outcome=outcome):
                self.assertIn(outcome, EXPECTED)
                self.assertFalse(result.timed_out, "the launcher did not end")
                code, text, more = EXPECTED[outcome]
                self.assertEqual(result.returncode, code)
                shown = box["text"] if box else None
                if text and more and shown:
                    shown = shown[:len(text)]
                self.assertEqual(shown, text)
                self.assertEqual(len(result.boxes), 1 if text else 0)
                self.assertEqual(reported, outcome == "runs", "the probe's report")

    def test_no_temporary_file_is_left(self):
        self.assertEqual(self.left_over, [])


if __name__ == "__main__":
    unittest.main()
