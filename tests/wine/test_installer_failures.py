"""Installations that do not complete: a file entry whose stream or stored CRC-32 is damaged,
a package that ends inside a file's entry (the engine's disk prompt asks once; declined, the
file fails), a target that cannot be written (an existing directory that refuses new entries,
or one of its subdirectories during the files), and Close sent from outside while the status
window shows. Each ends with its exit code and, when not silent and not closed, one message that
names the file or directory and the reason; afterwards nothing that the run wrote is left,
neither in the target nor as a temporary file, and every file it replaced is back as it was."""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402

WINE = harness.Wine.session()
CLOSER = os.path.join(harness.TOOLS_DIR, "closer.exe")
TITLE = "Tarn Failures"
CLOSE_TITLE = "Tarn Close Test"

FILES = {
    "a first.txt": b"first\r\n",
    "b data.bin": b"".join(b"line %06d of the data file\n" % i for i in range(12000)),
    "sub dir/c.txt": b"third\r\n",
    "zz/late.txt": b"last\r\n",
}
DIRS = ["e/f"]


def immutable(path, on):
    """chattr +i: not even root (which Wine runs as here) can add entries to the directory."""
    return subprocess.run(["chattr", "+i" if on else "-i", path],
                          stderr=subprocess.DEVNULL).returncode == 0


class Failures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-installer-failures-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        ip.write_tree(os.path.join(d, "tree"), FILES, DIRS)
        package = ip.build(harness.TARNPKG, os.path.join(d, "tree"), os.path.join(d, "setup.exe"),
                           "--title", TITLE)
        packages = {where: ip.damaged(package, "b data.bin", where,
                                      os.path.join(d, where + ".exe"))
                    for where in ("stream", "crc")}
        packages["cut"] = os.path.join(d, "cut.exe")
        ip.cut(package, packages["cut"], "b data.bin")
        packages["good"] = package
        ip.write_tree(os.path.join(d, "close"), {"a-first.txt": b"first\r\n",
                                                 "b-big.bin": os.urandom(24 << 20),
                                                 "c-last.txt": b"last\r\n"})
        close = ip.build(harness.TARNPKG, os.path.join(d, "close"), os.path.join(d, "close.exe"),
                         "--title", CLOSE_TITLE)

        base = "fail-" + uuid.uuid4().hex[:8]
        # case: (package, extra words, target existing beforehand, its subdirectory made read-only)
        cases = {
            "stream": (packages["stream"], [], None),
            "crc": (packages["crc"], [], None),
            "stream silent": (packages["stream"], ["/S"], None),
            "cut": (packages["cut"], [], None),
            "cut silent": (packages["cut"], ["/S"], None),
            "read-only target": (package, [], "."),
            "read-only subdirectory": (package, [], "zz"),
        }
        # A target that holds the user's files, one of them carried by the package and one
        # named like the engine's backup of it: the damaged entry comes after the replacement.
        cases["replaced"] = (packages["stream"], [], None)
        cls.users = {"a first.txt": b"the user's own first file\r\n",
                     "a first.txt.tarn-old-00": b"the user's, not a backup\r\n",
                     "b.txt": b"the user's other file\r\n"}
        cls.results, cls.left, cls.windows, cls.paths = {}, {}, {}, {}
        with WINE.disposable() as wine:
            drive = os.path.join(wine.prefix, "drive_c")
            locked = []
            for name, (_, _, readonly) in cases.items():
                target = os.path.join(drive, base, name, "target")
                if name == "crc":  # only the target is made (its parent exists), and undone
                    os.makedirs(os.path.dirname(target))
                if name == "replaced":
                    ip.write_tree(target, cls.users)
                if readonly:
                    os.makedirs(os.path.join(target, readonly))
                    if not immutable(os.path.join(target, readonly), True):
                        raise unittest.SkipTest("chattr +i does not work on this file system")
                    locked.append(os.path.join(target, readonly))
            try:
                def install(name):
                    pkg, words, _ = cases[name]
                    cls.windows[name] = "C:\\%s\\%s\\target" % (base, name)
                    cls.paths[name] = wine.winpath(pkg)
                    line = ip.command_line(wine, pkg, *words, "/D=" + cls.windows[name])
                    return name, wine.run_with_box(pkg, timeout=300, cmdline=line)[0]

                def close_from_outside():
                    target = "C:\\%s\\close\\target" % base
                    cls.windows["close"] = target
                    return wine.run(CLOSER, [CLOSE_TITLE, target + "\\b-big.bin", "240000"],
                                    timeout=300)

                with ThreadPoolExecutor(len(cases) + 2) as pool:
                    closer = pool.submit(close_from_outside)
                    closed = pool.submit(lambda: wine.run_with_box(close, timeout=300, cmdline=(
                        ip.command_line(wine, close, "/D=C:\\%s\\close\\target" % base)))[0])
                    cls.results.update(pool.map(install, cases))
                    cls.results["close"] = closed.result()
                    cls.closer = closer.result()
            finally:
                for path in locked:
                    immutable(path, False)
            for name in list(cases) + ["close"]:
                cls.left[name] = ip.digest(os.path.join(drive, base, name))
            cls.temporary = [os.path.basename(p) for p in glob.glob(
                os.path.join(wine.temp_dir(), "KRX*"))]

    def expect_failure(self, name, message, path, code, boxes=1):
        result = self.results[name]
        self.assertEqual(result.returncode, code, result)
        self.assertEqual(len(result.boxes), boxes, result.boxes)
        box = result.boxes[-1]
        self.assertEqual(box["caption"], TITLE)
        self.assertTrue(box["text"].startswith(message + "\r\n" + path + "\r\n"), box["text"])
        self.assertTrue(box["text"].endswith("Nothing was installed."), box["text"])
        return box["text"]

    def test_damaged_entry_is_named_and_undone(self):
        for name in ("stream", "crc"):
            with self.subTest(name):
                self.expect_failure(name, "The package's data for this file is damaged (CRC):",
                                    self.windows[name] + "\\b data.bin", ip.DAMAGED)
                # The target was made by the run: it goes, with "a first.txt" before it.
                self.assertEqual(self.left[name], {})

    def test_replaced_files_are_given_back(self):
        self.expect_failure("replaced", "The package's data for this file is damaged (CRC):",
                            self.windows["replaced"] + "\\b data.bin", ip.DAMAGED)
        self.assertEqual(self.left["replaced"], {"target": "dir", **{
            "target/" + path: hashlib.sha256(data).hexdigest()
            for path, data in self.users.items()}})

    def test_package_that_ends_inside_an_entry(self):
        # One question (boxreader answers it with OK, which is not Retry), then the file fails.
        self.expect_failure("cut", "The package's data for this file is damaged (CRC):",
                            self.windows["cut"] + "\\b data.bin", ip.DAMAGED, boxes=2)
        self.assertEqual(self.results["cut"].boxes[0]["text"],
                         "The installation package cannot be read:\r\n" + self.paths["cut"])
        self.assertEqual(self.left["cut"], {})

    def test_silent_failure_shows_nothing(self):
        for name in ("stream silent", "cut silent"):
            with self.subTest(name):
                result = self.results[name]
                self.assertEqual((result.returncode, result.boxes), (ip.DAMAGED, []))
                self.assertEqual(self.left[name], {})

    def test_read_only_target(self):
        text = self.expect_failure("read-only target", "Could not create the directory",
                                   self.windows["read-only target"] + "\\e", ip.REFUSED)
        self.assertGreater(len(text.split("\r\n")[2]), 0, "no reason given")  # the system's
        self.assertEqual(self.left["read-only target"], {"target": "dir"})

    def test_read_only_subdirectory_undoes_earlier_files(self):
        self.expect_failure("read-only subdirectory", "Could not create the file",
                            self.windows["read-only subdirectory"] + "\\zz\\late.txt",
                            ip.REFUSED)
        # Everything before zz\late.txt was written, then removed; the directories that
        # existed before stay.
        self.assertEqual(self.left["read-only subdirectory"], {"target": "dir", "target/zz": "dir"})

    def test_close_stops_and_removes_everything(self):
        self.assertEqual(self.closer.returncode, 0, "the closer found no window or file")
        result = self.results["close"]
        self.assertEqual((result.returncode, result.boxes), (ip.ABORTED, []), result)
        self.assertEqual(self.left["close"], {})

    def test_no_temporary_file_stays(self):
        self.assertEqual(self.temporary, [])


if __name__ == "__main__":
    unittest.main()
