#!/usr/bin/env python3
"""Runs Windows programs for Tarn's end-to-end tests: a private Xvfb screen, a private Wine
prefix with a persistent wineserver, message-box reading, screenshots, relay traces.

    python3 tests/wine/harness.py start   # once per test run (a CTest fixture does it)
    python3 tests/wine/harness.py stop    # kills exactly what start started

In a test file:

    from harness import Wine, tarnpkg, artifact_dir
    wine = Wine.session()          # attaches to the started session, or starts its own
    result = wine.run(exe, ["/S"])
    result, box = wine.run_with_box(exe, ["\\x7f0", "C:\\\\nothere\\\\pkg.exe"])

Command lines. `run` hands exe and args to `wine`, which builds the Windows command line from
them: the program path always in double quotes, then each argument separated by one space; an
argument that is empty or contains a space or tab is put in double quotes, and a double quote
inside an argument becomes \\" (backslashes in front of it doubled). `windows_command_line`
builds the same string, and `run_with_box` passes exactly that string to CreateProcessA (or
the string given as cmdline=..., byte for byte). To get a tail with single spaces and no
quotes, give its words as separate arguments. Keep arguments ASCII: 0x7F arrives intact, an
invalid UTF-8 byte does not.

Paths come from the environment that CTest sets: TARN_SOURCE_DIR, TARN_HOST_DIR (tarnpkg,
artefacts), TARN_WIN32_DIR (launcher.exe, engines/, tests/wine/tools/), TARN_WINE_DIR (the
session's files; default $TARN_WIN32_DIR/wine). Importing the harness puts tools/python on the
module path, so that tests can import the package format's map, tarn_format.

Python standard library, and two Debian packages imported only by the functions that need
them: python3-pil for screenshots (read_png), python3-pefile for PE headers (pe_image_range).
So the session commands and plain runs work under any python3 (the install benchmark runs the
first one on the path); CTest runs the tests under TARN_PYTHON, which has both
(cmake/TarnPython.cmake).
"""
import atexit
import contextlib
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "python"))
# Absolute, so that they still name the same files where a child runs in another directory.
SOURCE_DIR = os.path.abspath(os.environ.get("TARN_SOURCE_DIR") or
                             os.path.dirname(os.path.dirname(HERE)))
HOST_DIR = os.path.abspath(os.environ.get("TARN_HOST_DIR") or os.environ.get("HOST") or
                           os.path.join(SOURCE_DIR, "build", "host"))
WIN32_DIR = os.path.abspath(os.environ.get("TARN_WIN32_DIR") or os.environ.get("WIN32") or
                            os.path.join(SOURCE_DIR, "build", "win32"))
WINE_DIR = os.path.abspath(os.environ.get("TARN_WINE_DIR") or os.path.join(WIN32_DIR, "wine"))

LAUNCHER = os.path.join(WIN32_DIR, "launcher.exe")
TOOLS_DIR = os.path.join(WIN32_DIR, "tests", "wine", "tools")
BOXREADER = os.path.join(TOOLS_DIR, "boxreader.exe")
HOLDER = os.path.join(TOOLS_DIR, "holder.exe")  # holds a file open: see HeldFile
TARNPKG = os.path.join(HOST_DIR, "tarnpkg")

SCREEN = (1024, 768)
STATE_FILE = os.path.join(WINE_DIR, "session.json")
# Slow start-up of a fresh prefix (wineboot) and of the first program, above all when 32-bit
# programs run under qemu's emulator (scripts/enable_i386.sh).
BOOT_TIMEOUT = 600

# Wine settings every run gets: no Mono/Gecko prompts, no debug output, our own screen, and no
# winemenubuilder: Wine starts it for every link saved in the Start menu, and while it reads a
# new App.lnk a test's undo of that link races it (the file stays delete-pending, and putting
# the earlier link back under its name fails), besides writing menu entries on the host.
BASE_ENV = {"WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d", "WINEDEBUG": "-all"}

# The virtual desktop keeps window sizes right without a window manager; the relay keys limit a
# +relay trace to calls made from one module.
DESKTOP_REG = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"Default"="{w}x{h}"
"""
RELAY_REG = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Debug]
"RelayFromInclude"="{include}"
"RelayFromExclude"=-
"""
# Wine takes TEMP and TMP from the registry, for the whole prefix, not from the Unix
# environment.
TEMP_REG = """REGEDIT4

[HKEY_CURRENT_USER\\Environment]
"TEMP"="{folder}"
"TMP"="{folder}"
"""


def log(*parts):
    print("harness:", *parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Results and images


class RunResult:
    """What a run of a Windows program left: exit code, output, whether it was killed."""

    def __init__(self, returncode, stdout="", stderr="", timed_out=False, boxes=None):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out
        self.boxes = boxes or []

    def __repr__(self):
        return (f"RunResult(returncode={self.returncode}, timed_out={self.timed_out}, "
                f"boxes={self.boxes!r}, stderr={self.stderr[-400:]!r})")


class Image:
    """A decoded RGB screenshot: .width, .height, .pixel(x, y) -> (r, g, b)."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def crop_colours(self, x, y, w, h):
        """The set of colours inside a rectangle."""
        return {self.pixel(i, j) for j in range(y, y + h) for i in range(x, x + w)}


def read_png(path):
    """Decodes a PNG screenshot (what `import png24:` writes) into an RGB Image."""
    from PIL import Image as PILImage  # here, not at the top: see the module text
    with PILImage.open(path) as picture:
        rgb = picture.convert("RGB")
        return Image(rgb.width, rgb.height, rgb.tobytes())


# ---------------------------------------------------------------------------------------------
# Processes


def _alive(pid, name):
    """True when pid runs and is the program we started (its command line names `name`)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return name.encode() in f.read()
    except OSError:
        return False


def _kill(pid, name):
    """Kills one process we started, by pid, after checking it is still ours."""
    if pid and _alive(pid, name):
        try:
            os.kill(pid, signal.SIGTERM)
            for _ in range(50):
                if not _alive(pid, name):
                    return
                time.sleep(0.1)
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def kill_run(pid):
    """Kills the processes of a run started in its own session (process group `pid`), but not
    the virtual desktop's explorer.exe: the first program on an idle desktop starts it, in
    that program's process group, and every other program on the screen draws in its window;
    killed with the group, it takes them down with BadWindow errors. The run's own process
    (the group's leader, never the desktop) goes first, at once: a walk over /proc takes long
    enough on a busy machine for a run to reach its end meanwhile."""
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGKILL)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                # pgid is the third field after the parenthesised command name
                pgid = int(f.read().rsplit(b")", 1)[1].split()[2])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().lower()
        except (OSError, ValueError, IndexError):
            continue
        if pgid == pid and b"explorer.exe" not in cmdline:
            with contextlib.suppress(ProcessLookupError):
                os.kill(int(entry), signal.SIGKILL)


def _wait(proc, timeout):
    """Waits for proc (started in its own session) and returns (exit code, timed out); after
    `timeout` seconds its process group is killed. The wait blocks in the kernel: Popen.wait
    with a timeout polls up to 50 ms late, which would blur the benchmarks' timings."""
    fired = threading.Event()

    def kill():
        fired.set()
        kill_run(proc.pid)

    timer = threading.Timer(timeout, kill)
    timer.start()
    try:
        rc = proc.wait()
    finally:
        timer.cancel()
    return rc, fired.is_set()


def _run_logged(cmd, env, timeout, what):
    """Runs a set-up command with output to /dev/null and a time limit; raises on failure."""
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    rc, timed_out = _wait(proc, timeout)
    if timed_out:
        raise RuntimeError(f"{what} did not finish within {timeout} s")
    return rc


def windows_command_line(exe_winpath, args):
    """The command line Wine builds from `wine exe args` (see the module text)."""
    def quote(arg, force):
        if not force and arg and not any(c in arg for c in " \t\""):
            return arg
        spaced = force or not arg or " " in arg or "\t" in arg
        out, slashes = [], 0
        for c in arg:
            if c == "\\":
                slashes += 1
                continue
            if c == '"':
                out.append("\\" * (2 * slashes + 1) + '"')
            else:
                out.append("\\" * slashes + c)
            slashes = 0
        out.append("\\" * (2 * slashes if spaced else slashes))
        body = "".join(out)
        return f'"{body}"' if spaced else body
    return " ".join([quote(exe_winpath, True)] + [quote(a, False) for a in args])


class Wine:
    """One Wine prefix on the session's screen."""

    def __init__(self, prefix, display, server_pid=None, is_disposable=False):
        self.prefix = prefix
        self.display = display
        self.server_pid = server_pid
        self.is_disposable = is_disposable

    # -- the session ---------------------------------------------------------------------------

    @classmethod
    def session(cls):
        """Attaches to the session `harness.py start` made; starts one (and stops it at exit)
        when there is none, e.g. when a test file is run by hand."""
        state = _read_state()
        if state is None:
            state = start()
            atexit.register(stop)
        return cls(state["prefix"], state["display"], state.get("wineserver_pid"))

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(BASE_ENV)
        env["WINEPREFIX"] = self.prefix
        env["DISPLAY"] = f":{self.display}"
        env.pop("WINEARCH", None)
        if extra:
            env.update(extra)
        return env

    # -- running programs ----------------------------------------------------------------------

    def run(self, exe, args=(), timeout=20, cwd=None, env=None):
        """Runs `wine exe args...`; kills its process group after `timeout` seconds.
        Output goes through files, not pipes: Wine's system processes, started by the first
        program of a prefix, would inherit a pipe and keep it open for ever."""
        cmd = ["wine", exe] + [str(a) for a in args]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(cmd, env=self.env(env), cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, start_new_session=True)
            rc, timed_out = _wait(proc, timeout)
            out.seek(0)
            err.seek(0)
            return RunResult(rc, out.read().decode("latin-1"), err.read().decode("latin-1"),
                             timed_out)

    def run_with_box(self, exe, args=(), timeout=20, cwd=None, env=None, cmdline=None,
                     answer=None, press_after=None):
        """Runs exe under boxreader.exe, which reads each message box the program shows,
        presses OK and reports it. Returns (result, box): box is the first box as
        {'caption', 'text', 'owner', 'owner_title'} (owner: the owner window's class name or
        None) or None when no box appeared; result.boxes has all of them, result.windows the
        classes of the visible top-level windows seen while it ran (every 50 ms),
        result.returncode is the program's exit code. cmdline, when given, is the exact
        Windows command line; answer, the button id every box is answered with (default
        IDOK); press_after, a POSIX path: each box is answered only once that file exists.
        Boxes of processes the program starts count too."""
        if cmdline is None:
            cmdline = windows_command_line(self.winpath(exe), [str(a) for a in args])
        report = os.path.join(self.prefix, "drive_c", f"boxreader-{uuid.uuid4().hex}.json")
        try:
            outer = self.run(BOXREADER, ["--out", self.winpath(report),
                                         "--timeout", str(int(timeout * 1000)),
                                         "--cmd", cmdline.encode("latin-1").hex()]
                             + (["--answer", str(answer)] if answer else [])
                             + (["--press-after", self.winpath(press_after)]
                                if press_after else []),
                             timeout=timeout + 60, cwd=cwd, env=env)
            if outer.timed_out or not os.path.exists(report):
                return RunResult(outer.returncode, outer.stdout, outer.stderr, True), None
            with open(report, encoding="utf-8") as f:
                data = json.load(f)
        finally:
            with contextlib.suppress(OSError):
                os.unlink(report)
        if "start_error" in data:
            raise RuntimeError(f"boxreader could not start {cmdline!r}: {data['start_error']}")
        result = RunResult(data["exit_code"], outer.stdout, outer.stderr, data["timed_out"],
                           data["boxes"])
        result.windows = data["windows"]
        return result, (data["boxes"][0] if data["boxes"] else None)

    def relay(self, exe, args=(), include=None, timeout=120, cwd=None, env=None):
        """Runs exe (through boxreader, so that its message boxes are answered) with a +relay
        trace restricted to calls made from the module `include` (default: exe's own name, e.g.
        "launcher.exe"), in a disposable prefix unless this Wine already is one. Returns the
        list of "Call ..." lines whose return address lies in exe's image, in call order; the
        list's .result and .box are what run_with_box gave."""
        include = include or os.path.basename(exe)
        if not self.is_disposable:
            with self.disposable() as wine:
                return wine.relay(exe, args, include, timeout, cwd, env)
        self.import_registry(RELAY_REG.format(include=include))
        result, box = self.run_with_box(exe, args, timeout=timeout, cwd=cwd,
                                        env=dict(env or {}, WINEDEBUG="+relay"))
        calls = RelayTrace(line for line, _, _ in _relay_calls(result.stderr, exe))
        calls.result, calls.box = result, box
        return calls

    def system_text(self, code):
        """The system's text for an error code, as FormatMessageA gives it to the launcher's
        error box ("" when there is none)."""
        if code not in _system_texts:
            result = self.run(os.path.join(TOOLS_DIR, "errtext.exe"), [str(code)], timeout=60)
            _system_texts[code] = result.stdout if result.returncode == 0 else ""
        return _system_texts[code]

    def key_exists(self, key):
        """True when the registry key (e.g. "HKCU\\Software\\...") exists in this prefix."""
        return subprocess.run(["wine", "reg", "query", key], env=self.env(), capture_output=True,
                              timeout=120).returncode == 0

    def reg_values(self, key):
        """{value name: (type, data)} of a registry key, by `wine reg query`; None when the
        key is missing."""
        result = self.run("reg", ["query", key], timeout=120)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return values

    def import_registry(self, text):
        """Imports a REGEDIT4 text into this prefix (one regedit process)."""
        path = os.path.join(self.prefix, "drive_c", f"import-{uuid.uuid4().hex}.reg")
        with open(path, "w", newline="\r\n") as f:
            f.write(text)
        try:
            result = self.run("regedit", ["/S", self.winpath(path)], timeout=BOOT_TIMEOUT)
            if result.returncode != 0:
                raise RuntimeError(f"regedit failed: {result!r}")
        finally:
            os.unlink(path)

    def set_temp_folder(self, folder):
        """Points TEMP and TMP at `folder` (a Windows path) for the programs started in this
        prefix from now on."""
        self.import_registry(TEMP_REG.format(folder=folder.replace("\\", "\\\\")))

    # -- paths and the screen ------------------------------------------------------------------

    def winpath(self, posix_path):
        """The Z: path of a POSIX path."""
        return "Z:" + os.path.abspath(posix_path).replace("/", "\\")

    def temp_dir(self):
        """The prefix's user temporary folder (where GetTempPathA points), as a POSIX path."""
        users = os.path.join(self.prefix, "drive_c", "users")
        user = os.environ.get("USER") or _user_name()
        for candidate in (os.path.join(users, user, "Temp"),
                          os.path.join(users, user, "AppData", "Local", "Temp")):
            if os.path.isdir(candidate):
                return candidate
        raise FileNotFoundError(f"no temporary folder under {users}/{user}")

    def screenshot(self, png_path):
        """Saves the whole X screen to png_path and returns it decoded (Image)."""
        os.makedirs(os.path.dirname(os.path.abspath(png_path)), exist_ok=True)
        subprocess.run(["import", "-window", "root", "-display", f":{self.display}",
                        f"png24:{png_path}"], check=True, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return read_png(png_path)

    @contextlib.contextmanager
    def disposable(self, screen=False):
        """A fresh copy of the session's template prefix with its own wineserver; removed
        afterwards. For relay traces, restarts and anything that must not touch the shared
        prefix. screen=True gives it a private Xvfb screen too, which no other test draws on:
        the one to use for screenshots (CTest runs the other Wine tests side by side)."""
        state = _read_state() or {}
        template = state.get("template") or os.path.join(WINE_DIR, "template")
        root = os.path.join(WINE_DIR, "disposable", uuid.uuid4().hex)
        os.makedirs(root)
        prefix = os.path.join(root, "prefix")
        subprocess.run(["cp", "-a", template, prefix], check=True)
        xvfb_pid, display = _start_xvfb() if screen else (None, self.display)
        wine = Wine(prefix, display, is_disposable=True)
        try:
            wine.server_pid = _start_wineserver(wine)
            yield wine
        finally:
            _stop_wineserver(wine)
            _kill(xvfb_pid, "Xvfb")
            shutil.rmtree(root, ignore_errors=True)


class InOwnPrefix(unittest.TestCase):
    """A test class with a disposable prefix of its own (cls.wine), made once for all its
    tests, and a scratch folder for its packages (cls.dir); both go after its last test, and
    also when a subclass's setUpClass fails after this one's."""
    private_screen = False

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tarn-%s-" % cls.__name__.lower())
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        context = Wine.session().disposable(screen=cls.private_screen)
        cls.wine = context.__enter__()
        cls.addClassCleanup(context.__exit__, None, None, None)


class OnOwnScreen(InOwnPrefix):
    """InOwnPrefix on a private Xvfb screen too, which no other test draws on: the one for
    screenshots, while CTest runs the other Wine tests side by side on the session's."""
    private_screen = True


class HeldFile:
    """tools/holder.exe keeps `path` open without sharing from the start of the with-block to
    its end (two minutes at the most): a file in use by another program."""

    def __init__(self, wine, path):
        self.wine, self.path = wine, path
        self.ready = path + ".held"

    def __enter__(self):
        # holder.exe lets go once the release file is gone; it lies outside the tested folders.
        handle, self.release = tempfile.mkstemp(prefix="tarn-held-")
        os.close(handle)
        self.thread = threading.Thread(target=self.wine.run, args=(
            HOLDER, [self.wine.winpath(self.path), self.wine.winpath(self.ready), "0",
                     self.wine.winpath(self.release)]), kwargs={"timeout": 180})
        self.thread.start()
        deadline = time.time() + 60
        while not os.path.exists(self.ready) and time.time() < deadline:
            time.sleep(0.1)
        os.unlink(self.ready)
        return self

    def __exit__(self, *exc):
        with contextlib.suppress(FileNotFoundError):  # a walker's delete= step let go already
            os.unlink(self.release)
        self.thread.join()


class RelayTrace(list):
    result = None
    box = None


_RELAY_CALL = re.compile(r"Call [^ (]+\.(\w+)\((.*)\) ret=([0-9a-fA-F]{8})")


def _relay_calls(stderr, exe):
    """(line from "Call" on, name, arguments) of each call in a +relay trace that exe's own
    image makes, in order."""
    base, size = pe_image_range(exe)
    for line in stderr.splitlines():
        match = _RELAY_CALL.search(line)
        if match and base <= int(match.group(3), 16) < base + size:
            yield line[match.start():], match.group(1), match.group(2)


def traced_calls(stderr, exe, watched):
    """The calls named in `watched` that a +relay trace (a run's stderr) shows exe's own image
    making, in order, as 'Name(arguments)'."""
    return ["%s(%s)" % (name, args) for _, name, args in _relay_calls(stderr, exe)
            if name in watched]


_system_texts = {}


def _user_name():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


def pe_image_range(exe):
    """(ImageBase, SizeOfImage) of a PE file."""
    import pefile  # here, not at the top: see the module text
    pe = pefile.PE(exe, fast_load=True)
    try:
        return pe.OPTIONAL_HEADER.ImageBase, pe.OPTIONAL_HEADER.SizeOfImage
    finally:
        pe.close()


# ---------------------------------------------------------------------------------------------
# start / stop


def _read_state():
    try:
        with open(STATE_FILE) as f:
            state = json.load(f)
    except (OSError, ValueError):
        return None
    if not _alive(state.get("xvfb_pid"), "Xvfb"):
        return None
    return state


@contextlib.contextmanager
def _lock():
    os.makedirs(WINE_DIR, exist_ok=True)
    with open(os.path.join(WINE_DIR, "lock"), "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


_servers = []  # Popen objects of the session's long-lived processes


def _start_xvfb():
    """Starts Xvfb on a free display number (Xvfb picks it: -displayfd)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number.isdigit():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    _servers.append(proc)
    return proc.pid, int(number)


def _start_wineserver(wine):
    """A persistent wineserver for the prefix, in the foreground of its own process (so its
    pid is the one we kill), with no pipes of ours."""
    proc = subprocess.Popen(["wineserver", "-f", "-p"], env=wine.env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    # Wait for its socket, so that the next client does not start a server of its own.
    st = os.stat(wine.prefix)
    socket = f"/tmp/.wine-{os.getuid()}/server-{st.st_dev:x}-{st.st_ino:x}/socket"
    deadline = time.time() + 60
    while not os.path.exists(socket) and proc.poll() is None and time.time() < deadline:
        time.sleep(0.05)
    # Start the prefix's system processes now, with /dev/null as their output, before any test.
    _run_logged(["wine", "cmd.exe", "/c", "exit"], wine.env(), BOOT_TIMEOUT, "first program")
    _servers.append(proc)  # it outlives this call (stop() ends it by pid)
    return proc.pid


def _stop_wineserver(wine):
    subprocess.run(["wineserver", "-k"], env=wine.env(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    _kill(wine.server_pid, "wineserver")


def _prepare_prefix(prefix, template, display):
    """Initialises the prefix once (wineboot, the virtual desktop) and makes the template
    copy; an initialised prefix from an earlier run is reused."""
    ready = os.path.join(prefix, ".tarn-ready")
    if os.path.exists(ready) and os.path.isdir(template):
        return
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.rmtree(template, ignore_errors=True)
    wine = Wine(prefix, display)
    started = time.time()
    log(f"initialising Wine prefix {prefix} ...")
    _run_logged(["wineboot", "-i"], wine.env(), BOOT_TIMEOUT, "wineboot -i")
    _run_logged(["wineserver", "-w"], wine.env(), BOOT_TIMEOUT, "wineserver -w")
    wine.import_registry(DESKTOP_REG.format(w=SCREEN[0], h=SCREEN[1]))
    _run_logged(["wineserver", "-w"], wine.env(), BOOT_TIMEOUT, "wineserver -w")
    subprocess.run(["cp", "-a", prefix, template], check=True)
    with open(ready, "w") as f:
        f.write(time.ctime() + "\n")
    log(f"prefix ready in {time.time() - started:.1f} s")


def start():
    """Starts the session (idempotent): Xvfb, prefix, template, persistent wineserver."""
    with _lock():
        state = _read_state()
        if state is not None:
            return state
        xvfb_pid, display = _start_xvfb()
        prefix = os.path.join(WINE_DIR, "prefix")
        template = os.path.join(WINE_DIR, "template")
        try:
            _prepare_prefix(prefix, template, display)
            wine = Wine(prefix, display)
            server_pid = _start_wineserver(wine)
        except BaseException:
            _kill(xvfb_pid, "Xvfb")
            raise
        state = {"display": display, "xvfb_pid": xvfb_pid, "wineserver_pid": server_pid,
                 "prefix": prefix, "template": template, "wine_dir": WINE_DIR,
                 "started": time.ctime()}
        with open(STATE_FILE, "w") as f:
            json.dump(state, f, indent=1)
        log(f"session on :{display}, prefix {prefix}")
        return state


def stop():
    """Stops what start started: the wineserver of the prefix (and its processes), Xvfb.
    Leftover disposable prefixes are removed too."""
    with _lock():
        try:
            with open(STATE_FILE) as f:
                state = json.load(f)
        except (OSError, ValueError):
            return
        wine = Wine(state["prefix"], state["display"], state.get("wineserver_pid"))
        with contextlib.suppress(Exception):
            _stop_wineserver(wine)
        _kill(state.get("xvfb_pid"), "Xvfb")
        shutil.rmtree(os.path.join(WINE_DIR, "disposable"), ignore_errors=True)
        os.unlink(STATE_FILE)
        log(f"session on :{state['display']} stopped")


# ---------------------------------------------------------------------------------------------
# Helpers for test files


def tarnpkg(*args, check=True, input=None):
    """Runs the host tool; returns the CompletedProcess (text output)."""
    return subprocess.run([TARNPKG] + [str(a) for a in args], check=check, input=input,
                          capture_output=True, text=True, timeout=120)


def artifact_dir(test_name):
    """A folder under the host build tree for screenshots and logs that people look at."""
    path = os.path.join(HOST_DIR, "test-artifacts", test_name)
    os.makedirs(path, exist_ok=True)
    return path


def main(argv):
    if len(argv) != 2 or argv[1] not in ("start", "stop"):
        print("usage: harness.py start|stop", file=sys.stderr)
        return 2
    if argv[1] == "start":
        state = start()
        print(f"DISPLAY=:{state['display']} WINEPREFIX={state['prefix']}")
    else:
        stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
