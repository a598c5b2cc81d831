"""Helpers of the installer tests: folders to install, `tarnpkg build --installer`, where each
file's entry lies in the package (read back from the installer script), the installer's
command line, and a digest of an installed tree."""
import hashlib
import os
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "python"))
import tarn_format  # noqa: E402

# The exit codes (docs/installer.md): the launcher could not start the engine; other failure;
# cancelled; the uninstaller declined; another installer in the same location; disk full; the
# target refused; the package damaged; installed, restart required.
INSTALLED, NOT_STARTED, FAILED, ABORTED, DECLINED = 0, 1, 2, 3, 4
BUSY, DISK_FULL, REFUSED, DAMAGED, RESTART_NEEDED = 5, 6, 7, 8, 3010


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
    subprocess.run([tarnpkg, "build", "--installer", folder, "-o", out, *options], check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    return out


def file_entries(package):
    """{relative Windows path: (offset, stored size)} of every file entry, from the package's
    overlay header and its installer script (raw entries, as build --installer writes them)."""
    data = open(package, "rb").read()
    overlay = tarn_format.overlay_offset(data)
    header = tarn_format.Header.unpack(data, overlay)
    _, script, engine = tarn_format.launcher_entries(header, overlay)
    script = zlib.decompress(tarn_format.entry_stream(data, script.offset, script.stored,
                                                      header.records), -15)
    position = engine.offset + engine.stored
    dirs, files = struct.unpack_from("<II", script, 8)
    strings = script[20:].split(b"\0", 6 + dirs)
    rest = strings[-1]
    entries = {}
    for _ in range(files):
        stored = struct.unpack_from("<I", rest)[0]
        end = rest.index(b"\0", 12)
        entries[rest[12:end].decode("latin-1")] = (position, stored)
        position += stored
        rest = rest[end + 1:]
    return entries


def with_script(package, out, edit):
    """A copy of package whose installer script is edit(script bytes): the script entry
    compressed again, and the header's script sizes and package size set to match."""
    with open(package, "rb") as f:
        data = bytearray(f.read())
    overlay = tarn_format.overlay_offset(data)
    header = tarn_format.Header.unpack(data, overlay)
    sizes = list(header.sizes)
    script_entry = tarn_format.launcher_entries(header, overlay)[1]
    start, stored = script_entry.offset, script_entry.stored
    script = edit(zlib.decompress(tarn_format.entry_stream(data, start, stored, header.records), -15))
    entry = tarn_format.raw_entry(script)
    data[start:start + stored] = entry
    sizes[tarn_format.SIZE_SCRIPT_UNCOMPRESSED] = len(script)
    sizes[tarn_format.SIZE_SCRIPT_STORED] = len(entry)
    if sizes[tarn_format.SIZE_PACKAGE_FILE]:
        sizes[tarn_format.SIZE_PACKAGE_FILE] = len(data)
    header.sizes = tuple(sizes)
    data[overlay:overlay + header.size] = header.pack()
    with open(out, "wb") as f:
        f.write(data)
    return out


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


def uninstall_list(exe):
    """(product, app id, install location, [(kind, path)]) of an uninstaller's list (TIU1),
    its script entry read back with zlib."""
    with open(exe, "rb") as f:
        data = f.read()
    overlay = tarn_format.overlay_offset(data)
    header = tarn_format.Header.unpack(data, overlay)
    entry = tarn_format.launcher_entries(header, overlay)[1]
    script = zlib.decompress(
        tarn_format.entry_stream(data, entry.offset, entry.stored, header.records), -15)
    assert script[:4] == b"TIU1", script[:4]
    count = struct.unpack_from("<I", script, 8)[0]
    parts = script[12:].split(b"\0")
    assert parts[-1] == b""
    head, records = parts[:3], parts[3:-1]
    assert len(records) == count
    return (*(h.decode() for h in head), [(r[0], r[1:].decode()) for r in records])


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
