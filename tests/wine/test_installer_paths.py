"""Long paths: a folder whose deepest file lies more than 300 characters below the target
installs silently with every file and empty directory, and its uninstaller removes all of it;
a run that fails on a damaged later entry leaves no long-path leftover and gives back, byte
for byte, the user's file it had replaced at a long path. A target as deep as its uninstaller
can start from (245 characters: the uninstaller's path has 259) installs and uninstalls; one
character more is refused before anything is written. A shortcut to the deep file, whose
path a link cannot hold, fails the installation with one box, and nothing stays.

Wine takes paths longer than MAX_PATH without the "\\\\?\\" prefix, which Windows refuses, so
a run alone proves nothing about the prefix: a relay trace of the engine's file calls shows
that every call on a path of 248 units or more (CreateDirectoryW's limit without the prefix)
uses the "\\\\?\\" form, and every shorter one the plain path."""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
import uuid
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402

WINE = harness.Wine.session()
TITLE = "Tarn Long Paths"
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarnLongPaths"

# Four directories of 78 characters: the deep file lies 329 characters below the target.
DEEP = "/".join("%d-" % i + "d" * 76 for i in range(4))
DEEP_FILE = DEEP + "/deep file.txt"
FILES = {
    DEEP_FILE: bytes(range(256)) * 50,
    DEEP[:157] + "/middle.txt": b"halfway down\r\n",
    "a first.txt": b"first\r\n",
    "zz late.bin": b"".join(b"line %06d of the late file\n" % i for i in range(12000)),
}
EMPTY_DIRS = [DEEP + "/empty leaf"]
RELAY_FILE = "/".join(DEEP.split("/")[:3]) + "/deep file.txt"
USERS = {DEEP_FILE: b"the user's own deep file\r\n", "mine.txt": b"the user's\r\n"}

# Relay lines of the engine's file calls, e.g.
#   Call KERNEL32.CreateFileW(0032f1c8 L"C:\\base\\a first.txt",40000000,...) ret=...
FILE_CALLS = ("CreateDirectoryW", "CreateFileW", "DeleteFileW", "RemoveDirectoryW",
              "GetFileAttributesExW", "MoveFileW", "MoveFileExW")
RELAY_INCLUDE = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Debug]
"RelayInclude"="{functions}"
"RelayExclude"=-
"RelayFromInclude"=-
"RelayFromExclude"=-
"""
CALL = re.compile(r'Call [A-Za-z0-9]+\.(\w+)\((?:[0-9a-f]{8} )?L"((?:[^"\\]|\\.)*)"')


def unescape(text):
    """A string as Wine's debug output escapes it (\\\\ for \\, \\" for ")."""
    return re.sub(r"\\(.)", r"\1", text)


class LongPaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-long-paths-")
        folder = os.path.join(d, "folder")
        ip.write_tree(folder, FILES, EMPTY_DIRS)
        cls.expected = ip.digest(folder)
        package = ip.build(harness.TARNPKG, folder, os.path.join(d, "setup.exe"),
                           "--title", TITLE, "--app-id", "TarnLongPaths")
        broken = ip.damaged(package, "zz late.bin", "stream", os.path.join(d, "damaged.exe"))
        shortcut = ip.build(harness.TARNPKG, folder, os.path.join(d, "shortcut.exe"),
                            "--title", TITLE, "--app-id", "TarnLongPaths",
                            "--shortcut", "Deep=" + DEEP_FILE)
        cls.base = base = "long-" + uuid.uuid4().hex[:8]
        cls.root = os.path.join(WINE.prefix, "drive_c", base)
        # Two directories below C:\<base> make a target of 245 characters: its uninstaller's
        # path, 259, is the longest the launcher can start from. One more is refused.
        long_target = "t" * 120 + "\\" + "u" * (245 - len("C:\\%s\\" % base) - 121)
        cls.targets = {"deep": "deep", "undo fresh": "undo fresh",
                       "undo replaced": "undo replaced", "long target": long_target,
                       "too long target": long_target + "v", "deep shortcut": "deep shortcut"}
        ip.write_tree(os.path.join(cls.root, "undo replaced"), USERS)
        cls.before = ip.digest(os.path.join(cls.root, "undo replaced"))

        def install(name):
            pkg = {"undo fresh": broken, "undo replaced": broken,
                   "deep shortcut": shortcut}.get(name, package)
            target = "C:\\%s\\%s" % (base, cls.targets[name])
            silent = [] if name in ("too long target", "deep shortcut") else ["/S"]
            result = WINE.run_with_box(pkg, timeout=300, cmdline=ip.command_line(
                WINE, pkg, *silent, "/D=" + target))[0]
            posix = os.path.join(cls.root, cls.targets[name].replace("\\", "/"))
            installed = ip.installed(posix) if os.path.isdir(posix) else None
            uninstall = None
            if result.returncode == ip.INSTALLED:
                uninstall = WINE.run(os.path.join(posix, "uninstall.exe"), ["/S"], timeout=300)
                # The original ends with the copy's result; the copy then removes the
                # directories.
                deadline = time.time() + 60
                while os.path.isdir(posix) and time.time() < deadline:
                    time.sleep(0.2)
            left = ip.digest(posix) if os.path.isdir(posix) else None
            return name, (target, result, installed, uninstall, left)

        with ThreadPoolExecutor(len(cls.targets)) as pool:
            cls.runs = dict(pool.map(install, cls.targets))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_deep_folder_installs_and_uninstalls(self):
        self.assertGreater(len(DEEP_FILE), 300)
        for name in ("deep", "long target"):
            with self.subTest(name):
                target, result, installed, uninstall, left = self.runs[name]
                if name == "long target":
                    self.assertEqual(len(target + "\\uninstall.exe"), 259)
                self.assertEqual((result.returncode, result.boxes), (ip.INSTALLED, []), result)
                self.assertEqual(installed, self.expected)
                self.assertEqual(uninstall.returncode, 0, uninstall)
                self.assertIsNone(left, left)

    def test_target_too_deep_for_its_uninstaller_is_refused(self):
        target, result, _, _, left = self.runs["too long target"]
        self.assertEqual(result.returncode, ip.REFUSED, result)
        self.assertEqual([(b["caption"], b["text"]) for b in result.boxes], [(
            TITLE, "The path is too long for the target directory:\r\n%s\\uninstall.exe"
                   "\r\n\r\nNothing was installed." % target)])
        self.assertIsNone(left)

    def test_shortcut_to_a_file_deeper_than_a_link_holds_fails_whole(self):
        target, result, _, _, left = self.runs["deep shortcut"]
        self.assertEqual(result.returncode, ip.REFUSED, result)  # the name is too long
        self.assertEqual(len(result.boxes), 1, result.boxes)
        text = result.boxes[0]["text"]
        self.assertTrue(text.startswith("Could not create the shortcut\r\n%s\\%s\r\n" % (
            target, DEEP_FILE.replace("/", "\\"))), text)
        self.assertTrue(text.endswith("\r\n\r\nNothing was installed."), text)
        self.assertIsNone(left)

    def test_failure_leaves_no_long_path_behind(self):
        for name, left_expected in (("undo fresh", None), ("undo replaced", self.before)):
            with self.subTest(name):
                _, result, _, _, left = self.runs[name]
                self.assertEqual((result.returncode, result.boxes), (ip.DAMAGED, []), result)
                self.assertEqual(left, left_expected)


class LongFormTrace(unittest.TestCase):
    def test_engine_uses_the_long_form_from_248_units(self):
        with tempfile.TemporaryDirectory(prefix="tarn-long-relay-") as d, \
                WINE.disposable() as wine:
            folder = os.path.join(d, "folder")
            # Wine's trace shows 300 characters of a string: the file lies 268 below C:\.
            ip.write_tree(folder, {RELAY_FILE: b"deep", "a first.txt": b"first"})
            package = ip.build(harness.TARNPKG, folder, os.path.join(d, "setup.exe"),
                               "--title", TITLE, "--no-uninstall")
            wine.import_registry(RELAY_INCLUDE.format(functions=";".join(FILE_CALLS)))
            target = "C:\\relay-" + uuid.uuid4().hex[:8]
            result = wine.run(package, ["/S", "/D=" + target], timeout=600,
                              env={"WINEDEBUG": "+relay"})
            self.assertEqual(result.returncode, ip.INSTALLED, result.stderr[-2000:])
            calls = [(m.group(1), unescape(m.group(2))) for m in CALL.finditer(result.stderr)]
        ours = [(f, p) for f, p in calls if target.lower() in p.lower()]
        long_form = "\\\\?\\"
        deep = [(f, p) for f, p in ours if p.endswith("deep file.txt")]
        self.assertEqual(len(target), 17)
        self.assertIn("CreateFileW", [f for f, _ in deep], ours)
        for function, path in ours:
            plain = path[len(long_form):] if path.startswith(long_form) else path
            with self.subTest(function=function, path=plain[-60:]):
                self.assertEqual(path.startswith(long_form), len(plain) >= 248, path)
                self.assertEqual(plain.lower(), (target + plain[len(target):]).lower())


if __name__ == "__main__":
    unittest.main()
