"""The uninstaller against other programs of the same user. A program that watches the
temporary folder and puts itself over the uninstaller's copy, or over its folder, as fast as
it can, never gets run in the copy's place: the copy lies in a folder the original has just
made, and the original holds the copy, read back and compared, until the copy has ended.
A list that names anything outside its installation (a file elsewhere, a path that leaves the
location through "..", a shortcut outside its Start-menu folder, another program's key, a
location that is a drive's root or a system folder) removes nothing; nor does a per-user list
that names anything of the machine's (its app id's key in HKLM, the all users' Start menu). When the registration
key names another folder (a later installation of the same app id elsewhere), the uninstaller
removes its files and leaves that key and the shortcuts alone."""
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import tarn_format as tf  # noqa: E402
import uninstall_package as up  # noqa: E402

SWAPPER = os.path.join(harness.TOOLS_DIR, "swapper.exe")
TRIES = 20


class CopySwap(harness.InOwnPrefix):
    def test_swapper_never_runs_in_the_copys_place(self):
        wine = self.wine
        ran = os.path.join(wine.prefix, "drive_c", "swapped-in-ran.txt")
        stop = os.path.join(self.dir, "stop")
        count = os.path.join(self.dir, "swaps")
        watcher = threading.Thread(target=wine.run, args=(SWAPPER, [
            "watch", wine.winpath(wine.temp_dir()).rstrip("\\"), wine.winpath(stop),
            wine.winpath(count)]), kwargs={"timeout": 3600})
        watcher.start()
        results = []
        try:
            time.sleep(3)  # the swapper is watching
            for n in range(TRIES):
                root, uninstaller = up.lay_out(wine, "Swap%d" % n, {"app.exe": b"app"})
                result = wine.run(uninstaller, ["/S"], timeout=300)
                left = not up.gone(root, 60 if result.returncode == up.REMOVED else 0)
                results.append((result.returncode, left))
        finally:
            open(stop, "w").close()
            watcher.join()
        foreign = []
        if os.path.exists(ran):
            with open(ran) as f:
                foreign = f.read().splitlines()
        self.assertEqual(len(foreign), 0, "the swapped-in program ran %d times, first as %s" % (
            len(foreign), foreign[:1]))
        # Each run either removed its installation (the copy that ran was the uninstaller's)
        # or, when the swapper kept taking the copy's folder, removed nothing (2). Most
        # runs must get through.
        self.assertEqual(set(results) - {(up.REMOVED, False), (up.STAYED, True)}, set())
        self.assertGreaterEqual(results.count((up.REMOVED, False)), TRIES - 2, results)
        with open(count) as f:
            print("swapper: tries, swaps (after a copy has ended too):", f.read(), file=sys.stderr)


class Scope(harness.InOwnPrefix):
    def test_list_naming_anything_else_removes_nothing(self):
        wine = self.wine
        victim = os.path.join(wine.prefix, "drive_c", "victim")
        ip_tree = {"keep.txt": b"keep"}
        foreign_key = up.KEY.rsplit("\\", 1)[0] + "\\TarnScopeVictim"
        subprocess.run(["wine", "reg", "add", foreign_key, "/v", "DisplayName", "/d", "V", "/f"],
                       env=wine.env(), check=True, capture_output=True, timeout=120)
        cases = [
            ("file elsewhere", [(tf.UNINSTALL_FILE, "C:\\victim\\keep.txt")]),
            ("dot dot", [(tf.UNINSTALL_FILE, "C:\\Scope2\\..\\victim\\keep.txt")]),
            ("shortcut elsewhere", [(tf.UNINSTALL_SHORTCUT, "C:\\victim\\keep.txt")]),
            ("directory elsewhere", [(tf.UNINSTALL_DIRECTORY, "C:\\victim")]),
            ("another key", [(tf.UNINSTALL_KEY, foreign_key)]),
        ]
        for n, (name, extra) in enumerate(cases):
            with self.subTest(name):
                ip.write_tree(victim, ip_tree)
                root, uninstaller = up.lay_out(wine, "Scope%d" % n, {"app.exe": b"a"},
                                               extra=extra)
                before = ip.digest(root)
                result = wine.run(uninstaller, ["/S"], timeout=300)
                self.assertEqual(result.returncode, up.DAMAGED, result)
                self.assertEqual(ip.digest(victim), {"keep.txt": ip.digest(victim)[
                    "keep.txt"]})
                self.assertEqual(ip.digest(root), before)
                self.assertTrue(wine.key_exists(foreign_key))
        # A per-user list owns its key in HKCU and the user's Start menu, nothing of HKLM's.
        machine_key = "HKLM" + up.KEY[4:]
        subprocess.run(["wine", "reg", "add", machine_key, "/v", "DisplayName", "/d", "M", "/f"],
                       env=wine.env(), check=True, capture_output=True, timeout=120)
        common = os.path.join(wine.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                              "Start Menu", "Programs", up.PRODUCT)
        ip.write_tree(common, {"M.lnk": b"L\0\0\0"})
        for n, (name, record) in enumerate((
                ("machine key", (tf.UNINSTALL_KEY, machine_key)),
                ("all users' shortcut", (tf.UNINSTALL_SHORTCUT, "C:\\ProgramData\\Microsoft\\"
                                         "Windows\\Start Menu\\Programs\\%s\\M.lnk" % up.PRODUCT)))):
            with self.subTest("per user, " + name):
                root, uninstaller = up.lay_out(wine, "ScopeUser%d" % n, {"app.exe": b"a"},
                                               extra=[record], flags=tf.UNINSTALL_PER_USER)
                result = wine.run(uninstaller, ["/S"], timeout=300)
                self.assertEqual(result.returncode, up.DAMAGED, result)
                self.assertTrue(os.path.exists(os.path.join(root, "app.exe")))
                self.assertTrue(wine.key_exists(machine_key))
                self.assertTrue(os.path.exists(os.path.join(common, "M.lnk")))
        with self.subTest("the texts' flag without the texts"):
            root, uninstaller = up.lay_out(wine, "NoTexts", {"app.exe": b"a"},
                                           flags=tf.UNINSTALL_MESSAGES)
            result = wine.run(uninstaller, ["/S"], timeout=300)
            self.assertEqual(result.returncode, up.DAMAGED, result)
            self.assertTrue(os.path.exists(os.path.join(root, "app.exe")))
        for name, location in (("drive root", "C:\\"), ("windows", "C:\\windows")):
            with self.subTest(name):
                ip.write_tree(victim, ip_tree)
                out = os.path.join(self.dir, name + ".exe")
                up.build(harness.TARNPKG, out, up.uninstall_list(
                    up.PRODUCT, "TarnUninstallTest", location,
                    [(tf.UNINSTALL_FILE, "C:\\victim\\keep.txt"), (tf.UNINSTALL_DIRECTORY, "C:\\victim")]))
                result = wine.run(out, ["/S"], timeout=300)
                self.assertEqual(result.returncode, up.DAMAGED, result)
                self.assertTrue(os.path.exists(os.path.join(victim, "keep.txt")))

    def test_parents_the_installation_created_go(self):
        """A list may name the location's parents as directories (the installation created
        them); they go once empty."""
        wine = self.wine
        root = os.path.join(wine.prefix, "drive_c", "Made Parent", "App")
        ip.write_tree(root, {"app.exe": b"a"})
        uninstaller = os.path.join(root, "uninstall.exe")
        up.build(harness.TARNPKG, uninstaller, up.uninstall_list(
            up.PRODUCT, "TarnUninstallTest", "C:\\Made Parent\\App", [
                (tf.UNINSTALL_FILE, "C:\\Made Parent\\App\\app.exe"), (tf.UNINSTALL_DIRECTORY, "C:\\Made Parent"),
                (tf.UNINSTALL_DIRECTORY, "C:\\Made Parent\\App")]))
        result = wine.run(uninstaller, ["/S"], timeout=300)
        self.assertEqual(result.returncode, up.REMOVED, result)
        self.assertFalse(os.path.exists(os.path.dirname(root)))

    def test_newer_registration_elsewhere_stays(self):
        wine = self.wine
        root, uninstaller = up.lay_out(wine, "Older", {"app.exe": b"a"}, key=up.KEY)
        subprocess.run(["wine", "reg", "add", up.KEY, "/v", "InstallLocation", "/d",
                        "C:\\Newer", "/f"], env=wine.env(), check=True, capture_output=True,
                       timeout=120)
        result = wine.run(uninstaller, ["/S"], timeout=300)
        self.assertEqual(result.returncode, up.REMOVED, result)
        self.assertFalse(os.path.exists(root))
        self.assertTrue(wine.key_exists(up.KEY))
        self.assertTrue(os.path.exists(up.menu_link(wine, "Older")))


if __name__ == "__main__":
    unittest.main()
