"""Helpers of the installer tests: folders to install, `tarnpkg build --installer`, where each
file's entry lies in the package (read back from the installer script), the installer's
command line, and a digest of an installed tree."""
import hashlib
import os
import struct
import subprocess
import zlib

MARKER = b"TarnOvl\x7f"

# The installer's exit codes.
INSTALLED, FAILED, ABORTED = 0, 2, 3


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
    at = data.index(MARKER) + len(MARKER)
    overlay = struct.unpack_from("<I", data, at)[0]
    sizes = struct.unpack_from("<16I", data, overlay + 25)
    position = overlay + 92 + data[overlay + 91]
    position += sizes[14]  # the bitmap
    script = zlib.decompress(data[position:position + sizes[1] - 4], -15)
    position += sizes[1] + sizes[2]  # script and engine
    dirs, files = struct.unpack_from("<II", script, 8)
    strings = script[16:].split(b"\0", 3 + dirs)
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
    at = data.index(MARKER) + len(MARKER)
    overlay = struct.unpack_from("<I", data, at)[0]
    sizes = list(struct.unpack_from("<16I", data, overlay + 25))
    start = overlay + 92 + data[overlay + 91] + sizes[14]  # behind the bitmap
    script = edit(zlib.decompress(bytes(data[start:start + sizes[1] - 4]), -15))
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    entry = packer.compress(script) + packer.flush() + struct.pack("<I", zlib.crc32(script))
    data[start:start + sizes[1]] = entry
    sizes[0], sizes[1] = len(script), len(entry)
    if sizes[13]:
        sizes[13] = len(data)
    struct.pack_into("<16I", data, overlay + 25, *sizes)
    with open(out, "wb") as f:
        f.write(data)
    return out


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
