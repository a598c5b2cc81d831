"""End of run, seen in Wine's relay trace of the calls the launcher makes: restart code 1 asks
for no shutdown; any other code enables the shutdown privilege and calls ExitWindowsEx with
EWX_REBOOT, or EWX_LOGOFF for 0x42 on the NT platform only; a command the engine left is
started after the shutdown request and really runs; ExitProcess comes last with the engine's
code. ExitWindowsEx ends every process of a Wine prefix, so all of this happens in a prefix of
its own. The same traces show how the engine file is guarded from its writing to its load."""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

WINE = harness.Wine.session()

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "engines", "probe"))
import probe_package  # noqa: E402

PROBE = os.path.join(harness.WIN32_DIR, "engines", "probe.dll")
MARKER = os.path.join(harness.TOOLS_DIR, "marker.exe")
END_CALLS = ("OpenProcessToken", "LookupPrivilegeValueA", "AdjustTokenPrivileges",
             "ExitWindowsEx", "WinExec", "ExitProcess")
LOAD_CALLS = ("SetDefaultDllDirectories", "SetDllDirectoryA", "_lopen", "_lclose",
              "LoadLibraryExA")
# The older platform without access tokens (GetVersionExA: VER_PLATFORM_WIN32_WINDOWS) for one
# program name; every run is traced only for calls from these two names.
OLD_PLATFORM = "tarnold.exe"
RELAY_AND_VERSION = harness.RELAY_REG.format(include="tarnrun.exe;" + OLD_PLATFORM) + """
[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s]
"Version"="win98"
""" % OLD_PLATFORM


class EndOfRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        d = tempfile.mkdtemp(prefix="tarn-endofrun-")
        cls.addClassCleanup(shutil.rmtree, d, True)
        bitmap = os.path.join(d, "b.bmp")
        probe_package.write_bitmap(bitmap)
        cls.marker = os.path.join(d, "marker.txt")
        command = "command %s %s started\n" % (WINE.winpath(MARKER), WINE.winpath(cls.marker))
        cases = {  # name: (program name, script)
            "untouched": ("tarnrun.exe", "return 0x2A\n"),
            "reboot": ("tarnrun.exe", "restart 0\nreturn 0x2B\n"),
            "logoff": ("tarnrun.exe", "restart 0x42\n"),
            "logoff-old-platform": (OLD_PLATFORM, "restart 0x42\n"),
            "restart-and-command": ("tarnrun.exe", "restart 7\n" + command + "return 0x2C\n"),
        }
        cls.calls = {}
        with WINE.disposable() as wine:
            wine.import_registry(RELAY_AND_VERSION)
            # One after the other: a shutdown request ends whatever else runs in the prefix.
            for name, (program, script) in cases.items():
                os.makedirs(os.path.join(d, name))
                package = probe_package.build(os.path.join(d, name, program), harness.TARNPKG,
                                              harness.LAUNCHER, PROBE, script, bitmap)
                result = wine.run(package.path, ["/S"], timeout=180,
                                  env={"WINEDEBUG": "+relay"})
                cls.calls[name] = harness.traced_calls(result.stderr, package.path,
                                                       END_CALLS + LOAD_CALLS)
                if "command" in script:
                    # The command runs on after the launcher has ended; wait for it before the
                    # prefix goes.
                    deadline = time.time() + 120
                    while not os.path.exists(cls.marker) and time.time() < deadline:
                        time.sleep(0.5)

    def end_calls(self, case):
        return [call for call in self.calls[case] if call.split("(")[0] in END_CALLS]

    def names(self, case):
        return [call.split("(")[0] for call in self.end_calls(case)]

    def test_restart_code_one_asks_for_nothing(self):
        self.assertEqual(self.end_calls("untouched"), ["ExitProcess(0000002a)"])

    def test_shutdown_mode_follows_restart_code_and_platform(self):
        cases = [  # run, ExitWindowsEx arguments
            ("reboot", "00000002,00000000"),
            ("logoff", "00000000,00000000"),
            ("logoff-old-platform", "00000002,00000000"),
            ("restart-and-command", "00000002,00000000"),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                calls = self.end_calls(name)
                self.assertIn("ExitWindowsEx(%s)" % arguments, calls)
                self.assertIn("OpenProcessToken(ffffffff,00000028", calls[0])
                self.assertEqual(self.names(name)[:4], ["OpenProcessToken", "LookupPrivilegeValueA",
                                                        "AdjustTokenPrivileges", "ExitWindowsEx"])
                self.assertIn('"SeShutdownPrivilege"', calls[1])
                self.assertEqual(self.names(name)[-1], "ExitProcess")
        self.assertEqual(self.end_calls("reboot")[-1], "ExitProcess(0000002b)")

    def test_command_starts_after_the_shutdown_request(self):
        self.assertEqual(self.names("restart-and-command"),
                         ["OpenProcessToken", "LookupPrivilegeValueA", "AdjustTokenPrivileges",
                          "ExitWindowsEx", "WinExec", "ExitProcess"])
        win_exec = self.end_calls("restart-and-command")[4]
        self.assertIn(WINE.winpath(self.marker).replace("\\", "\\\\"), win_exec)
        self.assertTrue(win_exec.endswith(",00000005)"), win_exec)  # SW_SHOW
        self.assertEqual(self.end_calls("restart-and-command")[-1], "ExitProcess(0000002c)")
        with open(self.marker) as f:
            self.assertEqual(f.read(), "started")

    def test_engine_file_guarded_until_loaded(self):
        calls = [c for c in self.calls["untouched"] if c.split("(")[0] in LOAD_CALLS]
        # Only the system directory for the process; no current directory.
        self.assertEqual(calls[0], "SetDefaultDllDirectories(00000800)")
        self.assertRegex(calls[1], r'^SetDllDirectoryA\([0-9a-f]{8} ""\)$')
        write = next(i for i, c in enumerate(calls) if "KRX" in c and c.endswith(",00000012)"))
        guard = next(i for i, c in enumerate(calls) if "KRX" in c and c.endswith(",00000020)"))
        load = next(i for i, c in enumerate(calls) if c.startswith("LoadLibraryExA("))
        path = re.search(r'"[^"]*KRX[^"]*"', calls[write]).group(0)
        # Written through an exclusive handle, reopened denying write, loaded by that path with
        # its imports from the system directory only, and only then closed.
        self.assertLess(write, guard)
        self.assertLess(guard, load)
        self.assertIn(path, calls[guard])
        self.assertIn(path, calls[load])
        self.assertTrue(calls[load].endswith(",00000000,00000800)"), calls[load])
        self.assertEqual([c for c in calls[guard + 1:load] if c.startswith("_lclose")], [])
        self.assertTrue(calls[load + 1].startswith("_lclose("), calls[load + 1:])


if __name__ == "__main__":
    unittest.main()
