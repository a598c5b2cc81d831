"""launcher.exe away from its preferred base. The launcher is marked dynamic-base, so Windows
may map it anywhere; then every absolute address in it must be in its relocation table. The
shipped launcher.exe is rebased here by that table onto 0x10000000 and run there: with a probe
engine through its windows, painting and services, and as an installer that installs a tree.
An address the table misses still points at the old base, where nothing is mapped."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import pe_rebase  # noqa: E402
import ui_package  # noqa: E402

WINE = harness.Wine.session()
BASE = 0x10000000
FILES = {"bin/app.exe": b"MZ not really", "docs/read me.txt": b"r" * 70000}
# Shows the status window, lets its timer and paint run, and sends the private messages.
PROBE_SCRIPT = "pump 1500\nsend status 0x401 0 0\nsend background 0x402 0 0\nreport\n"


class RebasedLauncher(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarn-rebased-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.launcher = pe_rebase.rebased(harness.LAUNCHER, BASE,
                                         os.path.join(cls.dir, "launcher.exe"))

    def test_probe_run_with_windows(self):
        bitmap = os.path.join(self.dir, "probe.bmp")
        ui_package.probe_package.write_bitmap(bitmap, 64, 32)
        exe = ui_package.probe_package.build(os.path.join(self.dir, "probe.exe"), harness.TARNPKG,
                                             self.launcher, ui_package.PROBE, PROBE_SCRIPT,
                                             bitmap).path
        result, report = ui_package.run(WINE, exe)
        self.assertEqual(0, result.returncode, result)
        self.assertIsNotNone(report, result)
        self.assertIn("end.result", report, "the probe did not run to its end")
        self.assertEqual(BASE, report["Instance"])
        # The services and exports the engine reaches lie in the moved image.
        for key in ("ExtractEntryProc", "CrcUpdateProc", "export.MainWndProc",
                    "export.StubFileWrite"):
            self.assertTrue(BASE < report[key] < BASE + 0x10000, key)
        self.assertEqual(1, report["export.MainWndProc.matches"])

    def test_installs_a_tree(self):
        tree = os.path.join(self.dir, "tree")
        ip.write_tree(tree, FILES)
        package = ip.build(harness.TARNPKG, tree, os.path.join(self.dir, "setup.exe"),
                           "--title", "Tarn Rebased", "--launcher", self.launcher)
        target = os.path.join(WINE.prefix, "drive_c", "Tarn Rebased")
        shutil.rmtree(target, ignore_errors=True)
        self.addCleanup(shutil.rmtree, target, ignore_errors=True)
        result, box = WINE.run_with_box(package, timeout=300, cmdline=ip.command_line(
            WINE, package, "/S", "/D=C:\\Tarn Rebased"))
        self.assertEqual((result.returncode, box), (ip.INSTALLED, None), result)
        self.assertEqual(ip.installed(target), ip.digest(tree))


if __name__ == "__main__":
    unittest.main()
