"""The installer where other programs and the user's own choices are hostile or unlucky.
A target that is a drive's root or a system folder is refused (exit code 7) before anything is
written, unless the package allows it (tarnpkg --allow-root): then it installs, and its
uninstaller removes its files and leaves the root. A script path with a "." or ".." part is
refused as damage, with nothing written outside (or inside) the target. An uninstall.exe in
the target that is not this app id's uninstaller (another program's, or no uninstaller at
all) is refused and stays as it was. An earlier uninstaller of the same app id is adopted only
for what lies in this installation's scope: a record naming a file elsewhere or another
program's key is dropped, and the later uninstaller leaves both alone. A target folder that
existed before the installation stays after the uninstallation. A link where the installation
puts a directory is refused (7) and nothing is written through it; a directory that a link
replaced after the installation is not emptied through it by the uninstaller. (Wine shows a
Unix symbolic link to a directory inside the prefix as a directory with
FILE_ATTRIBUTE_REPARSE_POINT, which the tests use; Windows' junctions and symbolic links carry
the same attribute.)"""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import tarn_format as tf  # noqa: E402
import uninstall_package as up  # noqa: E402

APP_ID = "TarnHostileInstall"
TITLE = "Tarn Hostile Install"
PAYLOAD = "tarn-hostile-payload.txt"
UNINSTALL_KEYS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"


class WithPackage(harness.InOwnPrefix):
    """A prefix of its own and cls.package, which installs PAYLOAD and sub\\inner.txt, built
    with `options` besides the title (cls.build for more)."""
    options = ("--app-id", APP_ID)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = os.path.join(cls.dir, "payload")
        ip.write_tree(cls.folder, {PAYLOAD: b"payload\r\n", "sub/inner.txt": b"installed\r\n"})
        cls.package = cls.build("setup", *cls.options)

    @classmethod
    def build(cls, name, *options):
        return ip.build(harness.TARNPKG, cls.folder, os.path.join(cls.dir, name + ".exe"),
                        "--title", TITLE, *options)


class Targets(WithPackage):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rooted = cls.build("rooted", *cls.options, "--allow-root")

    def install(self, package, target):
        return self.wine.run(package, ["/S", "/D=" + target], timeout=300)

    def drive_c(self, *parts):
        return os.path.join(self.wine.prefix, "drive_c", *parts)

    def test_root_and_system_folders_are_refused(self):
        user = harness._user_name()
        cases = [
            ("drive root", "C:\\", ()),
            ("windows", "C:\\windows", ("windows",)),
            ("windows, other case, separator", "c:\\WINDOWS\\", ("windows",)),
            ("system32", "C:\\windows\\system32", ("windows", "system32")),
            ("programs", "C:\\Program Files", ("Program Files",)),
            ("profiles", "C:\\users", ("users",)),
            ("profile", "C:\\users\\" + user, ("users", user)),
            ("start menu programs", "C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\"
             "Start Menu\\Programs" % user, ("users", user, "AppData", "Roaming", "Microsoft",
                                             "Windows", "Start Menu", "Programs")),
            ("ProgramData", "C:\\ProgramData", ("ProgramData",)),
        ]
        for name, target, parts in cases:
            with self.subTest(name):
                result = self.install(self.package, target)
                self.assertEqual(result.returncode, ip.REFUSED, result)
                self.assertFalse(os.path.exists(self.drive_c(*parts, PAYLOAD)))
                self.assertFalse(os.path.exists(self.drive_c(*parts, "uninstall.exe")))
        self.assertFalse(self.wine.key_exists(UNINSTALL_KEYS + "\\" + APP_ID))

    def test_allowed_root_installs_and_uninstalls(self):
        """With --allow-root the package installs into C:\\ itself; its uninstaller, at
        C:\\uninstall.exe, removes the files and itself, reports success, and leaves C:\\."""
        result = self.install(self.rooted, "C:\\")
        self.assertEqual(result.returncode, 0, result)
        self.assertTrue(os.path.exists(self.drive_c(PAYLOAD)))
        result = self.wine.run(self.drive_c("uninstall.exe"), ["/S"], timeout=300)
        self.assertEqual(result.returncode, 0, result)
        for name in (PAYLOAD, "sub", "uninstall.exe"):
            self.assertFalse(os.path.exists(self.drive_c(name)), name)
        self.assertTrue(os.path.isdir(self.drive_c("windows")))

    def test_target_that_existed_stays_after_uninstall(self):
        os.makedirs(self.drive_c("Existed Before"))
        result = self.install(self.package, "C:\\Existed Before")
        self.assertEqual(result.returncode, 0, result)
        result = self.wine.run(self.drive_c("Existed Before", "uninstall.exe"), ["/S"],
                               timeout=300)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(os.listdir(self.drive_c("Existed Before")), [])


class Paths(harness.InOwnPrefix):
    def test_dot_parts_in_script_paths_are_refused(self):
        """The script's file path "inside.txt" becomes one with "." or ".." parts; the
        installation ends as a damaged package (2) and writes nothing, in the target or
        beside it."""
        folder = os.path.join(self.dir, "payload")
        ip.write_tree(folder, {"inside.txt": b"inside\r\n"})
        package = ip.build(harness.TARNPKG, folder, os.path.join(self.dir, "setup.exe"),
                           "--title", TITLE, "--app-id", APP_ID, "--no-uninstall")
        cases = [("parent", b"..\\outside.txt"), ("deeper parent", b"sub\\..\\..\\outside.txt"),
                 ("slash", b"../outside.txt"), ("dot", b".\\outside.txt"),
                 ("dots and spaces", b"sub\\. .\\outside.txt")]
        for n, (name, path) in enumerate(cases):
            with self.subTest(name):
                edited = ip.with_script(package, os.path.join(self.dir, "dots%d.exe" % n),
                                        lambda s: s.replace(b"inside.txt\0", path + b"\0"))
                base = os.path.join(self.wine.prefix, "drive_c", "dots%d" % n)
                os.makedirs(base)
                result = self.wine.run(edited, ["/S", "/D=C:\\dots%d\\target" % n], timeout=300)
                self.assertEqual(result.returncode, ip.DAMAGED, result)
                self.assertEqual(ip.digest(base), {})


class Ownership(WithPackage):

    def test_foreign_uninstaller_is_not_replaced(self):
        other = up.uninstall_list("Other Program", "OtherProgram", "C:\\Shared", [])
        def not_an_uninstaller(out):
            with open(out, "wb") as f:
                f.write(b"MZ" + b"\0" * 500)
        cases = [("another app id", lambda out: up.build(harness.TARNPKG, out, other, level=0)),
                 ("not an uninstaller", not_an_uninstaller)]
        for n, (name, make) in enumerate(cases):
            with self.subTest(name):
                target = os.path.join(self.wine.prefix, "drive_c", "Shared%d" % n)
                os.makedirs(target)
                make(os.path.join(target, "uninstall.exe"))
                before = ip.digest(target)
                result = self.wine.run(self.package, ["/S", "/D=C:\\Shared%d" % n], timeout=300)
                self.assertEqual(result.returncode, ip.REFUSED, result)
                self.assertEqual(ip.digest(target), before)

    def test_uninstaller_cut_off_while_written_is_replaced(self):
        """A run killed (or a machine stopped) while it wrote uninstall.exe leaves it empty or
        shorter than its header says: nobody's working uninstaller, so the next run replaces
        it rather than refusing the target for good."""
        wine = self.wine
        whole = os.path.join(wine.prefix, "drive_c", "CutSource")
        result = wine.run(self.package, ["/S", "/D=C:\\CutSource"], timeout=300)
        self.assertEqual(result.returncode, 0, result)
        with open(os.path.join(whole, "uninstall.exe"), "rb") as f:
            own = f.read()
        other = os.path.join(self.dir, "other-uninstaller.exe")
        up.build(harness.TARNPKG, other, up.uninstall_list(
            "Other Program", "OtherProgram", "C:\\Elsewhere", []), level=0)
        with open(other, "rb") as f:
            others = f.read()
        cases = [("empty", b""), ("this package's, cut in its last entry", own[:-100]),
                 ("another app id's, cut in its last entry", others[:-100])]
        for n, (name, data) in enumerate(cases):
            with self.subTest(name):
                target = os.path.join(wine.prefix, "drive_c", "Cut%d" % n)
                os.makedirs(target)
                with open(os.path.join(target, "uninstall.exe"), "wb") as f:
                    f.write(data)
                result = wine.run(self.package, ["/S", "/D=C:\\Cut%d" % n], timeout=300)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(ip.installed(target), ip.digest(self.folder))
                self.assertTrue(up.read(os.path.join(target, "uninstall.exe")).records)

    def test_earlier_list_is_adopted_only_within_scope(self):
        wine = self.wine
        victim = os.path.join(wine.prefix, "drive_c", "victim")
        ip.write_tree(victim, {"keep.txt": b"keep\r\n"})
        before = ip.digest(victim)
        foreign_key = UNINSTALL_KEYS + "\\TarnVictimKey"
        subprocess.run(["wine", "reg", "add", foreign_key, "/v", "DisplayName", "/d", "Victim",
                        "/f"], env=wine.env(), check=True, capture_output=True, timeout=120)
        target = os.path.join(wine.prefix, "drive_c", "Adopting")
        ip.write_tree(target, {"old.txt": b"old\r\n"})
        planted = up.uninstall_list(TITLE, APP_ID, "C:\\Adopting", [
            (tf.UNINSTALL_FILE, "C:\\victim\\keep.txt"), (tf.UNINSTALL_FILE, "C:\\Adopting\\old.txt"),
            (tf.UNINSTALL_KEY, foreign_key)])
        up.build(harness.TARNPKG, os.path.join(target, "uninstall.exe"), planted, level=0)
        result = wine.run(self.package, ["/S", "/D=C:\\Adopting"], timeout=300)
        self.assertEqual(result.returncode, 0, result)
        paths = [path for _, path in up.read(os.path.join(target, "uninstall.exe")).records]
        self.assertIn("C:\\Adopting\\old.txt", paths)
        self.assertNotIn("C:\\victim\\keep.txt", paths)
        self.assertNotIn(foreign_key, paths)
        result = wine.run(os.path.join(target, "uninstall.exe"), ["/S"], timeout=300)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(ip.digest(victim), before)
        self.assertTrue(wine.key_exists(foreign_key))
        self.assertFalse(os.path.exists(os.path.join(target, "old.txt")))


class Links(WithPackage):
    options = ("--app-id", APP_ID + "Links")

    def victim(self, name):
        victim = os.path.join(self.wine.prefix, "drive_c", name)
        ip.write_tree(victim, {"inner.txt": b"the victim's\r\n"})
        return victim, ip.digest(victim)

    def test_link_in_the_target_is_not_written_through(self):
        victim, before = self.victim("victim-install")
        target = os.path.join(self.wine.prefix, "drive_c", "LinkInstall")
        os.makedirs(target)
        os.symlink(victim, os.path.join(target, "sub"))
        result = self.wine.run(self.package, ["/S", "/D=C:\\LinkInstall"], timeout=300)
        self.assertEqual(result.returncode, ip.REFUSED, result)
        self.assertEqual(ip.digest(victim), before)
        self.assertEqual(sorted(os.listdir(target)), ["sub"])

    def test_link_that_replaced_a_directory_is_not_emptied(self):
        victim, before = self.victim("victim-uninstall")
        target = os.path.join(self.wine.prefix, "drive_c", "LinkUninstall")
        result = self.wine.run(self.package, ["/S", "/D=C:\\LinkUninstall"], timeout=300)
        self.assertEqual(result.returncode, 0, result)
        shutil.rmtree(os.path.join(target, "sub"))
        os.symlink(victim, os.path.join(target, "sub"))
        result = self.wine.run(os.path.join(target, "uninstall.exe"), ["/S"], timeout=300)
        self.assertIn(result.returncode, (0, ip.FAILED), result)
        self.assertEqual(ip.digest(victim), before)
        self.assertFalse(os.path.exists(os.path.join(target, PAYLOAD)))


if __name__ == "__main__":
    unittest.main()
