"""Two installers at once into one target: while an installation runs (held at its disk
prompt by a package that ends in the middle of a file, until the test has given back the
missing bytes and pressed Retry), a second installer given another spelling of the same folder (other case, a "..", a trailing '\\')
refuses with exit code 5, with one box naming the folder or, under "/S", none, and writes
nothing; the installation's own uninstaller refuses the same way and removes nothing; the
first installation completes with exactly its files. Once it has ended, a new run is not
blocked, and neither is one after an installer killed half-way (the lock goes with its
process)."""
import os
import shutil
import signal
import subprocess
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
TITLE = "Tarn Lock Test"
BUSY = "Another installer or uninstaller is working in this directory:"
SMALL = {"a first.txt": b"small first\r\n", "small only.txt": b"only in the small one\r\n"}
BIG = {"a first.txt": b"big first\r\n", "b big.bin": os.urandom(16 << 20),
       "c last.txt": b"last\r\n"}
PRESSBOX = os.path.join(harness.TOOLS_DIR, "pressbox.exe")


def wait_for(path, timeout=300):
    deadline = time.time() + timeout
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.05)
    return os.path.exists(path)


class TwoInstallers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-lock-")
        packages = {}
        for name, tree in (("small", SMALL), ("big", BIG)):
            ip.write_tree(os.path.join(d, name), tree)
            packages[name] = ip.build(harness.TARNPKG, os.path.join(d, name),
                                      os.path.join(d, name + ".exe"), "--title", TITLE)
        cls.expected = {name: ip.digest(os.path.join(d, name)) for name in packages}
        cls.base = base = "lock-" + uuid.uuid4().hex[:8]
        cls.root = os.path.join(WINE.prefix, "drive_c", base)
        target = "C:\\%s\\Target" % base
        other_spelling = "c:\\%s\\x\\..\\TARGET\\" % base.upper()
        posix = os.path.join(cls.root, "Target")

        # An earlier installation, so that the target holds an uninstaller.
        cls.earlier = WINE.run(packages["small"], ["/S", "/D=" + target], timeout=300)
        # The first installation runs from a package that ends inside "b big.bin": its disk
        # prompt waits, holding the target, until the test has put the missing bytes back
        # and pressed Retry.
        held = os.path.join(d, "held.exe")
        rest = ip.cut(packages["big"], held, "b big.bin")
        with ThreadPoolExecutor(4) as pool:
            first = pool.submit(WINE.run, held, ["/D=" + target], timeout=600)
            cls.first_started = wait_for(os.path.join(posix, "b big.bin"))
            others = {
                "visible": lambda: WINE.run_with_box(packages["small"], timeout=300, cmdline=(
                    ip.command_line(WINE, packages["small"], "/D=" + other_spelling)))[0],
                "silent": lambda: WINE.run_with_box(packages["small"], timeout=300, cmdline=(
                    ip.command_line(WINE, packages["small"], "/S", "/D=" + other_spelling)))[0],
                "uninstall": lambda: WINE.run_with_box(os.path.join(posix, "uninstall.exe"),
                                                       ["/S"], timeout=300)[0],
            }
            futures = {name: pool.submit(run) for name, run in others.items()}
            cls.others = {name: future.result() for name, future in futures.items()}
            cls.first_still_running = not first.done()
            with open(held, "ab") as f:
                f.write(rest)
            cls.pressed = WINE.run(PRESSBOX, [TITLE, "120000"], timeout=300)
            cls.first = first.result()
        cls.after_first = ip.installed(posix)
        cls.again = WINE.run(packages["small"], ["/S", "/D=" + other_spelling], timeout=300)

        # A silent run killed while it writes, then a new one into the same target.
        killed_target = "C:\\%s\\Killed" % base
        killed = subprocess.Popen(["wine", packages["big"], "/S", "/D=" + killed_target],
                                  env=WINE.env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        cls.killed_started = wait_for(os.path.join(cls.root, "Killed", "b big.bin"))
        cls.killed_running = killed.poll() is None
        harness.kill_run(killed.pid)
        killed.wait(timeout=60)
        cls.after_kill = WINE.run(packages["big"], ["/S", "/D=" + killed_target], timeout=600)
        cls.after_kill_tree = ip.installed(os.path.join(cls.root, "Killed"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_second_installer_and_uninstaller_refuse_while_the_first_runs(self):
        self.assertEqual(self.earlier.returncode, ip.INSTALLED, self.earlier)
        self.assertTrue(self.first_started, "the first installation wrote nothing")
        self.assertTrue(self.first_still_running, "the first installation ended too soon")
        visible = self.others["visible"]
        self.assertEqual(visible.returncode, ip.BUSY, visible)
        self.assertEqual([b["caption"] for b in visible.boxes], [TITLE])
        lines = visible.boxes[0]["text"].split("\r\n")
        self.assertEqual(lines[0], BUSY)
        self.assertEqual(lines[1].lower(), "c:\\%s\\target" % self.base)
        for name in ("silent", "uninstall"):
            with self.subTest(name):
                result = self.others[name]
                self.assertEqual((result.returncode, result.boxes), (ip.BUSY, []), result)

    def test_first_installation_completes_untouched(self):
        # The big installation over the small one: its files, and the small one's own file,
        # which neither the refused installer nor the refused uninstaller touched.
        self.assertEqual(self.pressed.returncode, 0, "no disk prompt to answer")
        self.assertEqual(self.first.returncode, ip.INSTALLED, self.first)
        expected = dict(self.expected["big"])
        expected["small only.txt"] = self.expected["small"]["small only.txt"]
        self.assertEqual(self.after_first, expected)

    def test_new_run_is_not_blocked_after_the_first_ended_or_was_killed(self):
        self.assertEqual(self.again.returncode, ip.INSTALLED, self.again)
        self.assertTrue(self.killed_started and self.killed_running,
                        "the installation was not killed while it wrote")
        self.assertEqual(self.after_kill.returncode, ip.INSTALLED, self.after_kill)
        self.assertEqual(self.after_kill_tree, self.expected["big"])


if __name__ == "__main__":
    unittest.main()
