"""An installation and its uninstaller end to end, in a prefix of their own: two silent
installations of one app id into one target (the second with a file more), a file the user
adds, then the uninstall.exe the second installation wrote, with "/S". Everything both
installations made goes: their files, the directories they created, the Start-menu shortcut
and its folder, the key, uninstall.exe itself; the user's file stays with its directories, and
nothing is left in the temporary folder but the uninstaller's copy, scheduled for removal.
Where HKLM refuses the key, as it does for a user without administrator rights, the
installation registers under HKCU with its shortcut in the user's own Start menu, and the
uninstaller removes both from there. A package built with --per-user installs without /D=
into %LOCALAPPDATA%\Programs\TITLE, registers under HKCU only and puts its shortcut in the
user's Start menu; a per-machine installation of the same app id (its HKLM key) is neither
taken as the target nor touched, by the installation or by its uninstaller."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import tarn_format as tf  # noqa: E402
import uninstall_package as up  # noqa: E402
from uninstall_package import REMOVED, left_in_temp  # noqa: E402

WINE = harness.Wine.session()
TITLE = "Tarn Round Trip"
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarnRoundTrip"
USER_KEY = "HKCU" + KEY[4:]
FIRST = {"bin/app.exe": b"MZ not really", "only first.txt": b"1", "docs/read me.txt": b"r"}
SECOND = {"bin/app.exe": b"MZ not really", "docs/read me.txt": b"r", "docs/more/new.txt": b"n"}
USER = "docs/my notes.txt"


class RoundTrip(harness.InOwnPrefix):
    """A prefix of its own for the class's one scenario, and this product's installer."""

    @classmethod
    def package(cls, tree, name):
        """The installer of `tree` ({path: bytes}) for this product, with its shortcut."""
        folder = os.path.join(cls.dir, name + "-tree")
        ip.write_tree(folder, tree)
        return ip.build(harness.TARNPKG, folder, os.path.join(cls.dir, name + ".exe"),
                        "--title", TITLE, "--app-id", "TarnRoundTrip",
                        "--shortcut", "App=bin\\app.exe")


class InstallThenUninstall(RoundTrip):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        wine = cls.wine
        cls.base = os.path.join(wine.prefix, "drive_c", "Round Trip")
        cls.target = os.path.join(cls.base, "App")
        cls.menu = os.path.join(wine.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                                "Start Menu", "Programs", TITLE)
        cls.installs = []
        for n, tree in enumerate((FIRST, SECOND)):
            package = cls.package(tree, "setup%d" % n)
            cls.installs.append(wine.run_with_box(package, timeout=300, cmdline=ip.command_line(
                wine, package, "/S", "/D=C:\\Round Trip\\App")))
        cls.installed = (os.path.exists(os.path.join(cls.menu, "App.lnk")),
                         wine.key_exists(KEY))
        ip.write_tree(cls.target, {USER: b"the user's"})
        before = set(os.listdir(wine.temp_dir()))
        cls.uninstall = wine.run(os.path.join(cls.target, "uninstall.exe"), ["/S"], timeout=300)
        cls.new_in_temp, cls.pending = left_in_temp(wine, before)

    def test_both_installations_and_the_uninstall_succeed(self):
        for result, box in self.installs:
            self.assertEqual(result.returncode, ip.INSTALLED, result)
            self.assertIsNone(box)
        self.assertEqual(self.installed, (True, True), "shortcut and key after installing")
        self.assertEqual(self.uninstall.returncode, REMOVED, self.uninstall)

    def test_only_the_users_file_stays(self):
        # Both installations' files go, "only first.txt" too; the user's file keeps "docs",
        # "App" and "Round Trip"; "bin" and "docs/more" go once empty.
        self.assertEqual(ip.digest(self.base), {
            "App": "dir", "App/docs": "dir",
            "App/" + USER: ip.digest(os.path.join(self.target, "docs"))["my notes.txt"]})

    def test_shortcut_key_and_temporary_files_go(self):
        self.assertFalse(os.path.exists(self.menu))
        self.assertFalse(self.wine.key_exists(KEY))
        self.assertEqual(len(self.new_in_temp), 1, self.new_in_temp)
        self.assertIn(next(iter(self.new_in_temp)).lower(), self.pending.lower())


class PerUserInstallation(RoundTrip):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        wine = cls.wine
        # Wine lets every process write HKLM: a volatile Uninstall key refuses the lasting
        # key below it, as HKLM refuses a user without rights.
        cls.blocked = wine.run(os.path.join(harness.TOOLS_DIR, "volatile_key.exe"),
                               [KEY.split("\\", 1)[1].rsplit("\\", 1)[0]], timeout=120)
        cls.target = os.path.join(wine.prefix, "drive_c", "Per User")
        cls.menu = os.path.join(wine.prefix, "drive_c", "users", harness._user_name(),
                                "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                "Programs", TITLE)
        package = cls.package(FIRST, "setup")
        cls.install = wine.run(package, ["/S", "/D=C:\\Per User"], timeout=300)
        cls.keys = (wine.key_exists(KEY), wine.key_exists(USER_KEY))
        cls.link = os.path.exists(os.path.join(cls.menu, "App.lnk"))
        exe = os.path.join(cls.target, "uninstall.exe")
        cls.list = up.read(exe).records if os.path.exists(exe) else None
        cls.uninstall = wine.run(exe, ["/S"], timeout=300)

    def test_key_and_shortcut_are_the_users(self):
        self.assertEqual(self.blocked.returncode, 0, self.blocked)
        self.assertEqual(self.install.returncode, ip.INSTALLED, self.install)
        self.assertEqual(self.keys, (False, True), "(HKLM, HKCU) keys after installing")
        self.assertTrue(self.link, "no shortcut in the user's Start menu")
        self.assertIn((tf.UNINSTALL_KEY, USER_KEY), self.list)
        self.assertIn((tf.UNINSTALL_SHORTCUT,
                       "C:\\users\\%s\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"
                       "\\Programs\\%s\\App.lnk" % (harness._user_name(), TITLE)), self.list)

    def test_uninstall_removes_them_from_there(self):
        self.assertEqual(self.uninstall.returncode, REMOVED, self.uninstall)
        self.assertFalse(self.wine.key_exists(USER_KEY))
        self.assertFalse(os.path.exists(self.menu))
        self.assertFalse(os.path.exists(self.target))


class PerUserPackage(RoundTrip):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        wine = cls.wine
        # A per-machine installation of the same app id elsewhere: its key names its folder.
        cls.machine = os.path.join(wine.prefix, "drive_c", "Machine Copy")
        ip.write_tree(cls.machine, {"app.exe": b"the machine's"})
        wine.import_registry('REGEDIT4\n\n[%s]\n"InstallLocation"="C:\\\\Machine Copy"\n'
                             % KEY.replace("HKLM", "HKEY_LOCAL_MACHINE"))
        cls.machine_key = wine.reg_values(KEY)
        user = harness._user_name()
        cls.target = os.path.join(wine.prefix, "drive_c", "users", user, "AppData", "Local",
                                  "Programs", TITLE)
        cls.menus = [os.path.join(wine.prefix, "drive_c", *parts, "Start Menu", "Programs", TITLE)
                     for parts in (("users", user, "AppData", "Roaming", "Microsoft", "Windows"),
                                   ("ProgramData", "Microsoft", "Windows"))]
        folder = os.path.join(cls.dir, "tree")
        ip.write_tree(folder, FIRST)
        package = ip.build(harness.TARNPKG, folder, os.path.join(cls.dir, "setup.exe"),
                           "--title", TITLE, "--app-id", "TarnRoundTrip",
                           "--shortcut", "App=bin\\app.exe", "--per-user")
        cls.install = wine.run(package, ["/S"], timeout=300)
        cls.installed = ip.digest(cls.target) if os.path.isdir(cls.target) else {}
        cls.user_key = wine.reg_values(USER_KEY)
        cls.links = [os.path.exists(os.path.join(menu, "App.lnk")) for menu in cls.menus]
        exe = os.path.join(cls.target, "uninstall.exe")
        cls.list = up.read(exe) if os.path.exists(exe) else None
        cls.uninstall = wine.run(exe, ["/S"], timeout=300)

    def test_installs_into_the_users_programs_folder(self):
        self.assertEqual(self.install.returncode, ip.INSTALLED, self.install)
        self.assertEqual(set(self.installed) - {"uninstall.exe"},
                         set(ip.digest(os.path.join(self.dir, "tree"))))
        location = "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (harness._user_name(), TITLE)
        self.assertEqual(self.user_key.get("InstallLocation"), ("REG_SZ", location))
        # DisplayIcon: the first shortcut's target, given no --display-icon.
        self.assertEqual(self.user_key.get("DisplayIcon"), ("REG_SZ", location + "\\bin\\app.exe"))
        self.assertEqual(self.links, [True, False], "(user's, all users') shortcut")
        self.assertEqual(self.list.flags & tf.UNINSTALL_PER_USER, tf.UNINSTALL_PER_USER)
        self.assertEqual([p for k, p in self.list.records if k == tf.UNINSTALL_KEY], [USER_KEY])

    def test_uninstall_removes_it_and_leaves_the_machines(self):
        self.assertEqual(self.uninstall.returncode, REMOVED, self.uninstall)
        self.assertTrue(up.gone(self.target), "the target stays")
        self.assertIsNone(self.wine.reg_values(USER_KEY))
        self.assertFalse(os.path.exists(self.menus[0]))
        self.assertEqual(self.wine.reg_values(KEY), self.machine_key)
        self.assertEqual(ip.digest(self.machine), {"app.exe": ip.digest(self.machine)["app.exe"]})
        self.assertEqual(self.machine_key, {"InstallLocation": ("REG_SZ", "C:\\Machine Copy")})


if __name__ == "__main__":
    unittest.main()
