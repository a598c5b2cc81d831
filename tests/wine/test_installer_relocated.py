"""The installer engine loaded away from its preferred base. A DLL is mapped into a process
that already holds other modules, so the loader must be able to move it: the shipped
installer.dll is rebased here (with its own relocation table) onto 0x00400000, where
launcher.exe always sits, and packed as the engine of an installer with a shortcut. The loader
then has to move it again by the same table, and a single address that the table misses points
into nothing: the installation and the uninstaller it writes (which carries the same engine)
must both run through."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import pe_rebase  # noqa: E402

WINE = harness.Wine.session()
LAUNCHER_BASE = 0x00400000
TITLE = "Tarn Relocated"
FILES = {"bin/app.exe": b"MZ not really", "docs/read me.txt": b"r" * 5000}


def rebased_engine(out):
    """installer.dll moved to LAUNCHER_BASE by its relocation table."""
    return pe_rebase.rebased(os.path.join(harness.WIN32_DIR, "engines", "installer.dll"),
                             LAUNCHER_BASE, out)


class RelocatedEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarn-relocated-")
        folder = os.path.join(cls.dir, "tree")
        ip.write_tree(folder, FILES)
        cls.package = ip.build(harness.TARNPKG, folder, os.path.join(cls.dir, "setup.exe"),
                               "--title", TITLE, "--app-id", "TarnRelocated",
                               "--shortcut", "App=bin\\app.exe",
                               "--engine", rebased_engine(os.path.join(cls.dir, "engine.dll")))
        cls.target = os.path.join(WINE.prefix, "drive_c", "Tarn Relocated")
        shutil.rmtree(cls.target, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.target, ignore_errors=True)

    def test_installs_and_uninstalls(self):
        result, box = WINE.run_with_box(self.package, timeout=300, cmdline=ip.command_line(
            WINE, self.package, "/S", "/D=C:\\Tarn Relocated"))
        self.assertEqual((result.returncode, box), (ip.INSTALLED, None), result)
        self.assertEqual(ip.installed(self.target), ip.digest(os.path.join(self.dir, "tree")))
        uninstaller = os.path.join(self.target, "uninstall.exe")
        self.assertEqual(WINE.run(uninstaller, ["/S"], timeout=300).returncode, 0)
        # The uninstaller's copy removes the directory once the original has ended.
        deadline = time.time() + 120
        while os.path.exists(self.target) and time.time() < deadline:
            time.sleep(0.5)
        self.assertFalse(os.path.exists(self.target))


if __name__ == "__main__":
    unittest.main()
