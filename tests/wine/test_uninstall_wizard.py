"""The uninstaller's pages, for an installation made by a package with pages (tarnpkg --ui
wizard), walked by tools/walker.exe as in test_wizard: the confirmation names the product and
the folder, and its Cancel leaves everything installed (exit code 4) while "/S" then removes it
without a window; Enter (Uninstall) goes through the progress page, where nothing can be
pressed, to the completion page and leaves nothing; a file another program holds is named on
the completion page, which then does not claim a clean removal (exit code 2)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import tarn_format as tf  # noqa: E402
import uninstall_package as up  # noqa: E402
from harness import HeldFile  # noqa: E402
from uninstall_package import DECLINED, REMOVED, STAYED  # noqa: E402
from wizard_walk import assert_inside, by_text, walk  # noqa: E402

KEYS = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
FILES = {"data/part%03d.txt" % i: b"part %d\n" % i for i in range(20)}
# Enough files that the removal lasts while the walker reads the progress page: the copy
# answers the walker's messages only between two files.
MANY = {"data/part%04d.txt" % i: b"part %d\n" % i for i in range(1000)}
LABEL = "Uninstalling &from:"


def visible(step, kind):
    """The texts of the visible controls of class `kind` on a page step (by_text() keeps one
    control a text, and several have none)."""
    return [c["text"] for c in step["controls"] if c["visible"] and c["class"] == kind]


class UninstallPages(harness.InOwnPrefix):
    """One prefix; each test installs its own product (title, app id, folder) silently."""

    def install(self, name, files=FILES):
        """Installs product "Unwizard NAME" with `files` into C:\\unwiz\\NAME with "/S";
        returns (title, POSIX folder, POSIX uninstall.exe, key)."""
        title, folder = "Unwizard " + name, "C:\\unwiz\\" + name
        tree = os.path.join(self.dir, name)
        ip.write_tree(tree, files)
        package = ip.build(harness.TARNPKG, tree, os.path.join(self.dir, name + ".exe"),
                           "--title", title, "--app-id", "Unwizard" + name, "--ui", "wizard",
                           "--shortcut", "Part=" + min(files).replace("/", "\\"))
        result, box = self.wine.run_with_box(package, timeout=300, cmdline=ip.command_line(
            self.wine, package, "/S", "/D=" + folder))
        self.assertEqual((result.returncode, box), (ip.INSTALLED, None), result)
        root = os.path.join(self.wine.prefix, "drive_c", "unwiz", name)
        uninstaller = os.path.join(root, "uninstall.exe")
        # The list carries the package's choice of pages.
        self.assertTrue(up.read(uninstaller).flags & tf.UNINSTALL_WIZARD)
        return title, root, uninstaller, KEYS + "\\Unwizard" + name

    def test_confirmation_names_product_and_folder_and_cancel_keeps_everything(self):
        title, root, uninstaller, key = self.install("kept")
        before = ip.digest(root)
        report = walk(self.wine, uninstaller, "page=Uninstall " + title, "click=Cancel")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], DECLINED)
        confirm = report["steps"][0]
        self.assertEqual(confirm["caption"], title + " Uninstall")
        texts = list(by_text(confirm))
        self.assertIn(title + " and the files it installed in the folder below will be removed "
                      "from your computer. Files you added there stay.", texts)
        self.assertEqual(texts[texts.index(LABEL) + 1], "C:\\unwiz\\kept")
        page = by_text(confirm)
        self.assertTrue(page["&Uninstall"]["focused"])
        self.assertTrue(page["Cancel"]["enabled"])
        self.assertFalse(page["< &Back"]["enabled"])
        self.assertNotIn("B&rowse...", page)
        assert_inside(self, confirm)
        self.assertEqual(ip.digest(root), before)
        self.assertTrue(self.wine.key_exists(key))
        # The silent run of the same uninstaller shows no page and removes everything.
        result, box = self.wine.run_with_box(uninstaller, ["/S"], timeout=300)
        self.assertEqual((result.returncode, box, result.windows), (REMOVED, None, []))
        self.assertTrue(up.gone(root), os.listdir(root) if os.path.exists(root) else "")
        self.assertFalse(self.wine.key_exists(key))

    def test_uninstall_walks_progress_to_completion_and_leaves_nothing(self):
        title, root, uninstaller, key = self.install("clean", MANY)
        report = walk(self.wine, uninstaller, "page=Uninstall " + title, "key=RETURN",
                      "page=Please wait while %s is being removed." % title,
                      "page=Uninstallation complete", "click=&Finish")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], REMOVED)
        progress, done = report["steps"][2], report["steps"][3]
        self.assertEqual(progress["caption"], title + " Uninstall")
        page = by_text(progress)
        self.assertEqual(len(visible(progress, "msctls_progress32")), 1)
        # Nothing to press while files go: a removal cannot be undone halfway.
        for name in ("< &Back", "&Next >", "Cancel"):
            self.assertFalse(page[name]["enabled"], name)
        page = by_text(done)
        self.assertIn(title + " has been removed from your computer.", page)
        self.assertTrue(page["&Finish"]["focused"])
        self.assertEqual(visible(done, "Edit"), [])
        assert_inside(self, done)
        # The original ends with the copy's result; the copy removes the folder after.
        self.assertTrue(up.gone(root), os.listdir(root) if os.path.exists(root) else "")
        self.assertFalse(self.wine.key_exists(key))

    def test_held_file_is_named_on_the_completion_page(self):
        title, root, uninstaller, key = self.install("held")
        held = os.path.join(root, "data", "part007.txt")
        with HeldFile(self.wine, held):
            report = walk(self.wine, uninstaller, "page=Uninstall " + title,
                          "click=&Uninstall", "page=Uninstallation incomplete", "click=&Finish")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], STAYED)
        self.assertTrue(up.gone(uninstaller))
        page = by_text(report["steps"][2])
        self.assertIn(title + " has been removed, except for these items, which could not be "
                      "removed:", page)
        self.assertNotIn(title + " has been removed from your computer.", page)
        self.assertEqual(visible(report["steps"][2], "Edit"),
                         ["C:\\unwiz\\held\\data\\part007.txt"])
        assert_inside(self, report["steps"][2])
        self.assertEqual(ip.digest(root), {"data": "dir", "data/part007.txt": ip.digest(
            os.path.join(root, "data"))["part007.txt"]})
        self.assertFalse(self.wine.key_exists(key))


if __name__ == "__main__":
    unittest.main()
