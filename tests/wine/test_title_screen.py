"""The display texts in the package's code page, on the screen: tarnpkg converts the title
and status text from UTF-8, and the status window paints the accented letters as the
characters they are. A package built from UTF-8 ("Café Crème Déjà Vu", code page 1252) shows
exactly the pixels of one whose header holds the same texts written directly in cp1252
bytes, and differs from the same texts without accents. With code page 1250 the font's
character set follows the code page, so the bytes are not painted as cp1252 letters. The
screenshots stay under the host build tree's test-artifacts/test_title_screen."""
import os
import unicodedata
import unittest

import harness
import tarn_format
import ui_package
from report import rect
from ui_package import Picture

FACE = "MS Sans Serif"
TITLE = "Café Crème Déjà Vu"
STATUS = "Préparation de l’installation…"
PICTURE = Picture(300, 110, 4, lambda x, y: 1 if y < 30 else 2,
                  [(0, 0, 0), (8, 16, 64), (16, 64, 96)] + [(0, 0, 0)] * 13)
SCRIPT = "pump 300\npump 5000\n"
READY = "1.pump.ftp"


def display_text(data):
    """(offset, bytes) of the display text in a package."""
    overlay = tarn_format.overlay_offset(data)
    header = tarn_format.Header.unpack(data, overlay)
    return overlay + tarn_format.HEADER_FIXED_SIZE, header.text


def texts(title, status, codepage):
    return b"\0".join(s.encode(codepage) for s in (FACE, title, status)) + b"\0"


def unaccented(text):
    """The text with its accents dropped and its other non-ASCII characters replaced: what a
    best-fit conversion would paint, as long in cp1252 as the text itself."""
    base = unicodedata.normalize("NFD", text)
    return "".join(c if ord(c) < 0x80 else "_" for c in base if unicodedata.category(c) != "Mn")


class TitleScreen(harness.OnOwnScreen):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.artifacts = harness.artifact_dir("test_title_screen")

    def build(self, name, title, status, *options):
        return ui_package.build(self.dir, name, SCRIPT, PICTURE,
                                ["--font-face", FACE, "--title", title, "--status", status] +
                                list(options))

    def patch(self, exe, text=None, charset=None):
        """Rewrites the display text (same length) or the font character set in place."""
        with open(exe, "rb") as f:
            data = bytearray(f.read())
        at, old = display_text(data)
        if text is not None:
            self.assertEqual(len(old), len(text))
            data[at:at + len(text)] = text
        if charset is not None:
            data[at - 3] = charset  # FontCharSet, header byte 89
        with open(exe, "wb") as f:
            f.write(data)

    def window(self, name, exe):
        """The status window's pixels, row by row, from a screenshot."""
        png = os.path.join(self.artifacts, name + ".png")
        result, report, image = ui_package.run_and_shoot(self.wine, exe, png, READY)
        self.assertIsNotNone(image, "no screenshot: %r" % (result,))
        self.assertEqual(0, result.returncode, result)
        left, top, right, bottom = rect(report["StatusWindow.rect"])
        self.assertEqual((right - left, bottom - top), (PICTURE.width, PICTURE.height))
        return [[image.pixel(left + x, top + y) for x in range(PICTURE.width)]
                for y in range(PICTURE.height)]

    def test_accents_in_code_page_1252(self):
        utf8 = self.build("utf8", TITLE, STATUS)
        with open(utf8, "rb") as f:
            self.assertEqual(display_text(f.read())[1], texts(TITLE, STATUS, "cp1252"))
        # The reference: the same texts without accents, then written over in cp1252 bytes.
        plain = self.build("plain", unaccented(TITLE), unaccented(STATUS))
        direct = self.build("direct", unaccented(TITLE), unaccented(STATUS))
        self.patch(direct, text=texts(TITLE, STATUS, "cp1252"))

        shots = {name: self.window(name, exe)
                 for name, exe in (("utf8", utf8), ("direct", direct), ("plain", plain))}
        white = sum(p == (255, 255, 255) for row in shots["utf8"][6:30] for p in row)
        self.assertGreater(white, 50, "no title on the screen")
        self.assertEqual(shots["utf8"], shots["direct"])
        # The accents are drawn: the title rows and the status rows both differ from plain.
        self.assertNotEqual(shots["utf8"][:30], shots["plain"][:30])
        self.assertNotEqual(shots["utf8"][55:], shots["plain"][55:])

    def test_code_page_1250_paints_with_its_character_set(self):
        title = "Łódź Żółć"
        central = self.build("cp1250", title, "Proszę czekać", "--codepage", "1250")
        with open(central, "rb") as f:
            self.assertEqual(display_text(f.read())[1],
                             texts(title, "Proszę czekać", "cp1250"))
        # The same bytes with the ANSI character set are painted as cp1252 letters
        # ("£ódŸ ¯ó³æ"): what a package would show if the font ignored the code page.
        western = self.build("cp1250-as-1252", title, "Proszę czekać", "--codepage", "1250")
        self.patch(western, charset=0)
        shots = {name: self.window(name, exe)
                 for name, exe in (("cp1250", central), ("cp1250-as-1252", western))}
        self.assertNotEqual(shots["cp1250"][:30], shots["cp1250-as-1252"][:30])


if __name__ == "__main__":
    unittest.main()
