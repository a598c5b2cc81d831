"""Names outside ASCII, end to end: a folder with accented Latin, CJK, a character outside the
Basic Multilingual Plane and nested directories with spaces and accents installs silently and
visibly with every name byte for byte as in the folder (Wine keeps names as UTF-8 on the Unix
side) and every file's content; a "/D=" target and a default target ("%NAME%" from the
environment) whose paths hold CJK work; the message box's caption is the UTF-8 product name;
a script with a name that is not UTF-8 fails before anything is written. The command of --run
goes to the launcher in the ANSI code page after a visible run: with an accented target it
runs, with a CJK target it is reported (exit code 2) and not run, and the installed files
stay.

Wine builds the Windows command line from the Unix arguments in the Unix locale's character
set: under the C locale a byte above 0x7F loses its top bit, so the runs that pass CJK set
LC_ALL=C.UTF-8."""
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
MARKER = os.path.join(harness.TOOLS_DIR, "marker.exe")
PRESSBOX = os.path.join(harness.TOOLS_DIR, "pressbox.exe")
COMMAND_TITLE = "Tarn Names Command"
PRODUCT = "Café Noël"
UTF8_LOCALE = {"LC_ALL": "C.UTF-8"}

FILES = {
    "café.txt": b"accented Latin\r\n",
    "日本語/ファイル.txt": "日本語のテキスト\r\n".encode("utf-8"),
    "emoji 🦊.txt": os.urandom(3000),
    "naïve dir/sous dossier/é.txt": b"nested, spaces and accents\r\n",
    "Ελληνικά/ΑΒΓ.bin": bytes(range(256)) * 40,
}
EMPTY_DIRS = ["dossier vide ü", "🦊 empty"]


def tree(root, installed=False):
    """{relative path as the file system's bytes: sha256 or "dir"} below root; of an
    installed tree without its uninstaller."""
    files = ip.installed(root) if installed else ip.digest(root)
    return {os.fsencode(path): value for path, value in files.items()}


class InternationalNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-names-")
        folder = os.path.join(d, "folder")
        ip.write_tree(folder, FILES, EMPTY_DIRS)
        cls.expected = tree(folder)
        cls.base = base = "names-" + uuid.uuid4().hex[:8]
        cls.root = os.path.join(WINE.prefix, "drive_c", base)
        package = ip.build(harness.TARNPKG, folder, os.path.join(d, "setup.exe"),
                           "--title", PRODUCT,
                           "--default-dir", "C:\\%s\\%%TARN_NAMES_TARGET%%" % base)
        # The same under an app id of its own: installed without /D=, it would follow the
        # location that a run of the other registers.
        default = ip.build(harness.TARNPKG, folder, os.path.join(d, "default.exe"),
                           "--title", PRODUCT, "--app-id", "TarnNamesDefault" + base[-8:],
                           "--default-dir", "C:\\%s\\%%TARN_NAMES_TARGET%%" % base)
        # The same package with "café.txt" recorded in Latin-1: not UTF-8.
        invalid = ip.with_script(package, os.path.join(d, "invalid.exe"),
                                 lambda s: s.replace("café".encode(), "café".encode("latin-1")))
        commands = os.path.join(d, "commands")
        ip.write_tree(commands, {"data.txt": b"data\r\n"})
        shutil.copy(MARKER, os.path.join(commands, "marker.exe"))
        command = ip.build(harness.TARNPKG, commands, os.path.join(d, "command.exe"), "--run",
                           '"$INSTDIR\\marker.exe" "$INSTDIR\\ran.txt" installed',
                           "--title", COMMAND_TITLE)
        os.makedirs(cls.root)
        open(os.path.join(cls.root, "blocker"), "wb").close()

        target = "C:\\%s\\" % base
        # name: (package, words on an ASCII command line) for the box reader, or
        # (package, arguments, environment) for a run whose arguments go through the locale
        cases = {
            "silent": (package, ["/S", "/D=" + target + "silent"]),
            "visible": (package, ["/D=" + target + "visible"]),
            "cjk target": (package, ["/S", "/D=" + target + "目標 フォルダ"], UTF8_LOCALE),
            "default target": (default, ["/S"],
                               dict(UTF8_LOCALE, TARN_NAMES_TARGET="既定 ü🦊")),
            "caption": (package, ["/D=" + target + "blocker"]),
            "not utf-8": (invalid, ["/D=" + target + "invalid"]),
            # Visible: a silent run starts no command.
            "command é": (command, ["/D=" + target + "command é"], UTF8_LOCALE),
            "command 目標": (command, ["/D=" + target + "command 目標"], UTF8_LOCALE),
        }

        def install(name):
            pkg, words, *env = cases[name]
            if name == "command 目標":  # its failure box is answered from outside
                with ThreadPoolExecutor(1) as presser:
                    pressed = presser.submit(WINE.run, PRESSBOX, [COMMAND_TITLE, "240000"],
                                             timeout=300)
                    result = WINE.run(pkg, words, timeout=300, env=env[0])
                    result.pressed = pressed.result().returncode
                return name, result
            if env:
                return name, WINE.run(pkg, words, timeout=300, env=env[0])
            line = ip.command_line(WINE, pkg, *words)
            return name, WINE.run_with_box(pkg, timeout=300, cmdline=line)[0]

        with ThreadPoolExecutor(len(cases)) as pool:
            cls.runs = dict(pool.map(install, cases))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_every_name_and_content_comes_back(self):
        self.assertGreater(len(self.expected), len(FILES) + len(EMPTY_DIRS))
        for name, target in [("silent", "silent"), ("visible", "visible"),
                             ("cjk target", "目標 フォルダ"), ("default target", "既定 ü🦊")]:
            with self.subTest(name):
                result = self.runs[name]
                self.assertFalse(result.timed_out, result)
                self.assertEqual(result.returncode, ip.INSTALLED, result)
                self.assertEqual(getattr(result, "boxes", None) or [], [])
                self.assertEqual(tree(os.path.join(self.root, target), installed=True), self.expected)

    def test_caption_is_the_product_name(self):
        result = self.runs["caption"]
        self.assertEqual(result.returncode, ip.REFUSED, result)  # a file where it goes
        self.assertEqual(len(result.boxes), 1, result.boxes)
        box = result.boxes[0]
        self.assertEqual(box["caption"], PRODUCT)
        self.assertTrue(box["text"].startswith(
            "Could not create the directory\r\nC:\\%s\\blocker\r\n" % self.base), box["text"])

    def test_command_runs_only_with_a_target_the_code_page_can_write(self):
        ran = os.path.join(self.root, "command é", "ran.txt")
        self.assertEqual(self.runs["command é"].returncode, ip.INSTALLED)
        self.assertEqual(ip.written_by_command(ran), "installed")
        result = self.runs["command 目標"]
        self.assertEqual((result.returncode, result.pressed), (ip.FAILED, 0), result)
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "command 目標"))),
                         ["data.txt", "marker.exe", "uninstall.exe"])

    def test_name_that_is_not_utf8_fails_before_writing(self):
        result = self.runs["not utf-8"]
        self.assertEqual(result.returncode, ip.DAMAGED, result)
        self.assertEqual([(b["caption"], b["text"]) for b in result.boxes],
                         [("Install", "The installation package is damaged:\r\n"
                                      "a name or text in its script is not valid UTF-8.")])
        self.assertFalse(os.path.exists(os.path.join(self.root, "invalid")))


if __name__ == "__main__":
    unittest.main()
