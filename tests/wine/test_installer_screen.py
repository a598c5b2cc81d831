"""What an installation shows, from screenshots taken while it runs on a private screen: the
status window keeps the splash picture and its status text becomes two lines, the percentage
and the file being installed; with the background window ("/M4", here header bit 30) the
engine's DisplayGraphics draws a panel in the middle of the gradient with a bar that is part
way filled. The screenshots are kept under the host tree's test-artifacts/installer_screen."""
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402

WINE = harness.Wine.session()
TITLE = "Tarn Screen Test"
# 1 MB each: enough that the installation is still running while a screenshot is taken,
# which itself takes about as long as installing a few dozen of them.
FILES = 100


def shot_while_installing(wine, package, name, shots, attempts=3):
    """Starts the installation, takes a screenshot once a fifth of the files exist, and
    returns (image, the run's result). A shot is only good if the installation was still
    running when it was done; a fast run can end first, and is then installed again into a
    fresh directory."""
    for attempt in range(attempts):
        folder = "%s%d" % (name, attempt)
        target = os.path.join(wine.prefix, "drive_c", folder, "data")
        out = {}
        worker = threading.Thread(target=lambda: out.setdefault(
            "result", wine.run(package, ["/D=C:\\" + folder], timeout=600)))
        worker.start()
        deadline = time.time() + 300
        while worker.is_alive() and time.time() < deadline and not (
                os.path.isdir(target) and len(os.listdir(target)) > FILES // 5):
            time.sleep(0.05)
        image = wine.screenshot(os.path.join(shots, name + ".png"))
        in_time = worker.is_alive()
        worker.join()
        if in_time:
            break
    return image, out["result"]


def run_of(image, x, y, dx):
    """How far the colour at (x, y) continues in direction dx."""
    colour, n = image.pixel(x, y), 0
    while 0 <= x + dx * (n + 1) < image.width and image.pixel(x + dx * (n + 1), y) == colour:
        n += 1
    return n


class InstallerScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = d = tempfile.mkdtemp(prefix="tarn-installer-screen-")
        rng = random.Random(11)  # incompressible parts keep the installation on screen a while
        ip.write_tree(os.path.join(d, "tree"), {
            "data/part %03d.bin" % i: rng.randbytes(1 << 20) for i in range(FILES)})
        status = ip.build(harness.TARNPKG, os.path.join(d, "tree"), os.path.join(d, "status.exe"),
                          "--title", TITLE)
        background = ip.build(harness.TARNPKG, os.path.join(d, "tree"),
                              os.path.join(d, "background.exe"), "--title", TITLE, "--background")
        shots = harness.artifact_dir("installer_screen")
        with WINE.disposable(screen=True) as wine:
            cls.status = shot_while_installing(wine, status, "status", shots)
            cls.background = shot_while_installing(wine, background, "background", shots)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_status_window_shows_percentage_and_file(self):
        image, result = self.status
        self.assertEqual(result.returncode, ip.INSTALLED, result)
        self.assertEqual(ip.status_lines(self, image), [True, True])

    def test_background_panel_with_part_filled_bar(self):
        image, result = self.background
        self.assertEqual(result.returncode, ip.INSTALLED, result)
        cx, cy = image.width // 2, image.height // 2
        face = image.pixel(cx, cy)
        # A panel 480 wide of one colour across the gradient's rows.
        width = run_of(image, cx, cy, -1) + run_of(image, cx, cy, 1) + 1
        self.assertEqual(width, 480)
        left = cx - run_of(image, cx, cy, -1)
        self.assertNotEqual(image.pixel(left - 1, cy), face)
        # The bar: a filled part, then the empty rest, inside a frame 12 pixels in. Its row is
        # the first below the middle whose colour at the panel's left inset changes twice.
        for y in range(cy, cy + 40):
            filled = run_of(image, left + 14, y, 1) + 1
            if image.pixel(left + 14, y) != face and left + 14 + filled < left + 480 - 14:
                break
        else:
            self.fail("no bar below the panel's middle")
        self.assertEqual(image.pixel(left + 14 + filled, y), face)
        ratio = filled / (480 - 28)
        self.assertTrue(0.05 < ratio < 0.95, ratio)


if __name__ == "__main__":
    unittest.main()
