"""Helpers of the installer tests: folders to install, `tarnpkg build --installer`, where each
file's entry lies in the package and a copy with another installer script (both through
tarn_format), the installer's command line, and a digest of an installed tree."""
import hashlib
import json
import os
import subprocess
import time
import uuid

import harness  # noqa: F401 (puts tools/python on the module path)
import tarn_format as tf

# The exit codes (docs/installer.md): installed; the launcher could not start the engine; other
# failure; cancelled; the uninstaller declined; another installer in the same location; disk
# full; the target refused; the package damaged; the restart asked for; a restart needed.
INSTALLED, NOT_STARTED, FAILED, ABORTED, DECLINED = 0, 1, 2, 3, 4
BUSY, DISK_FULL, REFUSED, DAMAGED = 5, 6, 7, 8
RESTARTING, RESTART_NEEDED = 1641, 3010


def write_tree(root, files, empty_dirs=()):
    """files: {relative POSIX path: bytes}; empty_dirs: relative paths."""
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    for path in empty_dirs:
        os.makedirs(os.path.join(root, path), exist_ok=True)


def build(tarnpkg, folder, out, *options):
    """`tarnpkg build --installer`; without a --ui option, with --ui progress (the status
    window only): the tests of the pages give --ui wizard, the rest watch the progress run."""
    if not any(o == "--ui" or o.startswith("--ui=") for o in options):
        options = ("--ui", "progress", *options)
    subprocess.run([tarnpkg, "build", "--installer", folder, "-o", out, *options], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    return out


def file_entries(package):
    """{relative Windows path: (offset, stored size)} of every file entry, from the package's
    installer script."""
    with open(package, "rb") as f:
        return {e.path: (e.offset, e.stored) for e in tf.installer_file_entries(f.read())}


def with_script(package, out, edit, level=9):
    """A copy of package whose installer script is edit(script bytes): the script entry
    compressed again (zlib `level`; 0 gives the stored blocks the engine writes), and the
    header's sizes set to match."""
    with open(package, "rb") as f:
        data = f.read()
    with open(out, "wb") as f:
        f.write(tf.with_script(data, edit(tf.launcher_entry_data(data, "script")), level))
    return out


def damaged(package, name, where="stream", out=None):
    """Changes one byte of file `name`'s entry: in the middle of its DEFLATE stream, or
    (where="crc") in its stored CRC-32; in a copy `out` when given, else in place. Returns the
    path changed."""
    offset, stored = file_entries(package)[name]
    with open(package, "rb") as f:
        data = bytearray(f.read())
    data[offset + (stored // 2 if where == "stream" else stored - 2)] ^= 0x55
    with open(out or package, "wb") as f:
        f.write(data)
    return out or package


def cut(package, out, name):
    """A copy `out` of package that ends in the middle of file `name`'s entry, with the
    header's package size cleared so that the launcher does not refuse it; returns the bytes
    cut off."""
    offset, stored = file_entries(package)[name]
    with open(package, "rb") as f:
        data = f.read()
    overlay = tf.overlay_offset(data)
    header = tf.Header.unpack(data, overlay)
    sizes = list(header.sizes)
    sizes[tf.SIZE_PACKAGE_FILE] = 0
    header.sizes = tuple(sizes)
    end = offset + stored // 2
    with open(out, "wb") as f:
        f.write(data[:overlay] + header.pack() + data[overlay + header.size:end])
    return data[end:]


def written_by_command(path, timeout=120):
    """The text a command started after an installation writes to path (it runs on after the
    launcher has ended, and creates the file before it writes into it), or None."""
    deadline = time.time() + timeout
    while not (os.path.exists(path) and os.path.getsize(path)) and time.time() < deadline:
        time.sleep(0.5)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


WALKER = os.path.join(harness.TOOLS_DIR, "walker.exe")


def walk(wine, package, *steps, words=()):
    """Runs package (with the command line's words) under tools/walker.exe with the steps (see
    walker.c); returns its report, each page step's controls without the empty entries."""
    report = os.path.join(wine.prefix, "drive_c", f"walk-{uuid.uuid4().hex}.json")
    cmdline = command_line(wine, package, *words)
    wine.run(WALKER, ["--out", wine.winpath(report), "--timeout", "90000",
                      "--cmd", cmdline.encode("latin-1").hex(), *steps], timeout=300)
    with open(report, encoding="utf-8") as f:
        data = json.load(f)
    os.unlink(report)
    for step in data["steps"]:
        step["controls"] = [c for c in step.get("controls", []) if c]
    return data


def command_line(wine, package, *words):
    """The exact Windows command line: "package" words..., unquoted (so /D= may hold spaces)."""
    return " ".join(['"%s"' % wine.winpath(package)] + list(words))


def digest(root):
    """{relative POSIX path: sha256 of a file, or "dir"} for everything below root."""
    out = {}
    for base, dirs, files in os.walk(root):
        for name in dirs:
            out[os.path.relpath(os.path.join(base, name), root)] = "dir"
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                out[os.path.relpath(os.path.join(base, name), root)] = hashlib.sha256(
                    f.read()).hexdigest()
    return out


def installed(root):
    """digest(root) of an installed tree without the uninstaller, which the engine writes
    beside the package's files; None when there is no uninstaller."""
    files = digest(root)
    return files if files.pop("uninstall.exe", None) else None


STRIP = (8, 16, 64)      # the generated splash's title strip
WHITE = (255, 255, 255)  # the launcher's text colour


def status_lines(test, image):
    """Which of the two lines of the status window's status text (in the splash's lower half,
    from row 55) hold white text, as [bool, bool]; fails the test when no splash is shown."""
    strip = [(x, y) for y in range(image.height) for x in range(0, image.width, 2)
             if image.pixel(x, y) == STRIP]
    test.assertTrue(strip, "no splash picture on the screen")
    left, top = min(x for x, _ in strip), min(y for _, y in strip)
    return [any(image.pixel(x, y) == WHITE for x in range(left, left + 300) for y in rows)
            for rows in (range(top + 56, top + 68), range(top + 70, top + 82))]
