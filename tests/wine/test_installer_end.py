"""What an installation leaves for the launcher's end of run: the command of --run with
$INSTDIR replaced by a target that holds spaces, which then really runs after a visible
installation; no restart of --restart under /S (exit code 3010 says it is needed); neither
after a failed installation; and a command that no longer fits in 127 characters once
$INSTDIR is replaced, reported instead of cut. Seen in the relay trace of the
launcher's own calls, in a prefix of its own (a shutdown request ends every process there)."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402

WINE = harness.Wine.session()
MARKER = os.path.join(harness.TOOLS_DIR, "marker.exe")
PROGRAM = "instend.exe"
CALLS = ("ExitWindowsEx", "WinExec", "ExitProcess")


class InstallerEndOfRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-installer-end-")
        tree = os.path.join(d, "tree")
        ip.write_tree(tree, {"data.txt": b"x" * 5000})
        shutil.copy(MARKER, os.path.join(tree, "marker.exe"))
        run = '"$INSTDIR\\marker.exe" "$INSTDIR\\ran.txt" installed'
        long_run = " ".join("$INSTDIR\\%d" % i for i in range(4))  # 4 targets > 127 characters
        cases = {  # name: (build options, damaged, target, silent)
            "command": (["--run", run], False, "C:\\end\\Command Target", False),
            "restart": (["--restart"], False, "C:\\end\\restart", True),
            "failed": (["--run", run, "--restart"], True, "C:\\end\\failed", True),
            "too long": (["--run", long_run], False, "C:\\end\\" + "long" * 10, False),
        }
        cls.runs, cls.targets = {}, {}
        with WINE.disposable() as wine:
            wine.import_registry(harness.RELAY_REG.format(include=PROGRAM))
            drive = os.path.join(wine.prefix, "drive_c")
            for name, (options, damaged, target, silent) in cases.items():
                os.makedirs(os.path.join(d, name))
                package = ip.build(harness.TARNPKG, tree, os.path.join(d, name, PROGRAM),
                                   "--title", "End " + name, *options)
                if damaged:
                    ip.damaged(package, "data.txt", "crc")
                # One after the other: a restart ends whatever else runs in the prefix.
                words = (["/S"] if silent else []) + ["/D=" + target]
                result = wine.run_with_box(package, timeout=300, env={"WINEDEBUG": "+relay"},
                                           cmdline=ip.command_line(wine, package, *words))[0]
                cls.runs[name] = (result, harness.traced_calls(result.stderr, package, CALLS))
                cls.targets[name] = os.path.join(drive, *target[3:].split("\\"))
                if name == "command":
                    # The command runs on after the launcher has ended.
                    cls.ran = ip.written_by_command(os.path.join(cls.targets[name], "ran.txt"))
            cls.left = {name: ip.digest(path) for name, path in cls.targets.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_command_with_the_target_runs_after_the_installation(self):
        result, calls = self.runs["command"]
        self.assertEqual(result.returncode, ip.INSTALLED)
        self.assertEqual([c.split("(")[0] for c in calls], ["WinExec", "ExitProcess"])
        self.assertIn('\\"C:\\\\end\\\\Command Target\\\\marker.exe\\" '
                      '\\"C:\\\\end\\\\Command Target\\\\ran.txt\\" installed', calls[0])
        self.assertEqual(getattr(self, "ran", None), "installed")

    def test_silent_restart_is_left_to_the_caller(self):
        result, calls = self.runs["restart"]
        self.assertEqual(result.returncode, ip.RESTART_NEEDED)
        self.assertEqual(calls, ["ExitProcess(00000bc2)"])

    def test_failed_installation_neither_restarts_nor_runs(self):
        result, calls = self.runs["failed"]
        self.assertEqual(calls, ["ExitProcess(00000008)"])
        self.assertEqual(self.left["failed"], {})

    def test_command_that_no_longer_fits_is_reported_not_cut(self):
        result, calls = self.runs["too long"]
        self.assertEqual(calls, ["ExitProcess(00000002)"])
        self.assertEqual(len(result.boxes), 1, result.boxes)
        # The installation itself stands.
        self.assertEqual(sorted(self.left["too long"]), ["data.txt", "marker.exe", "uninstall.exe"])


if __name__ == "__main__":
    unittest.main()
