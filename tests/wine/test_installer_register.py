"""What an installation leaves besides its files: uninstall.exe in the target, a package that
tarnpkg verifies and whose list names what the installation made; the registration key with
its values, DisplayIcon the author's file (--display-icon) or else uninstall.exe; the
Start-menu shortcut pointing at its file. A second installation of the same
app id into the same target keeps one key and an uninstaller that knows both installations'
files. A signed package's uninstaller carries no certificate table, and the checksum of its
own bytes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pefile  # noqa: E402
import installer_package as ip  # noqa: E402
import tarn_format as tf  # noqa: E402
import uninstall_package as up  # noqa: E402

WINE = harness.Wine.session()
KEYS = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
FILE, DIRECTORY, SHORTCUT, KEY = (tf.UNINSTALL_FILE, tf.UNINSTALL_DIRECTORY,
                                  tf.UNINSTALL_SHORTCUT, tf.UNINSTALL_KEY)


def checksum_and_certificate_entry(exe):
    """The PE optional header's CheckSum and certificate-table entry (offset, size)."""
    image = pefile.PE(exe, fast_load=True)
    entry = image.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return image.OPTIONAL_HEADER.CheckSum, (entry.VirtualAddress, entry.Size)


def reg_query(key):
    """{value name: (type, data)} of a key; None when it is missing."""
    return WINE.reg_values(key)


class Registration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarn-register-")
        cls.id = "TarnRegister" + uuid.uuid4().hex[:8]
        cls.title = "Tarn Register " + cls.id[-8:]
        cls.base = "tarn-register-" + cls.id[-8:]
        cls.target = os.path.join(WINE.prefix, "drive_c", cls.base, "App")
        first = {"bin/app.exe": b"MZ not really", "only first.txt": b"1", "same.txt": b"s"}
        second = dict(first)
        del second["only first.txt"]
        second.update({"second.txt": b"2", "sub/also second.txt": b"22"})
        cls.packages = []
        for n, tree in enumerate((first, second)):
            folder = os.path.join(cls.dir, "tree%d" % n)
            ip.write_tree(folder, tree)
            cls.packages.append(ip.build(
                harness.TARNPKG, folder, os.path.join(cls.dir, "setup%d.exe" % n),
                "--title", cls.title, "--app-id", cls.id, "--version", "1.%d" % n,
                "--publisher", "Tarn Tests", "--shortcut", "The App=bin\\app.exe",
                *(("--display-icon", "sub/also second.txt") if n else ())))
        cls.runs = []
        cls.lists = []
        for package in cls.packages:
            result, box = WINE.run_with_box(package, timeout=300, cmdline=ip.command_line(
                WINE, package, "/S", "/D=C:\\%s\\App" % cls.base))
            cls.runs.append((result, box))
            exe = os.path.join(cls.target, "uninstall.exe")
            cls.lists.append(up.read(exe) if os.path.exists(exe) else None)

    @classmethod
    def tearDownClass(cls):
        WINE.run("reg", ["delete", "HKLM\\%s\\%s" % (KEYS, cls.id), "/f"], timeout=120)
        shutil.rmtree(os.path.join(WINE.prefix, "drive_c", cls.base), ignore_errors=True)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_both_installations_succeed_silently(self):
        for result, box in self.runs:
            self.assertEqual(result.returncode, ip.INSTALLED, result)
            self.assertIsNone(box)

    def test_uninstaller_is_a_sound_package(self):
        exe = os.path.join(self.target, "uninstall.exe")
        verify = harness.tarnpkg("verify", exe)
        self.assertIn("signature: none", verify.stdout)
        listing = harness.tarnpkg("list", exe).stdout
        self.assertIn("engine", listing)

    def test_key_names_the_uninstaller(self):
        values = reg_query("HKLM\\%s\\%s" % (KEYS, self.id))
        self.assertIsNotNone(values, "no key in HKLM")
        location = "C:\\%s\\App" % self.base
        exe = location + "\\uninstall.exe"
        size_kib = (sum(os.path.getsize(os.path.join(b, f))
                        for b, _, fs in os.walk(self.target) for f in fs) + 1023) // 1024
        expected = {
            "DisplayName": ("REG_SZ", self.title),
            "DisplayVersion": ("REG_SZ", "1.1"),
            "Publisher": ("REG_SZ", "Tarn Tests"),
            "InstallLocation": ("REG_SZ", location),
            "UninstallString": ("REG_SZ", '"%s"' % exe),
            "QuietUninstallString": ("REG_SZ", '"%s" /S' % exe),
            "DisplayIcon": ("REG_SZ", location + "\\sub\\also second.txt"),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }
        for name, value in expected.items():
            self.assertEqual(values.get(name), value, name)
        # The second installation's files and its uninstaller ("only first.txt" stays on disk
        # but is no longer the package's).
        self.assertEqual(values["EstimatedSize"][0], "REG_DWORD")
        self.assertLessEqual(abs(int(values["EstimatedSize"][1], 16) - size_kib), 1)
        self.assertIsNone(reg_query("HKCU\\%s\\%s" % (KEYS, self.id)))

    def test_shortcut_points_at_the_file(self):
        programs = os.path.join(WINE.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                                "Start Menu", "Programs", self.title)
        with open(os.path.join(programs, "The App.lnk"), "rb") as f:
            link = f.read()
        self.assertEqual(link[:4], b"\x4c\x00\x00\x00")  # a shell link's header size
        # The target's path, in the link's ANSI or UTF-16 strings.
        path = "C:\\%s\\App\\bin\\app.exe" % self.base
        self.assertTrue(path.encode("utf-16-le").lower() in link.lower()
                        or path.encode("latin-1").lower() in link.lower(), link)

    def test_lists_name_what_each_installation_made(self):
        location = "C:\\%s\\App" % self.base
        first, second = self.lists
        self.assertEqual((first.product, first.app_id, first.location),
                         (self.title, self.id, location))
        start_menu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\" + self.title
        key = "HKLM\\%s\\%s" % (KEYS, self.id)
        self.assertEqual(first.records, [
            (FILE, location + "\\bin\\app.exe"), (FILE, location + "\\only first.txt"),
            (FILE, location + "\\same.txt"), (FILE, location + "\\uninstall.exe"),
            (SHORTCUT, start_menu + "\\The App.lnk"),
            (DIRECTORY, "C:\\" + self.base), (DIRECTORY, location),
            (DIRECTORY, location + "\\bin"), (DIRECTORY, start_menu),
            (KEY, key)])
        # The union, each record once: the first's file the second lacks, ahead of the
        # second's files; the uninstaller still the last file; parents before children.
        self.assertEqual(second.records, [
            (FILE, location + "\\only first.txt"),
            (FILE, location + "\\bin\\app.exe"), (FILE, location + "\\same.txt"),
            (FILE, location + "\\second.txt"), (FILE, location + "\\sub\\also second.txt"),
            (FILE, location + "\\uninstall.exe"),
            (SHORTCUT, start_menu + "\\The App.lnk"),
            (DIRECTORY, "C:\\" + self.base), (DIRECTORY, location),
            (DIRECTORY, location + "\\bin"), (DIRECTORY, start_menu),
            (DIRECTORY, location + "\\sub"),
            (KEY, key)])


class LongList(unittest.TestCase):
    def test_list_past_one_stored_block_is_written_and_read_back(self):
        # About 110 KB of list: two stored blocks. The second package lacks the first's first
        # file, which only a list read back across the block boundary can keep.
        d = tempfile.mkdtemp(prefix="tarn-register-long-")
        base = "tarn-register-long-" + uuid.uuid4().hex[:8]
        app_id = "TarnLong" + base[-8:]
        target = os.path.join(WINE.prefix, "drive_c", base)
        names = ["%04d %s.txt" % (i, "x" * 80) for i in range(1000)]
        try:
            lists = []
            for n, files in enumerate((names, names[1:])):
                folder = os.path.join(d, "tree%d" % n)
                ip.write_tree(folder, {name: b"" for name in files})
                package = ip.build(harness.TARNPKG, folder, os.path.join(d, "setup%d.exe" % n),
                                   "--app-id", app_id)
                result, _ = WINE.run_with_box(package, timeout=600, cmdline=ip.command_line(
                    WINE, package, "/S", "/D=C:\\%s" % base))
                self.assertEqual(result.returncode, ip.INSTALLED, result)
                exe = os.path.join(target, "uninstall.exe")
                harness.tarnpkg("verify", exe)
                lists.append(up.read(exe).records)
            self.assertGreater(sum(len(path) + 2 for _, path in lists[0]), 65535)
            self.assertEqual(lists[1], lists[0])
        finally:
            WINE.run("reg", ["delete", "HKLM\\%s\\%s" % (KEYS, app_id), "/f"], timeout=120)
            shutil.rmtree(target, ignore_errors=True)
            shutil.rmtree(d, ignore_errors=True)


class Failure(unittest.TestCase):
    def test_uninstaller_that_cannot_be_written_undoes_the_installation(self):
        # A directory takes the uninstaller's name in the target: the key and the shortcut are
        # made, uninstall.exe cannot be, and everything the run made goes again.
        d = tempfile.mkdtemp(prefix="tarn-register-fail-")
        base = "tarn-register-fail-" + uuid.uuid4().hex[:8]
        app_id, title = "TarnFail" + base[-8:], "Tarn Fail " + base[-8:]
        target = os.path.join(WINE.prefix, "drive_c", base)
        try:
            os.makedirs(os.path.join(target, "uninstall.exe"))
            ip.write_tree(os.path.join(d, "tree"), {"a.txt": b"a", "sub/b.txt": b"b"})
            package = ip.build(harness.TARNPKG, os.path.join(d, "tree"),
                               os.path.join(d, "setup.exe"), "--title", title,
                               "--app-id", app_id, "--shortcut", "A=a.txt")
            result, box = WINE.run_with_box(package, timeout=300, cmdline=ip.command_line(
                WINE, package, "/D=C:\%s" % base))
            self.assertEqual(result.returncode, ip.REFUSED, result)  # access denied
            self.assertIn("Could not write the uninstaller", box["text"])
            self.assertIn("Nothing was installed.", box["text"])
            self.assertEqual(ip.digest(target), {"uninstall.exe": "dir"})
            self.assertIsNone(reg_query("HKLM\\%s\\%s" % (KEYS, app_id)))
            self.assertFalse(os.path.exists(os.path.join(
                WINE.prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                "Programs", title)))
        finally:
            WINE.run("reg", ["delete", "HKLM\\%s\\%s" % (KEYS, app_id), "/f"], timeout=120)
            shutil.rmtree(target, ignore_errors=True)
            shutil.rmtree(d, ignore_errors=True)


class SignedPackage(unittest.TestCase):
    def test_uninstaller_of_a_signed_package_has_no_certificate_table(self):
        d = tempfile.mkdtemp(prefix="tarn-register-signed-")
        base = "tarn-register-signed-" + uuid.uuid4().hex[:8]
        app_id = "TarnSigned" + base[-8:]
        try:
            cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256",
                            "-days", "2", "-subj", "/CN=Tarn Test Signer", "-keyout", key,
                            "-out", cert, "-nodes"], check=True, capture_output=True, timeout=120)
            ip.write_tree(os.path.join(d, "tree"), {"a.txt": b"a"})
            package = ip.build(harness.TARNPKG, os.path.join(d, "tree"),
                               os.path.join(d, "setup.exe"), "--app-id", app_id)
            signed = os.path.join(d, "signed.exe")
            harness.tarnpkg("sign", "--cert", cert, "--key", key, package, "-o", signed)
            self.assertNotEqual(checksum_and_certificate_entry(signed)[1][1], 0)
            result, _ = WINE.run_with_box(signed, timeout=300, cmdline=ip.command_line(
                WINE, signed, "/S", "/D=C:\\%s" % base))
            self.assertEqual(result.returncode, ip.INSTALLED, result)
            exe = os.path.join(WINE.prefix, "drive_c", base, "uninstall.exe")
            self.assertEqual(checksum_and_certificate_entry(exe),
                             (pefile.PE(exe).generate_checksum(), (0, 0)))
            # Without --display-icon and shortcuts the list of programs shows the uninstaller.
            self.assertEqual(reg_query("HKLM\\%s\\%s" % (KEYS, app_id)).get("DisplayIcon"),
                             ("REG_SZ", "C:\\%s\\uninstall.exe" % base))
            self.assertIn("signature: none", harness.tarnpkg("verify", exe).stdout)
        finally:
            WINE.run("reg", ["delete", "HKLM\\%s\\%s" % (KEYS, app_id), "/f"], timeout=120)
            shutil.rmtree(os.path.join(WINE.prefix, "drive_c", base), ignore_errors=True)
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
