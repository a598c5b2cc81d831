"""A package that carries its product's identity: a version resource (title, version,
publisher, description, copyright) and the author's .ico as its icon, both in the resource
section tarnpkg appends to the launcher image, with the PE headers moved over the DOS stub.
Wine loads and runs it: it installs silently (exit 0, the files as in the folder), and the
uninstall.exe it writes (the package's image up to its overlay, so the new section too) has
the same strings and icon, keeps a sound section layout, and uninstalls (exit 0, the folder
gone). The first status text a visible run paints names the product, as a relay trace of the
launcher's DrawTextA calls shows."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
from uninstall_package import REMOVED, gone  # noqa: E402

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tests", "buildcheck"))
import check_package  # noqa: E402
import pe_checks  # noqa: E402

FILES = {"bin/tide.exe": b"MZ not really" * 50, "docs/read me.txt": b"r" * 3000}
TITLE = "Tide Chart"
STRINGS = {"ProductName": TITLE, "ProductVersion": "2.7.1", "FileVersion": "2.7.1",
           "CompanyName": "Harbour Tools", "FileDescription": "Tide Chart installer",
           "LegalCopyright": "(c) 2026 Harbour Tools"}


class PackageIdentity(harness.InOwnPrefix):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        from PIL import Image
        tree = os.path.join(cls.dir, "tree")
        ip.write_tree(tree, FILES)
        cls.icon = os.path.join(cls.dir, "tide.ico")
        picture = Image.new("RGBA", (32, 32), (10, 90, 160, 255))
        picture.paste((250, 220, 40, 255), (8, 8, 24, 24))
        picture.save(cls.icon, sizes=[(16, 16), (32, 32)])
        cls.package = ip.build(harness.TARNPKG, tree, os.path.join(cls.dir, "tide-setup.exe"),
                               "--title", TITLE, "--version", "2.7.1", "--publisher",
                               "Harbour Tools", "--description", "Tide Chart installer",
                               "--copyright", "(c) 2026 Harbour Tools", "--icon", cls.icon)
        cls.target = os.path.join(cls.wine.prefix, "drive_c", "Tide Chart")
        cls.install, cls.box = cls.wine.run_with_box(cls.package, timeout=300, cmdline=ip.command_line(
            cls.wine, cls.package, "/S", "/D=C:\\Tide Chart"))
        cls.installed = ip.digest(cls.target) if os.path.isdir(cls.target) else {}
        cls.uninstaller = os.path.join(cls.target, "uninstall.exe")
        cls.uninstaller_pe = (pe_checks.load(cls.uninstaller)
                              if os.path.exists(cls.uninstaller) else None)
        cls.uninstall = cls.wine.run(cls.uninstaller, ["/S"], timeout=300)

    def test_installs_and_uninstalls(self):
        self.assertEqual((self.install.returncode, self.box), (ip.INSTALLED, None), self.install)
        expected = ip.digest(os.path.join(self.dir, "tree"))
        expected["uninstall.exe"] = self.installed.get("uninstall.exe")
        self.assertEqual(self.installed, expected)
        self.assertEqual(self.uninstall.returncode, REMOVED, self.uninstall)
        self.assertTrue(gone(self.target), "the target stays")

    def test_package_and_uninstaller_carry_the_identity(self):
        self.assertIsNotNone(self.uninstaller_pe, "uninstall.exe written")
        for name, pe in (("package", pe_checks.load(self.package)),
                         ("uninstall.exe", self.uninstaller_pe)):
            with self.subTest(name):
                strings, fixed = check_package.version_strings(pe)
                self.assertEqual(strings, STRINGS)
                self.assertEqual(fixed, (0x0002000700010000,) * 2)
                icon = check_package.icon_images(pe)
                self.assertEqual([i[:3] for i in icon], [(16, 16, 32), (32, 32, 32)])
                self.assertEqual(icon, check_package.ico_images(self.icon))
                for passed, message in pe_checks.layout(pe):
                    self.assertTrue(passed, message)

    def test_first_status_names_the_product(self):
        calls = self.wine.relay(self.package, ["/D=C:\\TideVisible"], timeout=900)
        painted = [line for line in calls if "DrawTextA(" in line]
        self.assertEqual(calls.result.returncode, ip.INSTALLED, calls.result)
        self.assertTrue(painted, "no status text painted")
        self.assertIn('"Initializing Tide Chart Setup..."', painted[0])


if __name__ == "__main__":
    unittest.main()
