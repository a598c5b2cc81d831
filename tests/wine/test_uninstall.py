"""The uninstall run of the installer engine, with uninstaller packages written by
uninstall_package.py for installations the tests lay out themselves: "/S" removes the listed
files, shortcuts, directories and key and the installed uninstaller, and leaves nothing in the
temporary folder but its copy, which is scheduled for removal at the next restart; a user's
file keeps its directories; a file in use stays, is named (visible run) or only shows in the
exit code ("/S"), and the rest goes; No in the confirmation box and a damaged list remove
nothing; Close during the removal stops it with the key and the uninstaller kept, so that it
can be run again; a key the registry refuses to delete stays with the uninstaller it names and
is named (visible run) while the rest goes; when the copy cannot be started in the temporary
folder, nothing is removed. The visible run's screenshot is kept under
test-artifacts/uninstall."""
import os
import subprocess
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import tarn_format as tf  # noqa: E402
import uninstall_package as up  # noqa: E402
from harness import HeldFile  # noqa: E402
from uninstall_package import (CLOSED, DECLINED, KEY, PRODUCT, REMOVED, STAYED,  # noqa: E402
                               lay_out, left_in_temp)

WINE = harness.Wine.session()
MACHINE_KEY = "HKLM" + KEY[4:]
CLOSER = os.path.join(harness.TOOLS_DIR, "closer.exe")
IDYES, IDNO = 6, 7


class Uninstall(harness.InOwnPrefix):
    def test_silent_removes_everything_listed_and_itself(self):
        wine = self.wine
        root, uninstaller = lay_out(wine, "Clean", {
            "app.exe": b"app", "data/a.txt": b"a", "data/deep/b.txt": b"b"}, key=KEY)
        self.assertTrue(wine.key_exists(KEY))
        before = set(os.listdir(wine.temp_dir()))
        result = wine.run(uninstaller, ["/S"], timeout=120)
        self.assertEqual(result.returncode, REMOVED, result)
        new, pending = left_in_temp(wine, before)
        self.assertFalse(os.path.exists(root), os.listdir(root) if os.path.exists(root) else "")
        self.assertFalse(os.path.exists(up.menu_link(wine, "Clean")))
        self.assertFalse(wine.key_exists(KEY))
        # The copy alone stays, scheduled for removal.
        self.assertEqual(len(new), 1, new)
        self.assertIn(new.pop().lower(), pending.lower())

    def test_user_file_keeps_its_directories(self):
        wine = self.wine
        root, uninstaller = lay_out(wine, "Kept", {"app.exe": b"app", "data/a.txt": b"a",
                                                   "other/b.txt": b"b"})
        ip.write_tree(root, {"data/mine.txt": b"the user's"})
        result = wine.run(uninstaller, ["/S"], timeout=120)
        self.assertEqual(result.returncode, REMOVED, result)
        self.assertEqual(ip.digest(root), {"data": "dir", "data/mine.txt": ip.digest(
            os.path.join(root, "data"))["mine.txt"]})

    def test_file_in_use_stays_silently(self):
        wine = self.wine
        root, uninstaller = lay_out(wine, "Busy", {"app.exe": b"app", "lib/held.dll": b"h",
                                                   "lib/free.dll": b"f"})
        with HeldFile(wine, os.path.join(root, "lib", "held.dll")):
            result, box = wine.run_with_box(uninstaller, ["/S"], timeout=120)
        self.assertEqual((result.returncode, box), (STAYED, None), result)
        self.assertEqual(ip.digest(root), {"lib": "dir", "lib/held.dll": ip.digest(
            os.path.join(root, "lib"))["held.dll"]})

    def test_key_that_cannot_be_deleted_stays_and_is_named(self):
        """On Windows a user without administrator rights cannot delete an HKLM key
        (RegDeleteKeyW: ERROR_ACCESS_DENIED). Wine lets every process delete HKLM keys and
        ignores their DACLs, so a subkey that another program made below the registration
        key stands in: the registry refuses to delete a key that has subkeys, with the same
        error on Windows and on Wine (5). The key stays, and so does the uninstaller it names (the
        list of programs still offers it, for a user with the rights to finish); everything
        else goes, the exit code says what stayed, and the visible run names the key alone."""
        wine = self.wine
        for name, args, answer in (("silent", ["/S"], None), ("visible", [], IDYES)):
            with self.subTest(name):
                folder, key = "KeyStays " + name, MACHINE_KEY + name.capitalize()
                root, uninstaller = lay_out(wine, folder, {"app.exe": b"a", "lib/b.dll": b"b"},
                                            key=key)
                subprocess.run(["wine", "reg", "add", key + "\\Plugin", "/f"], env=wine.env(),
                               check=True, capture_output=True, timeout=120)
                result, _ = wine.run_with_box(uninstaller, args, answer=answer, timeout=120)
                self.assertEqual(result.returncode, STAYED, result)
                self.assertEqual([b["text"] for b in result.boxes], [
                    "Remove %s and all of its files?" % PRODUCT, "Not removed:\r\n" + key]
                    if answer else [])
                self.assertEqual(os.listdir(root), ["uninstall.exe"])
                self.assertFalse(os.path.exists(up.menu_link(wine, folder)))
                self.assertTrue(wine.key_exists(key))

    def test_no_and_damaged_lists_remove_nothing(self):
        wine = self.wine
        root, uninstaller = lay_out(wine, "Asked", {"app.exe": b"app"})
        before = ip.digest(root)
        result, box = wine.run_with_box(uninstaller, answer=IDNO, timeout=120)
        self.assertEqual(result.returncode, DECLINED, result)
        self.assertEqual(box["caption"], PRODUCT)
        self.assertIn("Remove " + PRODUCT, box["text"])
        self.assertEqual(ip.digest(root), before)
        location = r"C:\Asked"
        good = tf.UninstallList(PRODUCT, up.APP_ID, location,
                                [(tf.UNINSTALL_FILE, location + r"\app.exe")]).pack()
        count = tf.UNINSTALL["count"]
        damaged = {
            "relative path": tf.UninstallList(PRODUCT, "id", location,
                                              [(tf.UNINSTALL_FILE, "app.exe")]).pack(),
            "invalid UTF-8": tf.UninstallList(PRODUCT, "id", location, [
                (tf.UNINSTALL_FILE, b"C:\\Asked\\\xc3(")]).pack(),
            "unknown kind": tf.UninstallList(PRODUCT, "id", location, [(9, location)]).pack(),
            "bytes left over": good + b"\x01",
            "count past the end": good[:count] + b"\x02" + good[count + 1:],
        }
        for name, data in damaged.items():
            with self.subTest(name):
                package = os.path.join(root, "damaged.exe")
                up.build(harness.TARNPKG, package, data)
                result, box = wine.run_with_box(package, timeout=120)
                os.unlink(package)
                self.assertEqual(result.returncode, up.DAMAGED, result)
                self.assertIn("damaged", box["text"])
                self.assertEqual(ip.digest(root), before)


class CopyNotStarted(unittest.TestCase):
    """The original cannot start its copy in the temporary folder: TEMP and TMP name a folder
    of 354 characters, for which GetTempPathW fails (Wine: 0, error 206, for 259 or more),
    while the launcher puts its engine file into the Windows directory instead. Nothing is
    removed; the visible run says why after the confirmation, "/S" only in the exit code."""

    def test_nothing_is_removed(self):
        with WINE.disposable() as wine:
            root, uninstaller = lay_out(wine, "No Copy", {"app.exe": b"a", "lib/b.dll": b"b"},
                                        key=KEY)
            link = up.menu_link(wine, "No Copy")
            installed = (ip.digest(root), True, True)
            temp = os.path.join(wine.prefix, "drive_c", "t" * 200, "u" * 150)
            os.makedirs(temp)
            wine.set_temp_folder(wine.winpath(temp))
            runs = {}
            for name, args, answer in (("silent", ["/S"], None), ("visible", [], IDYES)):
                result, _ = wine.run_with_box(uninstaller, args, answer=answer, timeout=120)
                runs[name] = (result, answer, (ip.digest(root), os.path.exists(link),
                                               wine.key_exists(KEY)))
        for name, (result, answer, left) in runs.items():
            with self.subTest(name):
                self.assertEqual(result.returncode, STAYED, result)
                self.assertEqual([b["text"] for b in result.boxes], [
                    "Remove %s and all of its files?" % PRODUCT,
                    "Could not start a copy in the temporary folder."] if answer else [])
                self.assertEqual(left, installed, "(target, shortcut folder, key)")


class VisibleUninstall(unittest.TestCase):
    """Asks first, shows "Removing (NN%)" and the file in the status window, and names the file
    in use in one box at the end."""

    def test_progress_and_file_in_use(self):
        with WINE.disposable(screen=True) as wine:
            files = {"part%03d.txt" % i: b"x" for i in range(400)}
            files["held.dll"] = b"h"
            root, uninstaller = lay_out(wine, "Shown", files)
            out = {}
            with HeldFile(wine, os.path.join(root, "held.dll")):
                worker = threading.Thread(target=lambda: out.setdefault(
                    "run", wine.run_with_box(uninstaller, answer=IDYES, timeout=300)))
                worker.start()
                deadline = time.time() + 240
                while worker.is_alive() and time.time() < deadline and len(
                        os.listdir(root)) > 300:
                    time.sleep(0.05)
                image = wine.screenshot(os.path.join(harness.artifact_dir("uninstall"),
                                                     "progress.png"))
                worker.join()
        result, box = out["run"]
        self.assertEqual(result.returncode, STAYED, result)
        self.assertEqual([b["caption"] for b in result.boxes], [PRODUCT, PRODUCT])
        self.assertIn(r"C:\Shown\held.dll", result.boxes[1]["text"])
        self.assertEqual(ip.status_lines(self, image), [True, True])


class ClosedUninstall(unittest.TestCase):
    def test_close_stops_between_records_and_a_new_run_finishes(self):
        with WINE.disposable() as wine:
            files = {"part%03d.txt" % i: b"x" for i in range(600)}
            root, uninstaller = lay_out(wine, "Closed", files, key=KEY)
            with ThreadPoolExecutor(2) as pool:
                # Closed once the first file is gone: the removal has begun.
                closer = pool.submit(wine.run, CLOSER, [
                    PRODUCT, "!C:\\Closed\\part000.txt", "240000"], timeout=300)
                result, _ = wine.run_with_box(uninstaller, answer=IDYES, timeout=300)
                closed = closer.result()
            left = [name for name in os.listdir(root) if name.startswith("part")]
            kept = (wine.key_exists(KEY), os.path.exists(uninstaller))
            again = wine.run(uninstaller, ["/S"], timeout=300)
            # The original ends when its copy reports; the copy removes the folder after.
            after = (not up.gone(root), wine.key_exists(KEY))
        self.assertEqual(closed.returncode, 0, "the closer found no window")
        self.assertEqual(result.returncode, CLOSED, result)
        self.assertTrue(0 < len(left) < len(files), len(left))
        self.assertEqual(kept, (True, True), "(key, uninstall.exe) after Close")
        self.assertEqual(again.returncode, REMOVED, again)
        self.assertEqual(after, (False, False), "(target, key) after the second run")


if __name__ == "__main__":
    unittest.main()
