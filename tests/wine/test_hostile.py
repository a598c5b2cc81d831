"""Hostile surroundings. Canary DLLs (their load leaves a marker) named like DLLs that an
engine or the platform might look up lie beside the package, in the current directory and in
the temporary folder; the temporary folder is missing, a file, unwritable or too long to
use; relaunch markers carry wrapping, overlong and out-of-range offsets, lack their space, or
name a directory, NUL, the bare launcher or an overlong path; the command tail is as long as
the platform allows. No run may crash or hang, load a canary, leave a "KRX" file, or write
anything outside the temporary file it made; each ends with its documented box and exit code."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tests", "badpkg"))
import cases  # noqa: E402

WINE = harness.Wine.session()
ENGINES = os.path.join(harness.WIN32_DIR, "engines")
CANARY = os.path.join(ENGINES, "tarnplant.dll")
CANARY_NAMES = ("version.dll", "uxtheme.dll", "dwmapi.dll", "cryptbase.dll", "tarnplant.dll",
                "winmm.dll", "userenv.dll", "msimg32.dll", "profapi.dll", "sspicli.dll",
                "wldp.dll", "propsys.dll", "comctl32.dll", "oleaut32.dll")
LEAD = "Could not initialize installation. "
CRC = LEAD + "(CRC)"
TIMEOUT = 90
ANY_FAILURE = "any"  # a box that starts with the lead sentence


def snapshot(*dirs):
    return {os.path.join(root, name) for d in dirs for root, _, names in os.walk(d)
            for name in names}


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-hostile-")
        cls.pkgdir, cls.cwd = os.path.join(d, "downloads"), os.path.join(d, "cwd")
        os.makedirs(cls.cwd)
        good, _ = cases.build_good_package(harness.TARNPKG, harness.LAUNCHER,
                                           os.path.join(ENGINES, "probe.dll"), cls.pkgdir)
        planted, _ = cases.build_good_package(harness.TARNPKG, harness.LAUNCHER,
                                              os.path.join(ENGINES, "probe_planted.dll"),
                                              os.path.join(d, "planted"))
        cls.planted = os.path.join(cls.pkgdir, "planted.exe")
        shutil.move(planted, cls.planted)
        cls.good = good
        bare = os.path.join(cls.pkgdir, "bare.exe")
        shutil.copy(harness.LAUNCHER, bare)
        cls.marker = os.path.join(d, "canary-loaded.txt")
        cls.runs, cls.expect = {}, {}

        with WINE.disposable() as wine:
            w = wine.winpath
            cls.temp = temp = wine.temp_dir()
            for place in (cls.pkgdir, cls.cwd, temp):
                for name in CANARY_NAMES:
                    shutil.copy(CANARY, os.path.join(place, name))
            env = {"TARN_CANARY_MARKER": w(cls.marker)}
            before = snapshot(cls.pkgdir, cls.cwd, temp)

            def report(name):
                return os.path.join(d, name.replace(" ", "_").replace(",", "") + ".txt")

            # The tail's words as separate arguments, none with a space: the harness then
            # quotes nothing, and the marker's path runs to the end of the line as given.
            def tail(name, marker=""):
                words = ("report=" + w(report(name)) + marker).split(" ")
                return words

            long_missing = w(os.path.join(d, "m" * 150, "x" * 90 + ".exe"))
            plan = {  # name: (exe, args, (exit code, box text or None or ANY_FAILURE))
                "canaries around": (good, tail("canaries around"), (0, None)),
                "control: console program": (os.path.join(harness.TOOLS_DIR, "marker.exe"),
                                             [w(os.path.join(d, "control.txt"))], (0, None)),
                "marker -1": (good, tail("marker -1", "\x7f-1 " + w(good)), (1, ANY_FAILURE)),
                "marker 4294967296": (good, tail("marker 4294967296",
                                                 "\x7f4294967296 " + w(good)), (0, None)),
                "marker twenty digits": (good, tail("marker twenty digits",
                                                    "\x7f" + "9" * 20 + " " + w(good)),
                                         (1, ANY_FAILURE)),
                "marker past the end": (good, tail("marker past the end",
                                                   "\x7f1000000 " + w(good)), (1, CRC)),
                "marker without space or path": (good, tail("marker without space or path",
                                                            "\x7f0"), (0, None)),
                "marker without space": (good, tail("marker without space", "\x7f0" + w(good)),
                                         (1, ANY_FAILURE)),
                "marker names a directory": (good, tail("dir", "\x7f0 " + w(cls.cwd)),
                                             (1, LEAD + w(cls.cwd))),
                "marker names NUL": (good, tail("nul", "\x7f0 NUL"), (1, CRC)),
                "marker names the bare launcher": (good, tail("self", "\x7f0 " + w(bare)),
                                                   (1, CRC)),
                "bare launcher": (bare, [], (1, CRC)),
                "marker path of 400 characters": (good, tail("p400", "\x7f0 C:\\" + "p" * 397),
                                                  (1, LEAD + "C:\\" + "p" * 316)),
                "long path in the error text": (good, tail("long", "\x7f0 " + long_missing),
                                                (1, LEAD + long_missing)),
            }

            def run(name):
                exe, args, _ = plan[name]
                try:
                    return name, wine.run_with_box(exe, args, timeout=TIMEOUT, cwd=cls.cwd,
                                                   env=env)[0]
                except (RuntimeError, OSError) as e:  # the process could not be started
                    return name, e

            with ThreadPoolExecutor(6) as pool:
                cls.runs.update(pool.map(run, plan))
            # Started by wine itself: the box reader passes the command line in hex on its own
            # command line, which holds 32,767 characters at most. A box would hang the run.
            name = "command tail of 32,000 bytes"
            plan[name] = (good, None, (0, None))
            cls.runs[name] = wine.run(good, ["A" * 32000] + tail(name), timeout=TIMEOUT,
                                      cwd=cls.cwd, env=env)
            cls.expect = {name: plan[name][2] for name in plan}
            cls.reports = {name: os.path.exists(report(name)) for name in plan}
            cls.planted_left = set()

            # A tail of 64 KiB: more than a Windows command line may hold (32,767 characters);
            # the platform (or the host, which hands it over in hex) refuses to start it.
            try:
                run_64k = wine.run_with_box(good, ["A" * 65536], timeout=TIMEOUT, cwd=cls.cwd,
                                            env=env)[0]
            except (RuntimeError, OSError) as e:
                run_64k = e
            cls.runs["command tail of 64 KiB"] = run_64k

            cls.written = snapshot(cls.pkgdir, cls.cwd, temp) - before
            cls.left_over = [os.path.basename(p) for p in glob.glob(os.path.join(temp, "KRX*"))]

            # The engine that imports tarnplant.dll, with a canary of that name in the folder
            # the engine lies in. Wine keeps the image of a DLL whose imports cannot be found
            # mapped until the process ends, so its file cannot be deleted (Windows unmaps it
            # when the load fails): at most this one file may stay.
            name = "planted engine"
            plan[name] = (cls.planted, tail(name), (1, ANY_FAILURE))
            cls.expect[name] = plan[name][2]
            cls.runs.update([run(name)])
            cls.reports[name] = os.path.exists(report(name))
            cls.planted_left = snapshot(temp) - before - cls.written
            before |= cls.planted_left
            cls.loaded = [p for p in snapshot(d, temp, os.path.join(wine.prefix, "drive_c"))
                          if p.endswith(".loaded")]

            # The temporary folder, one case after another (Wine takes TEMP and TMP from the
            # registry, for the whole prefix): unwritable (immutable, where the file system
            # allows it), missing, too long for the launcher's buffer (then the Windows
            # directory serves).
            windows = os.path.join(wine.prefix, "drive_c", "windows")
            windows_before = set(os.listdir(windows))
            too_long = os.path.join(d, "t" * 200, "u" * 150)
            os.makedirs(too_long)
            cls.temp_cases, cls.temp_runs = {}, {}

            def run_temp(name, folder, expected):
                if folder is not None:
                    wine.set_temp_folder(w(folder))
                rep = report("temp " + name)
                cls.temp_cases[name] = expected
                cls.temp_runs[name] = (wine.run_with_box(good, ["report=" + w(rep)],
                                                         timeout=TIMEOUT, cwd=cls.cwd,
                                                         env=env)[0], os.path.exists(rep))

            if subprocess.run(["chattr", "+i", temp], capture_output=True).returncode == 0:
                try:
                    run_temp("unwritable", None, (1, LEAD))
                finally:
                    subprocess.run(["chattr", "-i", temp])
            run_temp("missing", os.path.join(d, "nothere"), (1, LEAD))
            run_temp("too long", too_long, (0, None))
            cls.windows_left = [n for n in set(os.listdir(windows)) - windows_before
                                if n.upper().startswith("KRX")]
            cls.temp_written = snapshot(too_long, temp) - before

    @classmethod
    def tearDownClass(cls):
        lines = ["%-34s %s" % (name, cls.describe(run)) for name, run in cls.runs.items()]
        lines += ["%-34s %s" % ("TMP/TEMP " + name, cls.describe(run))
                  for name, (run, _) in cls.temp_runs.items()]
        print("\nhostile cases:\n  " + "\n  ".join(lines), file=sys.stderr)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @staticmethod
    def describe(run):
        if isinstance(run, Exception):
            return "not started: %s" % run
        box = run.boxes[0]["text"][:90] if run.boxes else "no box"
        return "exit %d, %s%s" % (run.returncode, box, ", TIMED OUT" if run.timed_out else "")

    def check_run(self, run, code, text):
        self.assertFalse(run.timed_out)
        self.assertEqual(run.returncode, code)
        if text is None:
            self.assertEqual(run.boxes, [])
            return
        self.assertEqual(len(run.boxes), 1, run.boxes)
        shown = run.boxes[0]["text"]
        self.assertLessEqual(len(shown), 511)
        self.assertTrue(shown.startswith(LEAD if text == ANY_FAILURE else text), shown)

    def test_each_case_ends_as_documented(self):
        for name, (code, text) in self.expect.items():
            with self.subTest(name):
                self.check_run(self.runs[name], code, text)
                if name != "control: console program":
                    self.assertEqual(self.reports[name], text is None, "the probe's report")

    def test_no_canary_is_loaded(self):
        self.assertFalse(os.path.exists(self.marker),
                         open(self.marker).read() if os.path.exists(self.marker) else "")
        self.assertEqual(self.loaded, [])

    def test_nothing_is_written_beside_the_package_or_left_in_the_temporary_folder(self):
        self.assertEqual(self.written, set())
        self.assertEqual(self.left_over, [])
        self.assertLessEqual(len(self.planted_left), 1, self.planted_left)

    def test_an_overlong_command_tail_never_starts_or_runs_cleanly(self):
        run = self.runs["command tail of 64 KiB"]
        if not isinstance(run, Exception):  # the platform let it through: it must run
            self.check_run(run, 0, None)

    def test_unusable_temporary_folders(self):
        for name, (code, text) in self.temp_cases.items():
            with self.subTest(name):
                run, reported = self.temp_runs[name]
                self.check_run(run, code, text)
                self.assertEqual(reported, text is None)
        self.assertEqual(self.temp_written, set())
        self.assertEqual(self.windows_left, [])


if __name__ == "__main__":
    unittest.main()
