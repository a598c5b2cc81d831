"""The installer engine end to end: folders packed by `tarnpkg build --installer` and installed
by the real launcher and engine. The install benchmark's payload (788 files, about 31 MB) with
empty files, nested empty directories and names with spaces comes back byte for byte, silently
and with the status window; "/D=" takes a target with spaces, unquoted, last on the line."""
import os
import shutil
import sys
import tempfile
import unittest
import uuid
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402

WINE = harness.Wine.session()
MAKE_PAYLOAD = os.path.join(harness.SOURCE_DIR, "bench", "install", "make-payload.sh")

EXTRAS = {
    "extras/empty file.txt": b"",
    "extras/zero/also empty": b"",
    "name with spaces/file with spaces.txt": b"spaced out\r\n",
}
EXTRA_DIRS = ["extras/nested/empty/dirs", "Empty Top Level"]


class RoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarn-installer-")
        payload = os.path.join(cls.dir, "payload")
        harness.subprocess.run(["bash", MAKE_PAYLOAD, payload], check=True, timeout=600,
                               stdout=harness.subprocess.DEVNULL)
        ip.write_tree(payload, EXTRAS, EXTRA_DIRS)
        cls.expected = ip.digest(payload)
        package = ip.build(harness.TARNPKG, payload, os.path.join(cls.dir, "setup.exe"),
                           "--title", "Tarn Round Trip")

        base = "tarn-installer-" + uuid.uuid4().hex[:8]
        cls.root = os.path.join(WINE.prefix, "drive_c", base)
        cls.targets = {"silent": "Silent Target", "visible": "Visible Target"}

        def install(mode):
            words = ["/S"] if mode == "silent" else []
            words.append("/D=C:\\%s\\%s" % (base, cls.targets[mode]))
            result, _ = WINE.run_with_box(package, timeout=600,
                                          cmdline=ip.command_line(WINE, package, *words))
            return mode, result

        with ThreadPoolExecutor(2) as pool:
            cls.runs = dict(pool.map(install, ["silent", "visible"]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_payload_comes_back_byte_for_byte(self):
        self.assertGreaterEqual(len(self.expected), 788 + len(EXTRAS))
        for mode, result in self.runs.items():
            with self.subTest(mode):
                self.assertFalse(result.timed_out, result)
                self.assertEqual(result.boxes, [])
                self.assertEqual(result.returncode, ip.INSTALLED, result)
                installed = ip.installed(os.path.join(self.root, self.targets[mode]))
                self.assertEqual(sorted(set(installed) ^ set(self.expected)), [])
                self.assertEqual(installed, self.expected)


class OverEarlierInstallation(unittest.TestCase):
    """A target that already holds files: those in the package are replaced whole (a longer old
    file keeps no tail), the others stay, and no copy of a replaced file is left."""

    def test_files_are_replaced_and_others_stay(self):
        d = tempfile.mkdtemp(prefix="tarn-installer-over-")
        self.addCleanup(shutil.rmtree, d, True)
        files = {"keep/new.txt": b"new\r\n", "short.txt": b"short"}
        ip.write_tree(os.path.join(d, "tree"), files)
        package = ip.build(harness.TARNPKG, os.path.join(d, "tree"), os.path.join(d, "setup.exe"),
                           "--title", "Tarn Over")
        name = "tarn-over-" + uuid.uuid4().hex[:8]
        target = os.path.join(WINE.prefix, "drive_c", name)
        self.addCleanup(shutil.rmtree, target, True)
        earlier = {"keep/new.txt": b"an older and much longer version\r\n" * 40,
                   "short.txt": b"old contents that are longer than the new ones",
                   "keep/mine.txt": b"not the package's"}
        ip.write_tree(target, earlier)
        result, _ = WINE.run_with_box(package, timeout=300, cmdline=ip.command_line(
            WINE, package, "/S", "/D=C:\\" + name))
        self.assertEqual(result.returncode, ip.INSTALLED, result)
        expected = dict(earlier, **files)
        for path, data in expected.items():
            with open(os.path.join(target, path), "rb") as f:
                self.assertEqual(f.read(), data, path)
        # The replaced files were kept aside until the run ended; nothing of them stays.
        self.assertEqual(sorted(ip.digest(target)), sorted(["keep", "uninstall.exe", *expected]))


if __name__ == "__main__":
    unittest.main()
