"""Builds packages around a probe engine with `tarnpkg build` and reads back their layout:
where each entry lies, its sizes and CRC-32, and the overlay header as bytes."""
import os
import struct
import subprocess
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "python"))
import tarn_format  # noqa: E402


@dataclass
class Entry:
    index: int
    offset: int        # file offset of the entry (its record, or its stream for raw entries)
    stored: int        # bytes it occupies in the package
    compressed: int    # bytes of DEFLATE stream
    uncompressed: int
    crc: int
    name: str

    @property
    def uncounted(self):
        """Bytes of the entry that the extractor does not add to PackageReadPos."""
        return self.stored - self.compressed


class Package:
    def __init__(self, path, launcher):
        self.path = path
        self.overlay = os.path.getsize(launcher)
        self.entries = []
        with open(path + ".sizes") as table:
            for line in table:
                if line.startswith("#") or not line.strip():
                    continue
                index, offset, stored, compressed, uncompressed, crc, name = line.split(None, 6)
                self.entries.append(Entry(int(index), int(offset), int(stored), int(compressed),
                                          int(uncompressed), int(crc, 16), name.rstrip("\n")))
        with open(path, "rb") as f:
            f.seek(self.overlay)
            self.header = tarn_format.Header.unpack(
                f.read(tarn_format.HEADER_FIXED_SIZE + tarn_format.DISPLAY_TEXT_MAX))

    @property
    def size(self):
        return os.path.getsize(self.path)

    def read_pos_at_entry(self):
        """PackageReadPos when the engine starts: the overlay offset plus the stream bytes of
        the launcher's three entries."""
        return self.overlay + sum(e.compressed for e in self.entries[:3])


def write_bitmap(path, width=16, height=8):
    """A 4-bit .bmp with a 16-colour ramp: small, and every pixel row differs."""
    stride = ((width * 4 + 31) // 32) * 4
    rows = b"".join(bytes(((y + x) % 16) * 17 & 0xFF for x in range(stride)) for y in range(height))
    palette = b"".join(struct.pack("<4B", 255 - 16 * i, 8 * i, 16 * i, 0) for i in range(16))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(rows), 0, 0, 0, 0)
    dib = info + palette + rows
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, 14 + 40 + len(palette)) + dib)
    return dib


def build(out, tarnpkg, launcher, engine, script, bitmap=None, further=(), options=()):
    """Writes the package OUT (script: text or bytes) and returns it as a Package. further:
    paths of further entries, in order."""
    script_path = out + ".script"
    with open(script_path, "wb") as f:
        f.write(script.encode("latin-1") if isinstance(script, str) else script)
    command = [tarnpkg, "build", "-o", out, "--launcher", launcher, "--script", script_path,
               "--engine", engine, "--sizes-out", out + ".sizes"]
    if bitmap:
        command += ["--bitmap", bitmap]
    subprocess.run(command + list(options) + list(further), check=True,
                   stdout=subprocess.DEVNULL)
    return Package(out, launcher)


def run(wine, exe, args, report, timeout=180, **options):
    """Runs a probe package with the harness's box reader (full exit code, message boxes
    answered and read). args carry "report=" + the Windows form of report. Returns the run's
    result and the probe's Report, or None when the probe wrote none."""
    from report import Report
    if os.path.exists(report):
        os.unlink(report)
    result, _ = wine.run_with_box(exe, args, timeout=timeout, **options)
    return result, Report.read(report) if os.path.exists(report) else None
