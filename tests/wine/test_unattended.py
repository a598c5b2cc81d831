"""Unattended runs, as a package manager makes them: each exit code of the table comes from a
real run, no "/S" run shows a window of any kind (boxreader lists every visible top-level
window of the process and its children while it runs), a silent run starts no --run program
and restarts nothing unless "/RESTART" asks (the launcher's ExitWindowsEx and WinExec seen in
the relay trace, in a prefix of its own: a restart ends every process there), an upgrade
without "/D=" lands where the registered installation is while an older uninstaller left
elsewhere leaves the newer registration alone, and a replaced program that was running when
it was replaced leaves no ".tarn-old" file once the next run or the uninstaller has been."""
import glob
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import uninstall_package as up  # noqa: E402
from test_installer_faults import random_bytes, small_drive  # noqa: E402

MARKER = os.path.join(harness.TOOLS_DIR, "marker.exe")
TITLE = "Tarn Unattended"
APP_ID = "TarnUnattended"
KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + APP_ID
IDYES, IDNO, IDCANCEL, IDRETRY = 6, 7, 2, 4
END_CALLS = ("ExitWindowsEx", "WinExec", "ExitProcess")
RESTART = "ExitWindowsEx(00000002,00000000)"


class Unattended(harness.InOwnPrefix):
    def package(self, name, files, *options):
        folder = os.path.join(self.dir, name)
        ip.write_tree(folder, files)
        return ip.build(harness.TARNPKG, folder, folder + ".exe", "--title", TITLE,
                        "--app-id", APP_ID, *options)

    def run_box(self, package, *words, answer=None, press_after=None, timeout=300):
        """The package through boxreader with exactly these words (unquoted /D=)."""
        return self.wine.run_with_box(package, timeout=timeout, answer=answer,
                                      press_after=press_after,
                                      cmdline=ip.command_line(self.wine, package, *words))[0]

    def drive(self, *parts):
        return os.path.join(self.wine.prefix, "drive_c", *parts)

    def set_location(self, value):
        subprocess.run(["wine", "reg", "add", "HKLM\\" + KEY, "/v", "InstallLocation", "/t",
                        "REG_SZ", "/d", value, "/f"], env=self.wine.env(), check=True,
                       capture_output=True, timeout=120)

    def location(self):
        out = subprocess.run(["wine", "reg", "query", "HKLM\\" + KEY, "/v", "InstallLocation"],
                             env=self.wine.env(), capture_output=True, timeout=120)
        return out.stdout.decode("latin-1").split("REG_SZ")[-1].strip() if not out.returncode \
            else None

    # -- exit codes --------------------------------------------------------------------------

    def test_each_exit_code_comes_from_a_run(self):
        """One run per row; every silent one ends without a window or a box and in time."""
        files = {"a.txt": b"a\r\n", "b.bin": random_bytes(40000, 7)}
        plain = self.package("codes", files)
        damaged = ip.damaged(plain, "b.bin", "crc", os.path.join(self.dir, "damaged.exe"))
        truncated = os.path.join(self.dir, "truncated.exe")
        with open(plain, "rb") as f:
            data = f.read()
        with open(truncated, "wb") as f:
            f.write(data[:len(data) - 30000])
        restart = self.package("codes-restart", files, "--restart")
        os.makedirs(self.drive("codes-file"), exist_ok=True)
        with open(self.drive("codes-file", "target"), "wb") as f:
            f.write(b"a file where the target would be")
        # Held at its restart question, a visible run keeps its target claimed.
        release = os.path.join(self.dir, "release-held-run")
        held = {}
        holding = threading.Thread(target=lambda: held.update(result=self.run_box(
            restart, "/D=C:\\codes-busy", answer=IDNO, press_after=release)))
        holding.start()
        try:
            deadline = time.time() + 240
            while not os.path.exists(self.drive("codes-busy", "uninstall.exe")) and \
                    time.time() < deadline:
                time.sleep(0.2)
            # case: (package, words, exit code)
            cases = {
                "installed": (plain, ["/S", "/D=C:\\codes-ok"], ip.INSTALLED),
                "truncated": (truncated, ["/S", "/D=C:\\codes-cut"], ip.NOT_STARTED),
                "busy": (plain, ["/S", "/D=C:\\codes-busy"], ip.BUSY),
                "target is a file": (plain, ["/S", "/D=C:\\codes-file\\target"], ip.REFUSED),
                "damaged": (damaged, ["/S", "/D=C:\\codes-damaged"], ip.DAMAGED),
                "restart needed": (restart, ["/S", "/D=C:\\codes-restart"], ip.RESTART_NEEDED),
            }
            results = {name: self.run_box(package, *words)
                       for name, (package, words, _) in cases.items()}
        finally:
            open(release, "w").close()
            holding.join()
        for name, (_, words, code) in cases.items():
            with self.subTest(name):
                result = results[name]
                self.assertFalse(result.timed_out, result)
                self.assertEqual(result.returncode, code, result)
                self.assertEqual((result.boxes, result.windows), ([], []))
        self.assertFalse(os.path.exists(self.drive("codes-damaged")))
        self.assertFalse(os.path.exists(self.drive("codes-cut")))
        self.assertEqual(ip.installed(self.drive("codes-ok")),
                         ip.installed(self.drive("codes-restart")))
        # The held run: visible (the check sees its windows), answered No: 3010.
        result = held["result"]
        self.assertEqual(result.returncode, ip.RESTART_NEEDED, result)
        self.assertIn("KORVInstall", result.windows)
        self.assertEqual([b["text"] for b in result.boxes], [
            TITLE + " is installed. Windows must restart to finish the installation.\r\n\r\n"
                    "Restart now?"])

    def test_full_drive_is_6(self):
        package = self.package("full", {"big.bin": random_bytes(512 << 10, 3)})
        with small_drive(self.wine, os.path.join(self.dir, "drive-f"), "f", 256) as root:
            result = self.run_box(package, "/S", "/D=F:\\app")
            left = ip.digest(root)
        self.assertEqual(result.returncode, ip.DISK_FULL, result)
        self.assertEqual((result.boxes, result.windows), ([], []))
        self.assertEqual(left, {})

    def test_file_in_use_offers_retry_and_cancel(self):
        """A visible upgrade over a file another program holds: Cancel gives everything back
        (3), Retry once the program has let go installs (0); /S fails at once (2)."""
        v1 = self.package("inuse-v1", {"a.txt": b"v1 a\r\n", "held.dll": b"v1 held\r\n"})
        v2 = self.package("inuse-v2", {"a.txt": b"v2 a\r\n", "held.dll": b"v2 held\r\n",
                                       "new.txt": b"new\r\n"})
        # case: (answer, silent, exit code)
        cases = {"cancel": (IDCANCEL, False, ip.ABORTED), "silent": (None, True, ip.FAILED),
                 "retry": (IDRETRY, False, ip.INSTALLED)}
        before, results = {}, {}
        for name in cases:
            result = self.run_box(v1, "/S", "/D=C:\\inuse-" + name)
            self.assertEqual(result.returncode, ip.INSTALLED, result)
            before[name] = ip.digest(self.drive("inuse-" + name))
        released = os.path.join(self.dir, "released")

        def install(name):
            answer, silent, _ = cases[name]
            results[name] = self.run_box(
                v2, *(["/S"] if silent else []), "/D=C:\\inuse-" + name, answer=answer,
                press_after=released if name == "retry" else None)
        holders = [harness.HeldFile(self.wine, self.drive("inuse-" + name, "held.dll"))
                   for name in cases]
        try:
            for holder in holders:
                holder.__enter__()
            runs = [threading.Thread(target=install, args=(n,)) for n in cases]
            for run in runs:
                run.start()
            # Retry is pressed only once the holder of its file has let go.
            deadline = time.time() + 300
            while (not results.get("cancel") or not results.get("silent")) and \
                    time.time() < deadline:
                time.sleep(0.5)
        finally:
            for holder in holders:
                if hasattr(holder, "thread"):
                    holder.__exit__(None, None, None)
        open(released, "w").close()
        for run in runs:
            run.join()
        for name, (_, silent, code) in cases.items():
            with self.subTest(name):
                result = results[name]
                self.assertEqual(result.returncode, code, result)
                tree = ip.digest(self.drive("inuse-" + name))
                if silent:
                    self.assertEqual((result.boxes, result.windows), ([], []))
                else:
                    self.assertEqual([b["text"] for b in result.boxes], [
                        "Another program is using this file:\r\nC:\\inuse-%s\\held.dll\r\n\r\n"
                        "Close it and choose Retry, or choose Cancel to undo the installation."
                        % name])
                if code == ip.INSTALLED:
                    self.assertEqual(sorted(tree), ["a.txt", "held.dll", "new.txt",
                                                    "uninstall.exe"])
                else:
                    self.assertEqual(tree, before[name])

    # -- restart and the command -------------------------------------------------------------

    def test_silent_run_neither_starts_the_program_nor_restarts(self):
        tree = os.path.join(self.dir, "end-tree")
        ip.write_tree(tree, {"data.txt": b"x" * 3000})
        shutil.copy(MARKER, os.path.join(tree, "marker.exe"))
        run = '"$INSTDIR\\marker.exe" "$INSTDIR\\ran.txt" installed'
        package = ip.build(harness.TARNPKG, tree, os.path.join(self.dir, "end.exe"),
                           "--title", TITLE, "--app-id", APP_ID + "End", "--run", run,
                           "--restart")
        wine = self.wine
        wine.import_registry(harness.RELAY_REG.format(include="end.exe"))
        # case: (words, answer, exit code, end-of-run calls before ExitProcess)
        cases = {
            "silent": (["/S"], None, ip.RESTART_NEEDED, []),
            "silent /RESTART": (["/S", "/RESTART"], None, ip.RESTARTING, [RESTART]),
            "visible, No": ([], IDNO, ip.RESTART_NEEDED, ["WinExec"]),
            "visible, Yes": ([], IDYES, ip.RESTARTING, [RESTART, "WinExec"]),
        }
        for name, (words, answer, code, expected) in cases.items():
            with self.subTest(name):
                target = "C:\\end-" + name.replace(" ", "-").replace(",", "").replace("/", "")
                # One after the other: a restart ends whatever else runs in the prefix.
                result = wine.run_with_box(package, timeout=600, answer=answer,
                                           env={"WINEDEBUG": "+relay"},
                                           cmdline=ip.command_line(wine, package, *words,
                                                                   "/D=" + target))[0]
                calls = harness.traced_calls(result.stderr, package, END_CALLS)
                self.assertEqual(result.returncode, code, result)
                self.assertEqual([c if c == RESTART else c.split("(")[0] for c in calls],
                                 expected + ["ExitProcess"])
                ran = os.path.join(self.drive(target[3:]), "ran.txt")
                if "WinExec" in expected:
                    self.assertEqual(ip.written_by_command(ran), "installed")
                else:
                    time.sleep(2)
                    self.assertFalse(os.path.exists(ran))
                if words:
                    self.assertEqual((result.boxes, result.windows), ([], []))
                else:
                    self.assertEqual(len(result.boxes), 1, result.boxes)

    # -- upgrades ----------------------------------------------------------------------------

    def test_upgrade_without_target_lands_in_the_registered_folder(self):
        v1 = self.package("up-v1", {"a.txt": b"v1\r\n"}, "--shortcut", "A=a.txt")
        v2 = self.package("up-v2", {"a.txt": b"v2\r\n", "b.txt": b"new\r\n"}, "--default-dir",
                          "C:\\up-default", "--shortcut", "A=a.txt")
        result = self.run_box(v1, "/S", "/D=C:\\up-v1 place")
        self.assertEqual(result.returncode, ip.INSTALLED, result)
        # case: (InstallLocation set before the run, or None; words; where v2 lands)
        cases = {
            "registered": (None, [], "up-v1 place"),
            "/D= wins": (None, ["/D=C:\\up-given"], "up-given"),
            "relative": ("up-v1 place", [], "up-default"),
            "dot parts": ("C:\\up-x\\..\\up-v1 place", [], "up-default"),
            "root": ("C:\\", [], "up-default"),
            "slashes": ("C:/up-v1 place", [], "up-default"),
            "gone": ("C:\\up-gone", [], "up-default"),
        }
        for name, (location, words, lands) in cases.items():
            with self.subTest(name):
                if location is not None:
                    self.set_location(location)
                result = self.run_box(v2, "/S", *words)
                self.assertEqual(result.returncode, ip.INSTALLED, result)
                self.assertEqual(sorted(ip.installed(self.drive(lands))), ["a.txt", "b.txt"])
                if lands != "up-v1 place":
                    shutil.rmtree(self.drive(lands))
                self.set_location("C:\\up-v1 place")
        # v1 again where it was, v2 elsewhere: v1's uninstaller, left behind, removes its own
        # files and leaves v2's registration and shortcut alone.
        self.assertEqual(self.run_box(v1, "/S", "/D=C:\\up-v1 place").returncode, ip.INSTALLED)
        self.assertEqual(self.run_box(v2, "/S", "/D=C:\\up-v2 place").returncode, ip.INSTALLED)
        links = glob.glob(os.path.join(self.drive("ProgramData"), "Microsoft", "Windows",
                                       "Start Menu", "Programs", TITLE, "A.lnk")) + \
            glob.glob(os.path.join(self.drive("users"), "*", "AppData", "Roaming", "Microsoft",
                                   "Windows", "Start Menu", "Programs", TITLE, "A.lnk"))
        self.assertEqual(len(links), 1, links)
        result = self.run_box(self.drive("up-v1 place", "uninstall.exe"), "/S")
        self.assertEqual(result.returncode, up.REMOVED, result)
        deadline = time.time() + 60
        while os.path.exists(self.drive("up-v1 place")) and time.time() < deadline:
            time.sleep(0.5)
        self.assertFalse(os.path.exists(self.drive("up-v1 place")))
        self.assertEqual((self.location(), os.path.exists(links[0])), ("C:\\up-v2 place", True))

    def test_replaced_running_program_leaves_no_backup(self):
        """v1's TideChart.exe runs while v2 replaces it: Windows (and Wine) lets the running
        file be renamed, not deleted. The backup goes with the next installation, or with the
        uninstaller; meanwhile it is asked to go at the next restart."""
        program = open(harness.HOLDER, "rb").read()
        v1 = self.package("run-v1", {"TideChart.exe": program, "data.txt": b"v1\r\n"})
        v2 = self.package("run-v2", {"TideChart.exe": program + b"v2", "data.txt": b"v2\r\n"})
        wine = self.wine
        left = {}
        for then in ("next run", "uninstall"):
            target = "C:\\run-" + then.replace(" ", "-")
            root = self.drive(target[3:])
            self.assertEqual(self.run_box(v1, "/S", "/D=" + target).returncode, ip.INSTALLED)
            scratch = os.path.join(self.dir, then + ".scratch")
            ready, gone = scratch + ".ready", scratch + ".gone"
            for path in (scratch, gone):
                open(path, "w").close()
            running = threading.Thread(target=wine.run, args=(
                os.path.join(root, "TideChart.exe"),
                [wine.winpath(scratch), wine.winpath(ready), "0", wine.winpath(gone)]),
                kwargs={"timeout": 300})
            running.start()
            while not os.path.exists(ready):
                time.sleep(0.1)
            result = self.run_box(v2, "/S", "/D=" + target)
            self.assertEqual(result.returncode, ip.INSTALLED, result)
            while_running = sorted(os.listdir(root))
            os.unlink(gone)
            running.join()
            self.assertEqual(while_running, ["TideChart.exe", "TideChart.exe.tarn-old-00",
                                             "data.txt", "uninstall.exe"])
            names = [path for _, path in up.read(os.path.join(root, "uninstall.exe")).records]
            self.assertIn(target + "\\TideChart.exe.tarn-old-00", names)
            if then == "next run":
                result = self.run_box(v2, "/S", "/D=" + target)
                self.assertEqual(result.returncode, ip.INSTALLED, result)
                left[then] = sorted(os.listdir(root))
                names = [path for _, path in up.read(os.path.join(root, "uninstall.exe")).records]
                self.assertNotIn(target + "\\TideChart.exe.tarn-old-00", names)
            else:
                result = self.run_box(os.path.join(root, "uninstall.exe"), "/S")
                self.assertEqual(result.returncode, up.REMOVED, result)
                deadline = time.time() + 60
                while os.path.exists(root) and time.time() < deadline:
                    time.sleep(0.5)
                left[then] = sorted(os.listdir(root)) if os.path.exists(root) else None
        self.assertEqual(left, {"next run": ["TideChart.exe", "data.txt", "uninstall.exe"],
                                "uninstall": None})
        pending = subprocess.run(["wine", "reg", "query", up.PENDING, "/v",
                                  "PendingFileRenameOperations"], env=wine.env(),
                                 capture_output=True, timeout=120).stdout.decode("latin-1")
        self.assertIn("TideChart.exe.tarn-old-00", pending)


if __name__ == "__main__":
    unittest.main()
