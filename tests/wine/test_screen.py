"""What the launcher's windows put on the screen, from screenshots taken while the probe engine
pumps messages: the status window's bitmap at 1:1 with the title and status text over it, the
background window's 96 gradient bands (RGB colours or the bitmap's palette) under what the
engine's DisplayGraphics draws, and nothing at all in a silent start. The screenshots stay
under the host build tree's test-artifacts/test_screen for people to look at."""
import os
import struct
import unittest

import harness
import ui_package
from report import rect
from ui_package import Picture, band_colour, band_of, band_rows

WHITE = (255, 255, 255)
TITLE = "Screen Test Title"
# Every package needs a bitmap entry; this one for the background tests.
SMALL = Picture(16, 16, 4, lambda x, y: x % 16, [(i, 2 * i, 3 * i) for i in range(16)])


def showing(commands=""):
    """A script that runs the commands, then pumps briefly (once that pump is reported the
    windows are up and painted) and again for long enough to take the screenshot; and the
    report prefix of the first pump."""
    lines = commands.count("\n")
    return commands + "pump 300\npump 5000\n", "%d.pump" % (lines + 1)


class Screen(harness.OnOwnScreen):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.artifacts = harness.artifact_dir("test_screen")

    def show(self, name, exe, args=(), commands=""):
        """Runs the package built with showing(commands) and returns (report, screenshot),
        both checked to exist."""
        png = os.path.join(self.artifacts, name + ".png")
        ready = showing(commands)[1] + ".ftp"
        result, report, image = ui_package.run_and_shoot(self.wine, exe, png, ready, args)
        self.assertIsNotNone(image, "no screenshot: %r" % (result,))
        self.assertEqual(0, result.returncode, result)
        self.assertIn("end.result", report)
        return report, image

    def build(self, name, picture=SMALL, options=(), commands=""):
        return ui_package.build(self.dir, name, showing(commands)[0], picture,
                                ["--title", TITLE] + list(options))

    def assert_status_window(self, report, image, picture):
        """The bitmap at 1:1 wherever no text may be; the title in white from (8, 6); the
        status text in white, centred in the lower half and nowhere else."""
        left, top, right, bottom = rect(report["StatusWindow.rect"])
        self.assertEqual((picture.width, picture.height), (right - left, bottom - top))
        w, h = picture.width, picture.height
        title, status, wrong = [], [], []
        for y in range(max(0, -top), min(h, image.height - top)):
            for x in range(max(0, -left), min(w, image.width - left)):
                seen = image.pixel(left + x, top + y)
                in_title = x >= 8 and 6 <= y < 6 + 24
                in_status = y >= h // 2 and 8 <= x < w - 8
                if seen == WHITE and in_title:
                    title.append((x, y))
                elif seen == WHITE and in_status:
                    status.append((x, y))
                elif not (in_title or in_status) and seen != picture.colour(x, y):
                    wrong.append((x, y, seen, picture.colour(x, y)))
        self.assertEqual([], wrong[:5], "%d pixels differ from the bitmap" % len(wrong))
        if left >= 0:  # the text's left end is on the screen
            self.assertTrue(title, "no title")
            self.assertIn(min(x for x, _ in title), range(8, 12))
            self.assertIn(min(y for _, y in title), range(6, 12))
            self.assertTrue(status, "no status text")
            middle = (min(x for x, _ in status) + max(x for x, _ in status)) / 2
            self.assertAlmostEqual(w / 2, middle, delta=4)

    def test_status_window_shows_the_bitmap_and_texts(self):
        stripes = Picture(300, 110, 4, lambda x, y: (x // 19 + y // 37) % 16,
                          [(16 * i, 8 * i, 255 - 16 * i) for i in range(16)])
        squares = Picture(320, 140, 8, lambda x, y: (x // 4 + y // 4) % 256,
                          [(i, 255 - i, 7 * i % 256) for i in range(256)])
        # Rows stored top-down (negative biHeight) are painted the right way up.
        halves = Picture(240, 100, 8, lambda x, y: 0 if y < 30 else 1 + x % 2,
                         [(200, 0, 0), (0, 0, 200), (0, 160, 0)], top_down=True)
        # 16 and 32 bits per pixel (BI_RGB, no colour table) are painted too; at 16 bits
        # only full or empty components, which need no rounding.
        corners = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255),
                   (255, 0, 255), (0, 0, 0)]
        bits16 = Picture(150, 70, 16, lambda x, y: corners[(x // 10 + y // 10) % 7])
        bits32 = Picture(150, 70, 32, lambda x, y: (x, 2 * y, 255 - x))
        for name, picture in (("status_4bit", stripes), ("status_8bit", squares),
                              ("status_topdown", halves), ("status_16bit", bits16),
                              ("status_32bit", bits32)):
            with self.subTest(name):
                report, image = self.show(name, self.build(name, picture))
                self.assert_status_window(report, image, picture)

    def test_bitmap_larger_than_the_screen_is_centred_with_negative_offsets(self):
        # 83 and 3 pixels wider and taller than the 1018 x 762 client area: offsets -41 and
        # -1 (halved toward zero), not -42 and -2.
        big = Picture(1101, 765, 8, lambda x, y: (x // 8 + 3 * (y // 8)) % 256,
                      [(i, 3 * i % 256, 255 - i) for i in range(256)])
        report, image = self.show("status_large", self.build("large", big))
        client = rect(report["OwnerWindow.client"])
        self.assertEqual((1018, 762), client)
        self.assertEqual((-41, -1), rect(report["StatusWindow.rect"])[:2])
        self.assert_status_window(report, image, big)

    def test_malformed_bitmap_leaves_black_ground_with_texts(self):
        dib = bytearray(Picture(200, 80, 8, lambda x, y: x % 256,
                                [(i, i, 0) for i in range(256)]).dib())
        struct.pack_into("<i", dib, 8, 0x7FFFFFF0)  # rows far beyond the block
        exe = ui_package.build_by_hand(os.path.join(self.dir, "malformed.exe"), bytes(dib),
                                       showing()[0])
        report, image = self.show("status_malformed", exe)
        black = Picture(300, 110, 24, lambda x, y: (0, 0, 0))
        self.assert_status_window(report, image, black)

    def test_background_gradient_bands(self):
        # Every component moves and two clamp: band 48 is (255, 128, 104), since
        # -300 * 48 / 95 truncates to -151.
        gradient = (250, 0, 255, 100, 255, -300)
        draw = "draw 00FF00 100 200 50 60\ninvalidate background\n"
        exe = self.build("bands", commands=draw,
                         options=["--layout", "1", "--gradient-on",
                                  "--gradient", ",".join(map(str, gradient))])
        report, image = self.show("background_bands", exe, ["/M4"], draw)
        self.assertEqual((255, 128, 104), band_colour(gradient, 48))
        width, height = rect(report["OwnerWindow.client"])
        self.assertEqual((1018, 570), (width, height))  # mode 1: three quarters of the screen
        left, top = 3, 3  # the client area inside the sizing frame
        for i, (first, last) in enumerate(band_rows(height)):
            for y in (first, last):
                for x in (0, width // 2, width - 1):
                    self.assertEqual(band_colour(gradient, i),
                                     image.pixel(left + x, top + y), (i, x, y))
        # What DisplayGraphics draws lies over the bands.
        self.assertGreater(report[showing(draw)[1] + ".graphics"], 0)
        self.assertEqual({(0, 255, 0)}, image.crop_colours(left + 100, top + 200, 50, 60))
        self.assertEqual(band_colour(gradient, band_of(199, height)),
                         image.pixel(left + 99, top + 199))

    def test_maximised_background_and_blue_gradient(self):
        exe = self.build("blue", options=["--gradient-on"])
        report, image = self.show("background_blue", exe, ["/M4"])
        self.assertEqual((1024, 768), rect(report["OwnerWindow.client"]))
        # Band i covers rows 8i to 8i + 7 of the whole screen.
        expected = {0: (0, 0, 255), 1: (0, 0, 253), 48: (0, 0, 127), 95: (0, 0, 0)}
        for i, colour in expected.items():
            self.assertEqual(colour, image.pixel(512, 8 * i), i)
            self.assertEqual(colour, image.pixel(1023, 8 * i + 7), i)

    def test_gradient_off_still_calls_display_graphics(self):
        # Header bit 12 clear: DisplayOptions is 1 and no band is painted; the engine's
        # drawing is.
        gradient = (0, 255, 0, 255, -255, 0)
        draw = "draw 00FF00 100 200 50 60\ninvalidate background\n"
        exe = self.build("nobands", commands=draw,
                         options=["--gradient-off", "--gradient", ",".join(map(str, gradient))])
        report, image = self.show("background_no_bands", exe, ["/M4"], draw)
        self.assertEqual(1, report["DisplayOptions"])
        self.assertGreater(report[showing(draw)[1] + ".graphics"], 0)
        self.assertEqual({(0, 255, 0)}, image.crop_colours(100, 200, 50, 60))
        painted = [i for i, (first, _) in enumerate(band_rows(768))
                   if image.pixel(900, first) == band_colour(gradient, i)]
        self.assertEqual([], painted)

    def test_bands_use_the_bitmap_palette(self):
        # A normal start builds the palette; the engine then shows the background (by
        # SC_MAXIMIZE) and band i gets palette entry i, whatever the gradient says.
        table = [(5 * i % 256, 11 * i % 256, 17 * i % 256) for i in range(256)]
        picture = Picture(16, 16, 8, lambda x, y: 0, table)
        maximise = "post background 0x112 0xF030 0\n"
        exe = self.build("palette", picture, ["--gradient-on"], maximise)
        report, image = self.show("background_palette", exe, commands=maximise)
        self.assertNotEqual(0, report["BitmapPalette"])
        for i in range(96):
            self.assertEqual(table[i], image.pixel(20, 8 * i + 4), i)

    def test_silent_start_shows_nothing(self):
        # The bare virtual desktop is one colour. (A shot taken before the run is no reference:
        # between runs the desktop may have closed, leaving the screen black.)
        report, image = self.show("silent_during", self.build("silent"), ["/S"])
        self.assertEqual(0, report["StatusWindow"])
        self.assertEqual(0, report["SplashPending"])
        colours = {image.rgb[i:i + 3] for i in range(0, len(image.rgb), 3)}
        self.assertEqual(1, len(colours), "something was drawn on the bare desktop")


if __name__ == "__main__":
    unittest.main()
