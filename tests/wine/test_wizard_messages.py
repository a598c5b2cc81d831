"""The pages' texts from a messages file (tarnpkg --messages): the Japanese example,
examples/messages/ja.txt, with a Japanese product name and a licence, walked page by page by
tools/walker.exe; every visible text of every page, the caption and the leave question read
back by window enumeration equal the file's texts with "%s" replaced. Both example files
translate every key of the engine's table."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
from wizard_walk import assert_inside, shown, step, walk  # noqa: E402

EXAMPLES = os.path.join(harness.SOURCE_DIR, "examples", "messages")
TABLE = os.path.join(harness.SOURCE_DIR, "engines", "installer", "text_table.inc")
PRODUCT, VERSION, PUBLISHER = "潮見表", "2.1", "Harbour Tools"
BIG = 1 << 20
LICENSE = "第1条 本ソフトウェアは無保証です。\r\n第2条 再配布は自由です。\r\n"


def texts_of(path):
    """{key: text} of a messages file, "\\n" as the line break the pages show."""
    texts = {}
    with open(path, encoding="utf-8-sig") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, text = (part.strip() for part in line.split("=", 1))
                texts[key] = text.replace("\\n", "\r\n").replace("\\\\", "\\")
    return texts


class JapanesePages(harness.InOwnPrefix):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tree = os.path.join(cls.dir, "tree")
        ip.write_tree(tree, {"data.txt": b"tide data\n", "tables.bin": os.urandom(BIG)})
        licence = os.path.join(cls.dir, "licence.txt")
        with open(licence, "wb") as f:
            f.write(LICENSE.encode())
        cls.text = texts_of(os.path.join(EXAMPLES, "ja.txt"))
        cls.package = ip.build(harness.TARNPKG, tree, os.path.join(cls.dir, "ja.exe"),
                               "--title", PRODUCT, "--codepage", "932", "--app-id", "Tide",
                               "--version", VERSION, "--publisher", PUBLISHER, "--ui", "wizard",
                               "--license", licence, "--no-uninstall",
                               "--messages", os.path.join(EXAMPLES, "ja.txt"),
                               "--run", "cmd /c rem", "--default-dir", "C:\\tide\\ja")
        # With an uninstaller: the list carries the file's texts to the uninstaller's pages.
        small = os.path.join(cls.dir, "small")
        ip.write_tree(small, {"data.txt": b"tide data\n"})
        cls.removable = ip.build(harness.TARNPKG, small, os.path.join(cls.dir, "ja-u.exe"),
                                 "--title", PRODUCT, "--codepage", "932", "--app-id", "TideU",
                                 "--ui", "wizard", "--messages", os.path.join(EXAMPLES, "ja.txt"),
                                 "--default-dir", "C:\\tide\\removable")

    def t(self, key, arg=PRODUCT):
        return self.text[key].replace("%s", arg)

    def test_every_page_shows_the_files_texts(self):
        t = self.t
        cancel, back, next_ = t("button.cancel"), t("button.back"), t("button.next")
        # The user's own data.txt in the folder, held by another program, keeps the
        # installation on the progress page behind its Retry box until the holder lets go.
        root = os.path.join(self.wine.prefix, "drive_c", "tide", "ja")
        ip.write_tree(root, {"data.txt": b"the user's\n"})
        with harness.HeldFile(self.wine, os.path.join(root, "data.txt")) as holder:
            report = walk(
                self.wine, self.package, step("page", t("welcome.heading")),
                step("click", cancel), "box=7", step("page", t("welcome.heading")),
                step("click", next_), step("page", t("license.heading")),
                step("click", t("license.accept")), step("click", next_),
                step("page", t("folder.heading")),
                # A drive's root is refused, in the file's words in the page's note.
                step("set", t("folder.label"), "C:\\"), step("click", t("button.install")),
                step("page", t("target.refused")),
                step("set", t("folder.label"), "C:\\tide\\ja"),
                step("click", t("button.install")), step("page", t("progress.heading")),
                "delete=" + self.wine.winpath(holder.release),
                "free=" + self.wine.winpath(os.path.join(root, "data.txt")), "box=4",
                step("page", t("finish.heading")), step("click", t("finish.start")),
                step("click", t("button.finish")))
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], ip.INSTALLED)
        welcome, box, _, licence, folder, refused, progress, held, finish = (
            s for s in report["steps"] if s["step"].startswith(("page=", "box=")))
        # The box over the progress page speaks the file's words too.
        self.assertEqual((held["caption"], held["text"]),
                         (PRODUCT, t("run.in-use") + "\r\nC:\\tide\\ja\\data.txt\r\n\r\n" +
                          t("run.in-use-retry")))
        body = (t("welcome.body", f"{PRODUCT} {VERSION}") + "\r\n\r\n" +
                t("welcome.publisher", PUBLISHER) + "\r\n\r\n" + t("welcome.next"))
        size = "%d.0 MB" % (BIG >> 20)
        pages = (
            (welcome, [t("welcome.heading"), body, "", back, next_, cancel]),
            (licence, [t("license.heading"), t("license.body"), LICENSE, t("license.accept"), "",
                       back, next_, cancel]),
            (folder, [t("folder.heading"), t("folder.body"), t("folder.label"), "C:\\tide\\ja",
                      t("folder.browse"), t("folder.needed", size), None, "", "", back,
                      t("button.install"), cancel]),
            (refused, [t("folder.heading"), t("folder.body"), t("folder.label"), "C:\\",
                       t("folder.browse"), t("folder.needed", size), None,
                       t("target.refused") + "\r\nC:\\", "", back, t("button.install"),
                       cancel]),
            (progress, [t("progress.heading"), t("progress.body"), "data.txt", "", "", back,
                        next_, cancel]),
            (finish, [t("finish.heading"), t("finish.body"), t("finish.start"), "",
                      t("button.finish"), cancel]))
        for page, expected in pages:
            with self.subTest(page["step"]):
                self.assertEqual(page["caption"], t("caption"))
                texts = [c["text"] for c in shown(page)]
                # The free space: the file's text around a size that depends on the disk.
                free = re.escape(t("folder.free", "@@")).replace("@@", r"[0-9.]+ [KMGT]B")
                texts = [None if re.fullmatch(free, text) else text for text in texts]
                self.assertEqual(texts, expected)
                assert_inside(self, page)
        # A question's caption is the product's name, as for every box of the engine.
        self.assertEqual((box["caption"], box["text"]), (PRODUCT, t("ask.leave")))

    def test_the_uninstallers_pages_show_the_files_texts(self):
        t = self.t
        result = self.wine.run(self.removable, ["/S"], timeout=300)
        self.assertEqual(result.returncode, ip.INSTALLED, result)
        root = os.path.join(self.wine.prefix, "drive_c", "tide", "removable")
        report = walk(self.wine, os.path.join(root, "uninstall.exe"),
                      step("page", t("uninstall.heading")), "key=RETURN",
                      step("page", t("uninstall.done-heading")),
                      step("click", t("button.finish")))
        self.assertIsNone(report["error"], report["steps"][-1])
        self.assertEqual(report["exit_code"], 0)
        confirm, done = report["steps"][0], report["steps"][2]
        self.assertEqual(confirm["caption"], t("uninstall.caption"))
        self.assertEqual([c["text"] for c in shown(confirm) if c["text"]],
                         [t("uninstall.heading"), t("uninstall.body"), t("uninstall.folder"),
                          "C:\\tide\\removable", t("button.back"), t("uninstall.button"),
                          t("button.cancel")])
        self.assertIn(t("uninstall.done-body"), [c["text"] for c in shown(done)])
        self.assertFalse(os.path.exists(os.path.join(root, "data.txt")))

    def test_both_examples_translate_every_key_with_distinct_alt_keys(self):
        with open(TABLE, encoding="utf-8") as f:
            table = f.read()
        english = dict(re.findall(r'^TARN_TEXT\(\w+, "([^"]+)",\s*"([^"]*)', table, re.M))
        with open(os.path.join(harness.SOURCE_DIR, "docs", "installer.md"), encoding="utf-8") as f:
            documented = re.findall(r"^  \| `([a-z.-]+)` \|", f.read(), re.M)
        self.assertEqual(documented, list(english), "docs/installer.md's table of keys")
        for name in ("de.txt", "ja.txt", None):
            texts = texts_of(os.path.join(EXAMPLES, name)) if name else english
            self.assertEqual(sorted(texts), sorted(english), name)
            # The controls one page shows at once never share an Alt letter.
            for page in (("button.back", "button.next"),
                         ("license.body", "license.accept", "button.back", "button.next"),
                         ("folder.label", "folder.browse", "button.back", "button.install"),
                         ("finish.start", "button.finish")):
                letters = [re.search("&(.)", texts[key]).group(1).lower() for key in page]
                self.assertEqual(len(set(letters)), len(letters), (name, page, letters))
        # tarnpkg takes the German one too.
        ip.build(harness.TARNPKG, os.path.join(self.dir, "tree"), os.path.join(self.dir, "de.exe"),
                 "--ui", "wizard", "--no-uninstall",
                 "--messages", os.path.join(EXAMPLES, "de.txt"))


if __name__ == "__main__":
    unittest.main()
