"""The launcher's two windows as the probe engine finds them: layout by header mode and
options, window styles, the status window centred at the bitmap's size, silent starts, the
window procedure's answers to the messages the probe sends, and bitmaps that must not be
painted. Read from the probe's report; the screenshots are in test_screen.py."""
import os
import re
import shutil
import struct
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import harness
import ui_package
from report import Report, rect
from ui_package import (WS_CAPTION, WS_MAXIMIZE, WS_MAXIMIZEBOX, WS_MINIMIZEBOX, WS_POPUP,
                        WS_SYSMENU, WS_THICKFRAME, WS_VISIBLE, Picture)

SCREEN_W, SCREEN_H = harness.SCREEN
WS_MINIMIZE = 0x20000000

# Four-bit stripes, 300 x 110: the reference picture's size and depth; and a smaller one.
STRIPES = Picture(300, 110, 4, lambda x, y: x // 19 % 16,
                  [(16 * i, 8 * i, 255 - 16 * i) for i in range(16)])
STRIPES_64 = Picture(64, 40, 4, STRIPES.pixel, STRIPES.table)

MESSAGES = """\
send status 0x112 0xF060 0
pump 10
windowinfo status
set AbortFlag 0
send background 0x112 0xF063 0
pump 10
set AbortFlag 0
settimer background 0x2069 100
set TimerPending 1
pump 700
settimer background 7 100
pump 700
send background 0x401 7 9
send status 0x402 0x11 0x22
send background 0x14 0 0
send background 0x5 0 0
set DisplayOptions 4
send background 0x4C8 status 0x20D
windowinfo status
set DisplayOptions 0
send background 0x4C8 status 0x20C
windowinfo status
send status 0x112 0xF020 0
windowinfo status
pump 10
send background 0x4C8 status 0x20D
windowinfo status
pump 500
"""


def patched(dib, offset, fmt, value):
    b = bytearray(dib)
    struct.pack_into(fmt, b, offset, value)
    return bytes(b)


# An 8-bit bitmap, then copies with one header field broken (offset, format, value).
GRADIENT_DIB = Picture(200, 80, 8, lambda x, y: (x + y) % 256,
                       [(i, 255 - i, i // 2) for i in range(256)]).dib()
MALFORMED = {
    "biClrUsed 0xFFFFFFFF": (32, "<I", 0xFFFFFFFF),
    "height far beyond the block": (8, "<i", 0x7FFFFFF0),
    "bit depth 0": (14, "<H", 0),
    "bit depth 64": (14, "<H", 64),
    "header size 0": (0, "<I", 0),
}


# The launcher's own calls, traced: a normal start in mode 1 with a font of its own and a
# 4-bit bitmap, whose palette the bands then take their colours from. The probe paints the
# hidden background by sending WM_PAINT, sends the palette messages and asks for 0x806 and for
# nothing with message 0x4C8. WM_SIZE to the status window (one InvalidateRect) separates the
# steps in the trace.
TRACED_OPTIONS = ["--layout", "1", "--gradient-on", "--title", "Traced",
                  "--font-face", "Courier New", "--point-size", "11", "--charset", "2"]
TRACED_SCRIPT = """\
send background 0xF 0 0
send status 0x5 0 0
send background 0x311 background 0
send status 0x5 0 0
send background 0x311 status 0
send status 0x5 0 0
set EnginePalette 0x1234
send background 0x30F 0 0
set EnginePalette 0
send status 0x5 0 0
set DisplayOptions 4
send background 0x4C8 status 0x20D
set DisplayOptions 0
send background 0x4C8 background 0x20C
"""
CALL = re.compile(r'Call [\w.]+\.(\w+)\((.*)\) ret=')
ARG = re.compile(r'([0-9a-f]{8})(?: "((?:[^"\\]|\\.)*)")?')


def parse_calls(lines):
    """The trace as (name, arguments): ints, or strings where the trace gives them."""
    calls = []
    for line in lines:
        match = CALL.match(line)
        if match:
            calls.append((match.group(1), [text if text else int(number, 16)
                                           for number, text in ARG.findall(match.group(2))]))
    return calls


def centred(outer_client, size):
    """Where the status window belongs: centred over the background's client area, each
    offset halved toward zero."""
    (cw, ch), (w, h) = outer_client, size
    left, top = int((cw - w) / 2), int((ch - h) / 2)
    return left, top, left + w, top + h


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = harness.Wine.session()
        cls.dir = tempfile.mkdtemp(prefix="tarn-windows-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        d = cls.dir
        runs = {
            "normal": (ui_package.build(d, "normal", "pump 4000\n", STRIPES), ()),
            "silent": (ui_package.build(d, "silent", "", STRIPES, ["--layout", "1"]), ("/S",)),
            "mode1": (ui_package.build(d, "mode1", "", STRIPES, ["--layout", "1"]), ()),
            "mode1_m4": (ui_package.build(d, "mode1_m4", "", STRIPES, ["--layout", "1"]),
                         ("/M4",)),
            "mode0_m4": (ui_package.build(d, "mode0_m4", "", STRIPES), ("/m4",)),
            "mode0_bit30": (ui_package.build(d, "mode0_bit30", "", STRIPES,
                                             ["--show-background"]), ()),
            "mode2": (ui_package.build(d, "mode2", "", STRIPES, ["--layout", "2"]), ()),
            "mode2_m4": (ui_package.build(d, "mode2_m4", "", STRIPES, ["--layout", "2"]),
                         ("/M4",)),
            "mode3": (ui_package.build(d, "mode3", "", STRIPES, ["--layout", "3"]), ()),
            "caption": (ui_package.build(d, "caption", "", STRIPES, ["--caption"]), ()),
            "messages": (ui_package.build(d, "messages", MESSAGES, STRIPES), ()),
            "hand built": (ui_package.build_by_hand(os.path.join(d, "hand.exe"), GRADIENT_DIB,
                                                    "pump 300\n"), ()),
        }
        for i, (name, change) in enumerate(MALFORMED.items()):
            exe = ui_package.build_by_hand(os.path.join(d, "malformed%d.exe" % i),
                                           patched(GRADIENT_DIB, *change), "pump 300\n")
            runs[name] = (exe, ())
        cls.traced = ui_package.build(d, "traced", TRACED_SCRIPT, STRIPES_64, TRACED_OPTIONS)
        traced = cls.traced
        with ThreadPoolExecutor(4) as pool:
            relay = pool.submit(cls.wine.relay, traced,
                                ["report=" + cls.wine.winpath(traced + ".report")])
            futures = {name: pool.submit(ui_package.run, cls.wine, exe, args)
                       for name, (exe, args) in runs.items()}
            cls.runs = {name: future.result() for name, future in futures.items()}
            cls.trace = relay.result()

    def report(self, name):
        result, report = self.runs[name]
        self.assertEqual(0, result.returncode, result)
        self.assertIsNotNone(report, result)
        self.assertIn("end.result", report, "the probe did not run to its end")
        return report

    def test_normal_start_centres_the_status_window_over_the_hidden_background(self):
        r = self.report("normal")
        client = rect(r["OwnerWindow.client"])
        self.assertEqual(client, (r["ScreenWidth"], r["ScreenHeight"]))
        self.assertEqual(rect(r["OwnerWindow.rect"]), (0, 0, SCREEN_W, SCREEN_H))
        self.assertEqual(0, r["OwnerWindow.visible"])
        self.assertEqual(WS_POPUP | WS_THICKFRAME,
                         r["OwnerWindow.style"] & (WS_POPUP | WS_THICKFRAME | WS_CAPTION))
        self.assertEqual(WS_POPUP | WS_VISIBLE,
                         r["StatusWindow.style"] & (WS_POPUP | WS_VISIBLE | WS_CAPTION))
        self.assertEqual((300, 110), rect(r["StatusWindow.client"]))
        self.assertEqual(centred(client, (300, 110)), rect(r["StatusWindow.rect"]))
        self.assertNotEqual(0, r["BitmapPalette"])
        # Both windows are of the class whose procedure is the exported MainWndProc.
        self.assertEqual(r["export.MainWndProc"], r["OwnerWindow.wndproc"])
        # Shown with SplashPending 1; the status window's 3-second timer clears it.
        self.assertEqual(1, r.all("SplashPending")[0])
        self.assertEqual(0, r["1.pump.SplashPending"])

    def test_silent_start_shows_nothing_and_sizes_the_background_to_the_screen(self):
        r = self.report("silent")
        self.assertEqual(0, r["StatusWindow"])
        self.assertEqual(0, r["SplashPending"])
        self.assertEqual(0, r["BitmapPalette"])
        self.assertEqual(0, r["OwnerWindow.visible"])
        # Mode 1 in the header, but a silent start takes the whole screen.
        self.assertEqual(rect(r["OwnerWindow.rect"]), (0, 0, SCREEN_W, SCREEN_H))
        self.assertEqual(rect(r["OwnerWindow.client"]), (r["ScreenWidth"], r["ScreenHeight"]))

    def test_a_window_never_shown_does_not_take_the_foreground(self):
        # It would take the keyboard focus from the program the user is typing in. (Another
        # run of this class may take the foreground meanwhile; that can hide the fault, never
        # fake it.)
        for name in ("silent", "mode2_m4"):
            with self.subTest(name):
                r = self.report(name)
                self.assertEqual((0, 0), (r["StatusWindow"], r["OwnerWindow.visible"]))
                self.assertEqual(0, r["OwnerWindow.foreground"])

    def test_layout_modes(self):
        three_quarters = SCREEN_H * 3 // 4
        # mode: (window rect or None for the default geometry, visible, status window)
        cases = {
            "mode1": ((0, 0, SCREEN_W, three_quarters), 0, True),
            "mode1_m4": ((0, 0, SCREEN_W, three_quarters), 1, False),
            "mode2": ((0, 0, SCREEN_W, SCREEN_H), 0, True),
            "mode3": (None, 0, True),
        }
        for name, (window, visible, status) in cases.items():
            with self.subTest(name):
                r = self.report(name)
                client = rect(r["OwnerWindow.client"])
                # ScreenHeight ends as the client height, below three quarters in mode 1.
                self.assertEqual(client, (r["ScreenWidth"], r["ScreenHeight"]))
                if window:
                    self.assertEqual(window, rect(r["OwnerWindow.rect"]))
                else:
                    self.assertNotEqual((0, 0, SCREEN_W, SCREEN_H), rect(r["OwnerWindow.rect"]))
                self.assertEqual(visible, r["OwnerWindow.visible"])
                if status:
                    self.assertEqual(centred(client, (300, 110)), rect(r["StatusWindow.rect"]))
                else:
                    self.assertEqual(0, r["StatusWindow"])

    def test_background_shown_maximised_in_mode_0(self):
        for name in ("mode0_m4", "mode0_bit30"):
            with self.subTest(name):
                r = self.report(name)
                self.assertEqual(1, r["OwnerWindow.visible"])
                self.assertTrue(r["OwnerWindow.style"] & WS_MAXIMIZE)
                self.assertEqual(rect(r["OwnerWindow.client"]), (SCREEN_W, SCREEN_H))
                self.assertEqual((SCREEN_W, SCREEN_H), (r["ScreenWidth"], r["ScreenHeight"]))
                self.assertEqual(0, r["StatusWindow"])
                self.assertEqual(0, r["SplashPending"])
                self.assertEqual(0, r["BitmapPalette"])

    def test_header_bit_3_gives_caption_and_system_menu_without_minimise_box(self):
        style = self.report("caption")["OwnerWindow.style"]
        self.assertEqual(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX,
                         style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX
                                  | WS_MINIMIZEBOX | WS_POPUP))

    def test_malformed_bitmaps_are_not_painted_and_the_run_goes_on(self):
        # The same package with the bitmap intact: painted at its size, with its palette.
        r = self.report("hand built")
        self.assertEqual((200, 80), rect(r["StatusWindow.client"]))
        self.assertNotEqual(0, r["BitmapPalette"])
        for name in MALFORMED:
            with self.subTest(name):
                r = self.report(name)  # no crash: the engine ran to its end
                self.assertEqual(1, r["StatusWindow.visible"])
                self.assertEqual((300, 110), rect(r["StatusWindow.client"]))  # the fallback size
                self.assertEqual(0, r["BitmapPalette"])

    def test_messages_the_engine_sends(self):
        r = self.report("messages")
        # Close, from either window and with the system's low four bits set or not, asks to
        # abort and leaves the window up.
        self.assertEqual(0, r["1.send.result"])
        self.assertEqual(1, r["2.pump.AbortFlag"])
        self.assertEqual(1, r["3.windowinfo.visible"])
        self.assertEqual(1, r["6.pump.AbortFlag"])
        # Timer 0x2069 on the background clears TimerPending without UpdateScreen; another
        # identifier calls UpdateScreen(0).
        self.assertEqual(0, r["10.pump.TimerPending"])
        self.assertEqual(0, r["10.pump.updates0"])
        self.assertGreater(r["12.pump.updates0"], 0)
        # 0x401 and 0x402 reach HandleFtp with their parameters and answer 0.
        self.assertEqual([0x401, 0x402], r.all("ftp.msg"))
        self.assertEqual([7, 0x11], r.all("ftp.wparam"))
        self.assertEqual([9, 0x22], r.all("ftp.lparam"))
        self.assertEqual((0, 0), (r["13.send.result"], r["14.send.result"]))
        self.assertEqual(1, r["15.send.result"])  # WM_ERASEBKGND
        self.assertEqual(0, r["16.send.result"])  # WM_SIZE
        # 0x4C8/0x20D with DisplayOptions bit 2 sends 0x806, which leaves the window; another
        # lParam sends nothing; SC_MINIMIZE goes the default way and does not abort.
        self.assertEqual(1, r["19.windowinfo.visible"])
        self.assertEqual(1, r["22.windowinfo.visible"])
        self.assertTrue(r["24.windowinfo.style"] & WS_MINIMIZE)
        self.assertEqual(0, r["25.pump.AbortFlag"])
        # Without bit 2 it sends WM_CLOSE: the window goes, and WM_DESTROY posts the quit.
        self.assertEqual(0, r["27.windowinfo.style"])
        self.assertEqual(1, r["28.pump.quit"])

    def test_window_calls_in_the_trace(self):
        t = self.trace
        self.assertEqual(0, t.result.returncode, t.result)
        palette = Report.read(self.traced + ".report")["BitmapPalette"]
        calls = parse_calls(t)
        call = lambda name: [args for n, args in calls if n == name]  # noqa: E731
        instance = 0x400000
        self.assertEqual([[instance, 108]], call("LoadIconA"))
        self.assertEqual([[0, 0x7F00]], call("LoadCursorA"))  # IDC_ARROW
        self.assertIn([0], call("GetStockObject"))  # WHITE_BRUSH
        default = 0x80000000  # CW_USEDEFAULT
        background, status = call("CreateWindowExA")
        self.assertEqual([0, "KORVInstall", " ", 0x80040000, default, 0, default, 0, 0, 0,
                          instance, 0], background)
        self.assertEqual([0, "KORVInstall", "Traced", 0x90000000, default, 100, default, 100,
                          0, 0, instance, 0], status)
        # Mode 1 hides a 1024 x 576 background (client 1018 x 570); the 64 x 40 status window
        # is centred over that client area.
        self.assertIn([0, 0, 0, 1024, 576, 4], [c[1:] for c in call("SetWindowPos")])
        self.assertIn([0, 477, 265, 64, 40, 4], [c[1:] for c in call("SetWindowPos")])
        self.assertEqual([[11, 96, 72]], call("MulDiv"))
        self.assertEqual([[-15 & 0xFFFFFFFF, 0, 0, 0, 700, 0, 0, 0, 2, 0, 0, 0, 0,
                           "Courier New"]], call("CreateFontA"))
        self.assertEqual([[8, 6, "Traced", 6]], [c[1:] for c in call("TextOutA")])
        self.assertEqual(0x11, call("DrawTextA")[0][4])  # DT_CENTER | DT_WORDBREAK
        self.assertEqual([[0x2069, 3000, 0]], [c[1:] for c in call("SetTimer")])

        # The steps of the script, between the probe's WM_SIZE markers.
        status_window = call("SetTimer")[0][0]
        marks = [i for i, (n, args) in enumerate(calls)
                 if n == "InvalidateRect" and args[0] == status_window]
        steps = [calls[a + 1:b] for a, b in zip(marks[-4:], marks[-3:])]
        begin = max(i for i, (n, _) in enumerate(calls[:marks[-4]]) if n == "BeginPaint")
        paint = calls[begin:marks[-4]]
        # The background paint: the bitmap's palette selected around 96 bands of palette
        # entries 0 to 95 over the 570-row client area, band 0 from row -1.
        self.assertEqual(("SelectPalette", palette), (paint[1][0], paint[1][1][1]))
        self.assertEqual(0, paint[1][1][2])
        bands = [args[1:] for n, args in paint if n == "PatBlt"]
        self.assertEqual([[0, -1 & 0xFFFFFFFF, 1018, 6, 0xF00021], [0, 5, 1018, 6, 0xF00021]],
                         bands[:2])
        self.assertEqual([0, 564, 1018, 6, 0xF00021], bands[-1])
        tops = [-1 & 0xFFFFFFFF] + [i * 570 // 96 for i in range(1, 96)]
        heights = [(i + 1) * 570 // 96 - (-1 if i == 0 else i * 570 // 96) for i in range(96)]
        self.assertEqual(list(zip(tops, heights)), [(b[1], b[3]) for b in bands])
        self.assertEqual([[0x01000000 + i] for i in range(96)],
                         [args for n, args in paint if n == "CreateSolidBrush"])
        self.assertEqual(["SelectPalette", "EndPaint"], [n for n, _ in paint[-2:]])
        self.assertEqual(1, paint[-2][1][2])
        # WM_PALETTECHANGED from the window itself does nothing; from another it realises
        # BitmapPalette; WM_QUERYNEWPALETTE prefers EnginePalette.
        own, other, query = steps[:3]
        self.assertEqual([], own)
        self.assertEqual(["GetDC", "SelectPalette", "RealizePalette", "SelectPalette",
                          "RealizePalette", "ReleaseDC"],
                         [n for n, _ in other if n != "InvalidateRect"])
        self.assertEqual([palette, 0], other[1][1][1:])
        self.assertEqual([0x1234, 0], [args for n, args in query if n == "SelectPalette"][0][1:])
        # 0x4C8 with bit 2 sends 0x806 to the window wParam names; another lParam sends nothing.
        self.assertEqual([[status_window, 0x806, 0, 0]], call("SendMessageA"))

if __name__ == "__main__":
    unittest.main()
