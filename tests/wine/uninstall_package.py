"""A writer of uninstaller packages for the tests: the launcher image, overlay header and bitmap
of an installer package that tarnpkg builds from an empty folder, with an uninstall list as its
script entry and the installer engine behind it. It can write lists the installing engine
never would (a damaged one, or one for files the test lays out itself)."""
import os
import struct
import tempfile

import installer_package as ip

FILE, DIRECTORY, SHORTCUT, KEY = 1, 2, 3, 4
MAGIC = b"TIU1"


def uninstall_list(product, app_id, location, records, flags=0):
    """records: [(kind, path)], paths as Windows text (str, written as UTF-8) or bytes."""
    def text(s):
        return (s if isinstance(s, bytes) else s.encode("utf-8")) + b"\0"
    out = MAGIC + struct.pack("<II", flags, len(records))
    out += text(product) + text(app_id) + text(location)
    for kind, path in records:
        out += bytes([kind]) + text(path)
    return out


def build(tarnpkg, out, data, title="Tarn Uninstall Test", level=9):
    """Writes the uninstaller package `out` whose script entry is the bytes `data`, compressed
    at zlib `level` (0: stored blocks, as the installing engine writes them and reads them
    back from an earlier uninstaller)."""
    with tempfile.TemporaryDirectory(prefix="tarn-uninstall-base-") as d:
        os.mkdir(os.path.join(d, "empty"))
        base = ip.build(tarnpkg, os.path.join(d, "empty"), os.path.join(d, "base.exe"),
                        "--title", title)
        return ip.with_script(base, out, lambda _: data, level)
