"""The installer's pages (tarnpkg --ui wizard), walked as a user would by tools/walker.exe,
which presses their controls through window messages and reads every control back by window
enumeration: the pages' texts and controls; Enter, Alt+letter and Back; the folder typed on
the folder page is where the files land, and a refused folder keeps the user on the page with
the engine's own message; the finish page's box starts the --run program only when checked;
Cancel on the progress page, confirmed, leaves nothing (exit code 3); /S shows no page."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
from wizard_walk import assert_inside, by_text, walk  # noqa: E402

MARKER = os.path.join(harness.TOOLS_DIR, "marker.exe")
TITLE = "Wizard Demo"
WELCOME, FOLDER = "Welcome to Wizard Demo Setup", "Choose the installation folder"
FINISH = "Setup is complete"
LABEL = "Destination &folder:"
CHECK_BOXES = {"&Start " + TITLE, "I &accept the terms of the license agreement"}


class Wizard(harness.InOwnPrefix):
    """In a prefix of its own: each walk starts from a machine without the others' folders
    and registrations."""
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.dir
        tree = os.path.join(d, "tree")
        ip.write_tree(tree, {"data.txt": b"wizard data\n"})
        shutil.copy(MARKER, os.path.join(tree, "marker.exe"))
        cls.package = ip.build(harness.TARNPKG, tree, os.path.join(d, "wizard.exe"),
                               "--title", TITLE, "--app-id", "WizardDemo", "--version", "1.2",
                               "--publisher", "Tarn Tests", "--ui", "wizard",
                               "--default-dir", "C:\\wizard\\default",
                               "--run", '"$INSTDIR\\marker.exe" "$INSTDIR\\ran.txt" started')
        cls.size = sum(os.path.getsize(os.path.join(tree, n)) for n in os.listdir(tree))
        # Without an uninstaller a target may have up to MAX_PATH - 1 units.
        cls.bare = ip.build(harness.TARNPKG, tree, os.path.join(d, "bare.exe"), "--title", TITLE,
                            "--ui", "wizard", "--no-uninstall",
                            "--default-dir", "C:\\wizard\\bare")
        cls.licensed = ip.build(harness.TARNPKG, tree, os.path.join(d, "licensed.exe"),
                                "--title", TITLE, "--app-id", "WizardLicensed", "--ui", "wizard",
                                "--license", os.path.join(harness.SOURCE_DIR, "examples",
                                                          "license.txt"),
                                "--default-dir", "C:\\wizard\\licensed")
        # For Cancel on the progress page: files in two folders, so that a cancelled run has
        # made something to undo.
        ip.write_tree(os.path.join(d, "cancel"), {"data.txt": b"cancel data\n",
                                                 "sub/more.txt": b"more\n"})
        cls.cancel = ip.build(harness.TARNPKG, os.path.join(d, "cancel"),
                              os.path.join(d, "cancel.exe"), "--title", "Cancel Demo",
                              "--app-id", "CancelDemo", "--ui", "wizard",
                              "--default-dir", "C:\\cancel")

    def drive_path(self, winpath):
        return os.path.join(self.wine.prefix, "drive_c", *winpath[3:].split("\\"))

    def test_keyboard_walk_installs_into_the_typed_folder_and_starts_the_program(self):
        report = walk(self.wine, self.package, f"page={WELCOME}", "key=RETURN", f"page={FOLDER}",
                      "click=< &Back", f"page={WELCOME}", "key=alt+N", f"page={FOLDER}",
                      f"set={LABEL}=C:\\wizard\\chosen", "key=alt+I", f"page={FINISH}",
                      "click=&Finish")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], ip.INSTALLED)
        chosen = self.drive_path("C:\\wizard\\chosen")
        self.assertEqual(ip.written_by_command(os.path.join(chosen, "ran.txt")), "started")
        self.assertTrue(os.path.exists(os.path.join(chosen, "data.txt")))
        self.assertFalse(os.path.exists(self.drive_path("C:\\wizard\\default")))

        welcome, folder, finish = (report["steps"][i] for i in (0, 2, 9))
        self.assertEqual(welcome["caption"], "Wizard Demo Setup")
        body = [t for t in by_text(welcome) if t.startswith("This will install")]
        self.assertEqual(body, ["This will install Wizard Demo 1.2 on your computer.\r\n\r\n"
                                "Publisher: Tarn Tests\r\n\r\n"
                                "Choose Next to continue, or Cancel to leave Setup."])
        self.assertFalse(by_text(welcome)["< &Back"]["enabled"])
        self.assertTrue(by_text(welcome)["&Next >"]["focused"])
        # The folder page: the default target in the box right behind its label, the sizes.
        texts = list(by_text(folder))
        self.assertEqual(texts[texts.index(LABEL) + 1], "C:\\wizard\\default")
        self.assertIn("Space required: %d.0 KB" % ((self.size + 1023) // 1024), texts)
        self.assertTrue(any(t.startswith("Space available: ") for t in texts), texts)
        for name in ("B&rowse...", "&Install", "Cancel"):
            self.assertTrue(by_text(folder)[name]["enabled"], name)
        start = by_text(finish)["&Start Wizard Demo"]
        self.assertEqual(start["checked"], 1)
        self.assertFalse(by_text(finish)["Cancel"]["enabled"])
        # Every page's visible controls lie inside the dialog's client area.
        for step in (welcome, folder, finish):
            assert_inside(self, step)

    def test_pages_grow_with_the_dpi_and_clip_nothing(self):
        # Each page, the licence page and the uninstaller's among them, at 96 and at 144 DPI
        # (Wine takes the screen's DPI from LogPixels when a program starts): the dialog grows
        # with its font, and on every page each visible control lies inside the dialog,
        # overlaps no other, and holds its text.
        clients = {}
        try:
            for dpi in (96, 144):
                self.set_dpi(dpi)
                pages = walk(self.wine, self.package, f"page={WELCOME}", "key=RETURN",
                             f"page={FOLDER}", f"set={LABEL}=C:\\wizard\\dpi%d" % dpi,
                             "click=&Install", f"page={FINISH}", "click=&Finish")["steps"]
                pages += self.walk_progress_page("C:\\held\\dpi%d" % dpi)
                pages += walk(self.wine, self.licensed, f"page={WELCOME}", "key=RETURN",
                              "page=License Agreement", "key=ESCAPE", "box=6")["steps"]
                pages += walk(self.wine, self.drive_path("C:\\wizard\\dpi%d\\uninstall.exe" % dpi),
                              f"page=Uninstall {TITLE}", "key=RETURN",
                              "page=Uninstallation complete", "click=&Finish")["steps"]
                pages = [p for p in pages if p["step"].startswith("page=")]
                self.assertEqual(len(pages), 11, [p["step"] for p in pages])
                for page in pages:
                    self.assertEqual(page["dpi"], dpi)
                    with self.subTest(dpi=dpi, page=page["step"]):
                        self.assert_laid_out(page)
                clients[dpi] = pages[0]["client"]
        finally:
            self.set_dpi(96)
        for i in (0, 1):
            self.assertGreater(clients[144][i], clients[96][i] * 1.35, clients)

    def walk_progress_page(self, folder):
        """The steps of a walk that reads the progress page: the user's own data.txt in
        folder, held by another program, keeps the installation on that page behind its
        Retry box until the holder lets go."""
        held = os.path.join(self.drive_path(folder), "data.txt")
        ip.write_tree(self.drive_path(folder), {"data.txt": b"the user's\n"})
        with harness.HeldFile(self.wine, held) as holder:
            report = walk(self.wine, self.cancel, "page=Welcome to Cancel Demo Setup",
                          "key=RETURN", "page=Choose the installation folder",
                          f"set={LABEL}={folder}", "click=&Install", "page=Installing",
                          "delete=" + self.wine.winpath(holder.release),
                          "free=" + self.wine.winpath(held), "box=4",
                          "page=Setup is complete", "click=&Finish")
        self.assertIsNone(report["error"], report["steps"][-1])
        box = next(s for s in report["steps"] if s["step"] == "box=4")
        self.assertTrue(box["text"].startswith("Another program is using"), box)
        self.assertEqual(report["exit_code"], ip.INSTALLED)
        return report["steps"]

    def set_dpi(self, dpi):
        self.wine.run("reg", ["add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                              "/t", "REG_DWORD", "/d", str(dpi), "/f"], timeout=120)

    def assert_laid_out(self, page):
        assert_inside(self, page)
        controls = [c for c in page["controls"] if c["visible"]]
        for c in controls:
            left, top, right, bottom = c["rect"]
            # A check box's text stands right of its box (the menu check mark's size).
            extra = {"Button": 16 if c["text"] in CHECK_BOXES else 6}.get(c["class"], 0)
            text_width, text_height = c["extent"]
            self.assertLessEqual(text_width + extra, right - left, c)
            self.assertLessEqual(text_height, bottom - top, c)
        for i, a in enumerate(controls):
            for b in controls[i + 1:]:
                apart = (a["rect"][2] <= b["rect"][0] or b["rect"][2] <= a["rect"][0] or
                         a["rect"][3] <= b["rect"][1] or b["rect"][3] <= a["rect"][1])
                self.assertTrue(apart, (a, b))

    def test_refused_folder_stays_on_the_page_and_unchecked_box_starts_nothing(self):
        report = walk(self.wine, self.package, f"page={WELCOME}", "click=&Next >", f"page={FOLDER}",
                      f"set={LABEL}=C:\\", "click=&Install",
                      "page=The target directory is a drive's root or a system folder:",
                      f"set={LABEL}=C:\\wizard\\second", "click=&Install", f"page={FINISH}",
                      "click=&Start Wizard Demo", "click=&Finish")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], ip.INSTALLED)
        second = self.drive_path("C:\\wizard\\second")
        self.assertTrue(os.path.exists(os.path.join(second, "data.txt")))
        self.assertFalse(os.path.exists(self.drive_path("C:\\data.txt")))
        # The checked run of the test above, or this one's, has had every chance to start.
        self.assertIsNone(ip.written_by_command(os.path.join(second, "ran.txt"), timeout=10))

    def test_folder_longer_than_max_path_is_refused_not_cut(self):
        # As "/D=" would, the page refuses a folder of MAX_PATH units or more; the folder
        # box's text cut to MAX_PATH would have been another folder, and taken.
        deep = "C:\\wizard\\" + "\\".join(["d" * 99] * 3)
        report = walk(self.wine, self.bare, f"page={WELCOME}", "click=&Next >", f"page={FOLDER}",
                      f"set={LABEL}={deep}", "click=&Install",
                      "page=The target directory is not valid:",
                      f"set={LABEL}=C:\\wizard\\short", "click=&Install", f"page={FINISH}",
                      "click=&Finish")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], ip.INSTALLED)
        self.assertTrue(os.path.exists(self.drive_path("C:\\wizard\\short\\data.txt")))
        self.assertFalse(os.path.exists(self.drive_path(deep[:259])))

    def test_cancel_on_the_progress_page_leaves_nothing(self):
        # The key is queued right behind the click on Install, so that the installation's own
        # message loop takes it on the progress page, at its first look, however fast the
        # machine: Esc is the dialog's Cancel; Enter presses the focused button, which there
        # is Cancel (Install, the default button elsewhere, is disabled).
        for key in ("ESCAPE", "RETURN"):
            with self.subTest(key=key):
                report = walk(self.wine, self.cancel, "page=Welcome to Cancel Demo Setup",
                              "key=RETURN", "page=Choose the installation folder",
                              "click=&Install", f"key={key}", "box=6")
                self.assertIsNone(report["error"], report["steps"][-1])
                self.assertEqual(report["steps"][-1]["text"], "Cancel the installation? "
                                 "Everything installed so far will be removed.")
                self.assertEqual(report["exit_code"], ip.ABORTED)
                self.assertFalse(os.path.exists(self.drive_path("C:\\cancel")))

    def test_escape_on_the_welcome_page_leaves_setup(self):
        report = walk(self.wine, self.package, f"page={WELCOME}", "key=ESCAPE", "box=6")
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], ip.ABORTED)
        self.assertFalse(os.path.exists(self.drive_path("C:\\wizard\\default")))

    def test_silent_run_shows_no_page(self):
        result, box = self.wine.run_with_box(self.package, timeout=120, cmdline=ip.command_line(
            self.wine, self.package, "/S", "/D=C:\\wizard\\silent"))
        self.assertEqual((result.returncode, box, result.windows), (ip.INSTALLED, None, []))
        self.assertTrue(os.path.exists(self.drive_path("C:\\wizard\\silent\\data.txt")))


if __name__ == "__main__":
    unittest.main()
