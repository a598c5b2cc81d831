"""The licence page (tarnpkg --license): it stands between welcome and folder, shows the
licence file's text with CRLF line ends in a read-only box, and lets the user on only once the
box "I accept" is checked: Enter and Next do nothing before, unchecking takes Next away again;
Back and Next move between licence, welcome and folder; a silent run shows none of it. Walked
by tools/walker.exe, read back by window enumeration."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
from wizard_walk import assert_inside, by_text, shown, walk  # noqa: E402

WELCOME, LICENSE = "Welcome to Licence Demo Setup", "License Agreement"
FOLDER, FINISH = "Choose the installation folder", "Setup is complete"
LABEL = "Please read the following license &terms. You must accept them to continue."
ACCEPT = "I &accept the terms of the license agreement"
# A BOM, LF and CR line ends, text outside ASCII: the box shows it without the BOM, every
# line ended by CRLF.
LICENSE_FILE = "\ufeff§ 1 Überblick\nUse it freely.\rNo warranty — none at all.\r\n\nEnd.\n"
LICENSE_TEXT = "§ 1 Überblick\r\nUse it freely.\r\nNo warranty — none at all.\r\n\r\nEnd.\r\n"


class LicencePage(harness.InOwnPrefix):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tree = os.path.join(cls.dir, "tree")
        ip.write_tree(tree, {"data.txt": b"licensed data\n"})
        licence = os.path.join(cls.dir, "licence.txt")
        with open(licence, "wb") as f:
            f.write(LICENSE_FILE.encode())
        cls.package = ip.build(harness.TARNPKG, tree, os.path.join(cls.dir, "licence.exe"),
                               "--title", "Licence Demo", "--app-id", "LicenceDemo",
                               "--ui", "wizard", "--license", licence, "--no-uninstall",
                               "--default-dir", "C:\\licence\\default")

    def drive_path(self, winpath):
        return os.path.join(self.wine.prefix, "drive_c", *winpath[3:].split("\\"))

    def test_next_waits_for_acceptance_and_back_and_next_move_between_pages(self):
        report = walk(
            self.wine, self.package, f"page={WELCOME}", "click=&Next >", f"page={LICENSE}",
            # Not accepted: Enter and Next stay on the page, so Back then leads to welcome.
            "key=RETURN", "click=&Next >", "click=< &Back", f"page={WELCOME}", "key=alt+N",
            f"page={LICENSE}", f"click={ACCEPT}", "click=&Next >", f"page={FOLDER}",
            "click=< &Back", f"page={LICENSE}",
            # Unaccepted again: Next goes; accepted by its Alt key: Next comes back.
            f"click={ACCEPT}", "click=< &Back", f"page={WELCOME}", "click=&Next >",
            f"page={LICENSE}", "key=alt+A", "key=alt+N", f"page={FOLDER}",
            "set=Destination &folder:=C:\\licence\\accepted", "click=&Install", f"page={FINISH}",
            "click=&Finish")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], ip.INSTALLED)
        self.assertTrue(os.path.exists(self.drive_path("C:\\licence\\accepted\\data.txt")))
        pages = [s for s in report["steps"] if s["step"].startswith("page=")]
        self.assertEqual([p["step"][5:] for p in pages],
                         [WELCOME, LICENSE, WELCOME, LICENSE, FOLDER, LICENSE, WELCOME, LICENSE,
                          FOLDER, FINISH])
        first, accepted, unaccepted = pages[1], pages[5], pages[7]
        for page, checked in ((first, 0), (accepted, 1), (unaccepted, 0)):
            controls = by_text(page)
            self.assertEqual(controls[ACCEPT]["checked"], checked, page["step"])
            self.assertEqual(controls["&Next >"]["enabled"], bool(checked))
            self.assertTrue(controls["< &Back"]["enabled"])
            # Before acceptance the box has the focus (Next cannot), after it Next.
            self.assertTrue(controls["&Next >" if checked else ACCEPT]["focused"])
        # The label, then the box it names, holding the file's text; nothing of the welcome
        # or folder page shows.
        texts = [c["text"] for c in shown(first)]
        box = shown(first)[texts.index(LABEL) + 1]
        self.assertEqual((box["class"].lower(), box["text"]), ("edit", LICENSE_TEXT))
        self.assertEqual(texts, [LICENSE, LABEL, LICENSE_TEXT, ACCEPT, "", "< &Back", "&Next >",
                                 "Cancel"])
        assert_inside(self, first)

    def test_silent_run_shows_no_licence(self):
        # Whoever runs the package with /S accepts the licence for the user: no page, no box.
        result, box = self.wine.run_with_box(self.package, timeout=120, cmdline=ip.command_line(
            self.wine, self.package, "/S", "/D=C:\\licence\\silent"))
        self.assertEqual((result.returncode, box, result.windows), (ip.INSTALLED, None, []))
        self.assertTrue(os.path.exists(self.drive_path("C:\\licence\\silent\\data.txt")))

    def test_licence_that_is_not_utf8_fails_before_the_pages(self):
        # A package whose licence (in its script) is not UTF-8 is damaged: refused before any
        # page and before anything is written, shown or not.
        broken = ip.with_script(self.package, os.path.join(self.dir, "broken.exe"),
                                lambda script: script.replace("freely".encode(), b"fr\xffely"))
        for words in (("/S",), ()):
            with self.subTest(words=words):
                result, box = self.wine.run_with_box(broken, timeout=120, cmdline=ip.command_line(
                    self.wine, broken, *words, "/D=C:\\licence\\broken"))
                self.assertEqual(result.returncode, ip.DAMAGED, result)
                self.assertEqual(box and box["text"], None if words else (
                    "The installation package is damaged:\r\n"
                    "a name or text in its script is not valid UTF-8."))
                self.assertFalse(os.path.exists(self.drive_path("C:\\licence\\broken")))


if __name__ == "__main__":
    unittest.main()
