"""The installer when the machine fails it: a target drive that fills up in the middle of a file
or while the uninstaller is written, a file of an earlier installation held open by another
program, a large installation killed at several points, and an uninstaller whose copy fills
the temporary folder's drive.

A full drive ends with exit code 6, a file in use with 2, each with one message naming the file
and the system's reason (none under /S; a visible run asks Retry or Cancel about a file another
program holds, and anything but Retry ends with 3); afterwards the target holds exactly what it
held before the run, byte for byte: no file of this run, nothing half-written, no backup. A killed run is
followed by a run of the same installer that leaves exactly the payload and its uninstaller;
the killed run's temporary engine file is never reused.

The full-drive cases need root for a tmpfs of a few hundred KiB, mounted inside the test's
folder and mapped as a drive letter of the prefix; they are skipped when mount is refused."""
import contextlib
import glob
import hashlib
import os
import signal
import subprocess
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
from harness import HOLDER, HeldFile  # noqa: E402
from uninstall_package import KEY, STAYED, lay_out, menu_link  # noqa: E402

WINE = harness.Wine.session()
TITLE = "Tarn Faults"
PAGE = 4096  # tmpfs allocates whole pages
DISK_FULL, SHARING_VIOLATION = 112, 32


def random_bytes(size, seed):
    """Bytes that DEFLATE cannot shrink, the same on every run."""
    import random
    return random.Random(seed).randbytes(size)


@contextlib.contextmanager
def small_drive(wine, folder, letter, kib):
    """A tmpfs of `kib` KiB at folder, as drive letter: of the prefix."""
    os.makedirs(folder)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % kib, "tmpfs", folder],
                             capture_output=True, text=True)
    if mounted.returncode:
        raise unittest.SkipTest("mount refused: " + mounted.stderr.strip())
    link = os.path.join(wine.prefix, "dosdevices", letter + ":")
    os.symlink(folder, link)
    try:
        yield folder
    finally:
        os.unlink(link)
        subprocess.run(["umount", folder], check=True)


def free_bytes(folder):
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


class Faults(harness.InOwnPrefix):
    def package(self, name, files, *options):
        folder = os.path.join(self.dir, name)
        ip.write_tree(folder, files)
        return ip.build(harness.TARNPKG, folder, folder + ".exe", "--title", TITLE, *options)

    def install(self, package, target, *words, box=True):
        """Runs package into target (a Windows path); with box, through boxreader."""
        line = ip.command_line(self.wine, package, *words, "/D=" + target)
        if box:
            return self.wine.run_with_box(package, timeout=600, cmdline=line)[0]
        return self.wine.run(package, [*words, "/D=" + target], timeout=600)

    def expect_failure(self, result, lead, path, error, silent, code=ip.FAILED):
        self.assertEqual(result.returncode, code, result)
        if silent:
            self.assertEqual(result.boxes, [])
            return
        self.assertEqual(len(result.boxes), 1, result.boxes)
        self.assertEqual(result.boxes[0]["caption"], TITLE)
        self.assertEqual(result.boxes[0]["text"], "\r\n".join(
            [lead, path, self.wine.system_text(error).strip(), "", "Nothing was installed."]))

    def start_menu(self):
        """{folder: digest} of the product's Start-menu folders (all users' and the user's)."""
        drive = os.path.join(self.wine.prefix, "drive_c")
        return {path: ip.digest(path) for path in glob.glob(os.path.join(
            drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", TITLE)) +
            glob.glob(os.path.join(drive, "users", "*", "AppData", "Roaming", "Microsoft",
                                   "Windows", "Start Menu", "Programs", TITLE))}

    # -- a full drive ---------------------------------------------------------------------------

    def test_full_drive_undoes_the_run(self):
        """Each case on a drive of its own: a new target, an earlier installation, and a drive
        that holds the files but not the uninstaller (into a new target, and over an earlier
        installation, whose uninstaller and Start-menu shortcut must survive)."""
        earlier = {"a.txt": b"earlier a\r\n", "keep.txt": b"the earlier installation's\r\n"}
        v1 = self.package("full-v1", earlier)
        shortcut = ("--shortcut", "App=a.txt")
        v1_shortcut = self.package("full-v1-shortcut", earlier, *shortcut)
        big = random_bytes(512 << 10, 1)  # twice the drive
        middle = self.package("full-mid", {"a.txt": b"later a\r\n", "big.bin": big,
                                           "z.txt": b"after\r\n"})
        drive_kib = 256
        # case: (letter, earlier installation, package, file that fails, lead, silent); a
        # package given as a tuple of options is one that fills the drive (below)
        cases = {
            "new target": ("t", None, middle, "big.bin", "Could not write the file", False),
            "new target silent": ("u", None, middle, "big.bin", "", True),
            "over an earlier installation": ("v", v1, middle, "big.bin",
                                             "Could not write the file", False),
            "uninstaller, new target": ("w", None, (), "uninstall.exe",
                                        "Could not write the uninstaller", False),
            "uninstaller over an earlier one": ("x", v1_shortcut, shortcut, "uninstall.exe",
                                                "Could not write the uninstaller", False),
        }
        with contextlib.ExitStack() as stack:
            roots = {name: stack.enter_context(small_drive(
                self.wine, os.path.join(self.dir, "drive-" + letter), letter, drive_kib))
                for name, (letter, *_) in cases.items()}
            before = {}
            for name, (letter, earlier_package, *_) in cases.items():
                if earlier_package:
                    result = self.install(earlier_package, letter.upper() + ":\\app", "/S",
                                          box=False)
                    self.assertEqual(result.returncode, ip.INSTALLED, result)
                before[name] = ip.digest(roots[name])
            menu = self.start_menu()
            self.assertEqual([sorted(folder) for folder in menu.values()], [["App.lnk"]])
            # The files fill the drive to its last page; the uninstaller, whose list grows by
            # the long names of empty files (which take no page), cannot follow, not even in
            # the pages of an earlier uninstaller it would replace.
            packages = {}
            for name, (letter, _, package, *_) in cases.items():
                packages[name] = package
                if isinstance(package, tuple):
                    changed = {"a.txt": b"later a\r\n",  # one page
                               "filler.bin": random_bytes(free_bytes(roots[name]) - PAGE, 2)}
                    for i in range(40):
                        changed["%02d" % i + "n" * 200 + ".txt"] = b""
                    packages[name] = self.package("full-" + letter, changed, *package)

            def run(name):
                letter, _, _, _, _, silent = cases[name]
                return name, self.install(packages[name], letter.upper() + ":\\app",
                                          *(["/S"] if silent else []))
            with ThreadPoolExecutor(len(cases)) as pool:
                results = dict(pool.map(run, cases))
            after = {name: ip.digest(roots[name]) for name in cases}
        self.assertEqual(self.start_menu(), menu)
        for name, (letter, _, _, failed, lead, silent) in cases.items():
            with self.subTest(name):
                self.expect_failure(results[name], lead, letter.upper() + ":\\app\\" + failed,
                                    DISK_FULL, silent, ip.DISK_FULL)
                self.assertEqual(after[name], before[name])

    # -- a file in use ---------------------------------------------------------------------------

    def test_file_in_use_leaves_the_earlier_installation_whole(self):
        """holder.exe keeps one file of the earlier installation open without sharing, as a
        running program does; the later package replaces every file and adds one."""
        earlier = {"1 first.txt": b"earlier 1\r\n", "2 held.dll": b"earlier 2\r\n",
                   "3 last.txt": b"earlier 3\r\n"}
        v1 = self.package("inuse-v1", earlier)
        v2 = self.package("inuse-v2", {"1 first.txt": b"later 1\r\n", "2 held.dll": b"later 2\r\n",
                                       "3 last.txt": b"later 3\r\n", "4 new.txt": b"new\r\n"})
        # case: (held file, lead, silent)
        cases = {
            "a file": ("2 held.dll", "Could not create the file", False),
            "a file, silent": ("2 held.dll", "", True),
            "the uninstaller": ("uninstall.exe", "Could not write the uninstaller", False),
        }
        wine = self.wine
        roots, before = {}, {}
        for i, name in enumerate(cases):
            roots[name] = os.path.join(wine.prefix, "drive_c", "inuse%d" % i)
            result = self.install(v1, "C:\\inuse%d" % i, "/S", box=False)
            self.assertEqual(result.returncode, ip.INSTALLED, result)
            before[name] = ip.digest(roots[name])

        def run(name):
            i = list(cases).index(name)
            return name, self.install(v2, "C:\\inuse%d" % i, *(["/S"] if cases[name][2] else []))
        with contextlib.ExitStack() as stack:
            for name, (held, *_) in cases.items():
                stack.enter_context(HeldFile(wine, os.path.join(roots[name], held)))
            with ThreadPoolExecutor(len(cases)) as pool:
                results = dict(pool.map(run, cases))
            after = {name: ip.digest(roots[name]) for name in cases}
        for name, (held, lead, silent) in cases.items():
            with self.subTest(name):
                i = list(cases).index(name)
                path = "C:\\inuse%d\\%s" % (i, held)
                if held == "2 held.dll" and not silent:  # OK is not Retry: cancelled
                    self.assertEqual(results[name].returncode, ip.ABORTED, results[name])
                    self.assertEqual([b["text"].split("\r\n")[:2] for b in results[name].boxes],
                                     [["Another program is using this file:", path]])
                else:
                    self.expect_failure(results[name], lead, path, SHARING_VIOLATION, silent)
                self.assertEqual(after[name], before[name])

    def test_file_this_run_wrote_held_while_the_run_is_undone(self):
        """Another program opens a file this run has just written over the user's (a virus
        scanner, an indexer or the user may) before the run is undone. The failure box (a later
        entry is damaged) waits until holder.exe holds the new file. Without sharing its
        deletion, the holder keeps the file from being removed; sharing it (as scanners do), the
        file is removed but its name stays taken until the holder lets go. Either way the run
        waits for the holder, up to two seconds, and then puts the user's file back under its
        name. Held for longer, the run's file stays (without sharing) and the user's file stays
        under its backup name: it is never deleted."""
        wine = self.wine
        users = {"a.txt": b"the user's own a.txt\r\n", "mine.txt": b"the user's\r\n"}
        ours = {"a.txt": b"this run's a.txt\r\n", "b.bin": random_bytes(1 << 16, 21)}
        package = self.package("held-new", ours)
        ip.damaged(package, "b.bin", "crc")
        digest = {name: hashlib.sha256(data).hexdigest() for name, data in users.items()}
        backup = {"a.txt.tarn-old-00": digest["a.txt"], "mine.txt": digest["mine.txt"]}
        # case: (holder's words after the path and READY-PATH: milliseconds held, and after
        # which file is gone, "share"; the target while held; the target afterwards)
        cases = {
            "not shared, held long": (["20000"], {**backup, "a.txt": hashlib.sha256(
                ours["a.txt"]).hexdigest()}, None),
            "not shared, let go soon": (["300", "b.bin"], None, digest),
            "deletion shared, let go soon": (["300", "b.bin", "share"], None, digest),
            "deletion shared, held long": (["6000", "b.bin", "share"], None, backup),
        }
        for i, (name, (holding, left_while_held, left)) in enumerate(cases.items()):
            with self.subTest(name):
                target = "heldnew%d" % i
                root = os.path.join(wine.prefix, "drive_c", target)
                ip.write_tree(root, users)
                ready = root + ".ready"
                line = ip.command_line(wine, package, "/D=C:\\" + target)
                out = {}
                runner = threading.Thread(target=lambda: out.setdefault("run", wine.run_with_box(
                    package, timeout=300, cmdline=line, press_after=ready)[0]))
                runner.start()
                while runner.is_alive() and not os.path.exists(os.path.join(root, "b.bin")):
                    time.sleep(0.01)  # a.txt is written and closed
                words = [wine.winpath(os.path.join(root, "a.txt")), wine.winpath(ready),
                         holding[0]]
                if len(holding) > 1:
                    words += [wine.winpath(os.path.join(root, holding[1])), *holding[2:]]
                holder = threading.Thread(target=wine.run, args=(HOLDER, words),
                                          kwargs={"timeout": 120})
                holder.start()
                runner.join()
                while_held = ip.digest(root)
                holder.join()
                result = out["run"]
                self.assertEqual(result.returncode, ip.DAMAGED, result)
                self.assertEqual(len(result.boxes), 1, result.boxes)
                self.assertIn("C:\\%s\\b.bin" % target, result.boxes[0]["text"])
                if left_while_held:
                    self.assertEqual(while_held, left_while_held)
                if left:
                    self.assertEqual(ip.digest(root), left)

    def test_name_carried_twice_ends_as_the_users_file(self):
        """A package built on a case-sensitive file system may carry A.txt and a.txt, one file
        on Windows: undone, the name holds the user's file again and no backup stays."""
        wine = self.wine
        users = {"a.txt": b"the user's own a.txt\r\n"}
        # tarnpkg refuses two names Windows folds to one: its script is edited to carry them.
        built = self.package("twice", {"A.txt": b"upper\r\n", "C.txt": b"lower\r\n",
                                       "b.bin": random_bytes(1 << 16, 22)})
        package = ip.with_script(built, built[:-len(".exe")] + "-edited.exe",
                                 lambda s: s.replace(b"C.txt\0", b"a.txt\0"))
        ip.damaged(package, "b.bin", "crc")
        root = os.path.join(wine.prefix, "drive_c", "twice")
        ip.write_tree(root, users)
        result = self.install(package, "C:\\twice", "/S", box=False)
        self.assertEqual(result.returncode, ip.DAMAGED, result)
        # (Put back under the first record's spelling: the same name on Windows.)
        self.assertEqual({name.lower(): digest for name, digest in ip.digest(root).items()},
                         {"a.txt": hashlib.sha256(users["a.txt"]).hexdigest()})

    # -- a killed run ----------------------------------------------------------------------------

    def test_uninstaller_copy_that_fills_the_temporary_drive_is_removed(self):
        """The uninstaller copies itself into the temporary folder before it removes anything.
        Here TEMP and TMP lie on a drive with room for the launcher's engine file and one page
        more, so that the copy fails half-written (disk full): the original deletes it again,
        removes nothing ("/S": exit code 2, no box), and the drive is empty afterwards."""
        engine = os.path.getsize(os.path.join(harness.WIN32_DIR, "engines", "installer.dll"))
        with WINE.disposable() as wine:
            root, uninstaller = lay_out(wine, "Copy Full", {"app.exe": b"a"}, key=KEY)
            self.assertGreater(os.path.getsize(uninstaller), 2 * PAGE)
            link = menu_link(wine, "Copy Full")
            installed = (ip.digest(root), True, True)
            pages = -(-engine // PAGE) + 1
            with small_drive(wine, os.path.join(self.dir, "temp-drive"), "t",
                             pages * PAGE // 1024) as temp:
                wine.set_temp_folder("T:\\")
                result = wine.run_with_box(uninstaller, ["/S"], timeout=120)[0]
                left_in_temp = os.listdir(temp)
            after = (ip.digest(root), os.path.exists(link), wine.key_exists(KEY))
        self.assertEqual(result.returncode, STAYED, result)
        self.assertEqual(result.boxes, [])
        self.assertEqual(after, installed, "(target, shortcut folder, key)")
        self.assertEqual(left_in_temp, [])

    def test_killed_run_then_a_new_run_installs_exactly_the_payload(self):
        """The launcher is killed (SIGKILL of its process: no code of it runs any more, as
        with TerminateProcess or wineserver -k) when the test sees the run reach a point; the
        same installer is then run again into the same target."""
        big = {"1 first.bin": random_bytes(6 << 20, 11), "2 second.bin": random_bytes(10 << 20, 12),
               "3 third.bin": random_bytes(10 << 20, 13), "4 small.txt": b"small\r\n",
               "5 last.bin": random_bytes(6 << 20, 15)}
        package = self.package("kill", big)
        payload = ip.digest(os.path.join(self.dir, "kill"))
        earlier = {name: b"earlier " + name.encode() for name in big}
        v1 = self.package("kill-v1", earlier)
        wine = self.wine
        temp = wine.temp_dir()

        def size(root, name):
            try:
                return os.path.getsize(os.path.join(root, name))
            except OSError:
                return -1

        # point: (earlier installation, reached(root, new KRX files in the temporary folder))
        points = {
            "engine extraction": (False, lambda root, krx: krx and not os.path.exists(root)),
            "first file": (False, lambda root, krx: 0 < size(root, "1 first.bin") < len(
                big["1 first.bin"])),
            "middle": (False, lambda root, krx: len(big["3 third.bin"]) // 3 < size(
                root, "3 third.bin") < len(big["3 third.bin"])),
            "after the last file": (False, lambda root, krx: size(root, "5 last.bin") == len(
                big["5 last.bin"])),
            "uninstaller begun": (False, lambda root, krx: size(root, "uninstall.exe") >= 0),
            # Then only the key's values and the backups' removal are left.
            "uninstaller written": (False, lambda root, krx: size(
                root, "uninstall.exe") == whole["uninstall.exe"]),
            "middle, over an earlier installation": (True, lambda root, krx: len(
                big["3 third.bin"]) // 3 < size(root, "3 third.bin") < len(big["3 third.bin"])),
        }
        whole = {}  # the uninstaller's size, from the first completed run (every target's
        outcomes = {}  # path has the same length)
        for i, (point, (has_earlier, reached)) in enumerate(points.items()):
            target = "C:\\kill%d" % i
            root = os.path.join(wine.prefix, "drive_c", "kill%d" % i)
            if has_earlier:
                result = self.install(v1, target, "/S", box=False)
                self.assertEqual(result.returncode, ip.INSTALLED, result)
            krx_before = set(glob.glob(os.path.join(temp, "KRX*")))
            run = subprocess.Popen(["wine", package, "/S", "/D=" + target], env=wine.env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
            deadline = time.time() + 600
            while run.poll() is None and time.time() < deadline and not reached(
                    root, set(glob.glob(os.path.join(temp, "KRX*"))) - krx_before):
                time.sleep(0.002)
            harness.kill_run(run.pid)
            run.wait()
            killed = {name: size(root, name) for name in sorted(os.listdir(root))} if (
                os.path.exists(root)) else None
            krx_left = set(glob.glob(os.path.join(temp, "KRX*")))
            result = self.install(package, target, "/S", box=False)
            whole.setdefault("uninstall.exe", size(root, "uninstall.exe"))
            outcomes[point] = (run.returncode, result, ip.digest(root),
                               krx_left, set(glob.glob(os.path.join(temp, "KRX*"))))
            # What the killed run left (file sizes), for the record.
            print("%s: exit %s, left %s" % (point, run.returncode, killed), file=sys.stderr)

        for point, (code, result, tree, krx_left, krx_after) in outcomes.items():
            with self.subTest(point):
                self.assertEqual(code, -signal.SIGKILL, "the run ended before the kill")
                self.assertEqual(result.returncode, ip.INSTALLED, result)
                # The new run's own engine file is gone; the killed run's is never reused.
                self.assertEqual(krx_after, krx_left)
                uninstaller = tree.pop("uninstall.exe", None)
                self.assertIsNotNone(uninstaller)
                # A killed run's backups of replaced files stay: the only copy of each earlier
                # file. Nothing else is left beside the payload.
                backups = {name: tree.pop(name) for name in list(tree) if ".tarn-old-" in name}
                self.assertEqual(tree, payload)
                if points[point][0]:
                    replaced = {name[:-len(".tarn-old-00")] for name in backups}
                    self.assertIn("3 third.bin", replaced)
                    self.assertEqual(backups, {name + ".tarn-old-00": ip.digest(
                        os.path.join(self.dir, "kill-v1"))[name] for name in replaced})
                else:
                    self.assertEqual(backups, {})
