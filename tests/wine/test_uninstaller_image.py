"""The uninstall.exe an installation writes, checked as the build checks check launcher.exe
and the packages (tests/buildcheck/pe_checks.py): it is the package's own launcher image, so it
keeps the flags, relocations, import tables and exports, and the manifest's execution level of
the package that wrote it; a per-user package's uninstaller asks for no elevation either. Its
checksum is the one computed over the whole file, which the engine writes (the file's overlay
differs from the package's)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tests", "buildcheck"))
import pe_checks  # noqa: E402

FILES = {"bin/app.exe": b"MZ not really", "docs/read me.txt": b"r" * 3000}
PACKAGES = {"machine": ((), "requireAdministrator"), "user": (("--per-user",), "asInvoker")}


class UninstallerImage(harness.InOwnPrefix):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tree = os.path.join(cls.dir, "tree")
        ip.write_tree(tree, FILES)
        cls.images = {}
        for name, (options, _) in PACKAGES.items():
            package = ip.build(harness.TARNPKG, tree, os.path.join(cls.dir, name + ".exe"),
                               "--title", "Tarn Image " + name, *options)
            target = os.path.join(cls.wine.prefix, "drive_c", "Tarn Image " + name)
            result, box = cls.wine.run_with_box(package, timeout=300, cmdline=ip.command_line(
                cls.wine, package, "/S", "/D=C:\\Tarn Image " + name))
            assert (result.returncode, box) == (ip.INSTALLED, None), result
            cls.images[name] = pe_checks.load(os.path.join(target, "uninstall.exe"))

    def assert_all(self, results):
        for passed, message in results:
            self.assertTrue(passed, message)

    def test_image_as_the_package_made_it(self):
        for name, (_, level) in PACKAGES.items():
            with self.subTest(name):
                pe = self.images[name]
                self.assert_all(pe_checks.flags(pe) + pe_checks.relocations(pe) +
                                pe_checks.imports(pe) + pe_checks.exports(pe) +
                                pe_checks.manifest(pe, level))

    def test_checksum(self):
        for pe in self.images.values():
            self.assert_all(pe_checks.checksum(pe))


if __name__ == "__main__":
    unittest.main()
