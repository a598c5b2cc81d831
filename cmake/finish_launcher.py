#!/usr/bin/env python3
"""Finishes launcher.exe after linking: data directories, then the built-in overlay offset.

finish_launcher.py IMAGE MAP

1. The linker script puts the export table, the import tables and the resources into the one
   data section (every extra section costs a file-alignment unit of padding, and a fourth
   section header a second unit of headers). The linker fills a data directory only for a
   section of that directory's own name, so these three directories are set here from the
   start and end symbols that the script defines around their input sections (read from the
   link map).
2. The launcher keeps its overlay offset right behind an 8-byte marker in its read-only data.
   The marker must occur exactly once; the 4 bytes behind it become the file size, so that a
   package is exactly the launcher's bytes followed by its overlay.
"""
import re
import struct
import sys

MARKER = b"TarnOvl\x7f"

# Data directory index and the symbol prefix the linker script uses around its input sections.
DIRECTORIES = ((0, "__tarn_edata"), (1, "__tarn_idata"), (2, "__tarn_rsrc"))


def map_symbols(map_path):
    symbols = {}
    for line in open(map_path, encoding="utf-8", errors="replace"):
        m = re.match(r"\s+0x([0-9a-fA-F]+)\s+(__tarn_\w+)\s*=", line)
        if m:
            symbols[m.group(2)] = int(m.group(1), 16)
    return symbols


def pe_headers(data, path):
    """Offsets of the PE signature and the optional header, and the image base."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        sys.exit(f"{path}: not a 32-bit image")
    return pe, optional, struct.unpack_from("<I", data, optional + 28)[0]


def set_directories(data, symbols, path):
    _, optional, image_base = pe_headers(data, path)
    for index, name in DIRECTORIES:
        start, end = symbols.get(name + "_start"), symbols.get(name + "_end")
        if start is None or end is None:
            sys.exit(f"{path}: {name}_start/_end missing from the link map")
        rva, size = (start - image_base, end - start) if end > start else (0, 0)
        struct.pack_into("<II", data, optional + 96 + 8 * index, rva, size)


def check_export_table(data, symbols, path):
    """The linker lays out the export table's own addresses (name, address, name-pointer and
    ordinal tables) as if the table began its output section; the script puts it there. An
    export table elsewhere would point into the wrong bytes: refuse such an image."""
    pe, optional, image_base = pe_headers(data, path)
    start = symbols["__tarn_edata_start"] - image_base
    end = symbols["__tarn_edata_end"] - image_base
    sections = optional + struct.unpack_from("<H", data, pe + 20)[0]
    for i in range(struct.unpack_from("<H", data, pe + 6)[0]):
        _, size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, sections + 40 * i)
        if rva <= start < rva + max(size, raw_size):
            fields = struct.unpack_from("<7I", data, raw + start - rva + 12)
            table_rvas = (fields[0], fields[4], fields[5], fields[6])  # name and the three tables
            if not all(start <= r < end for r in table_rvas):
                sys.exit(f"{path}: export table does not begin its section")
            return
    sys.exit(f"{path}: export table outside every section")


def stamp_overlay_offset(data, path):
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        sys.exit(f"{path}: overlay offset marker must occur exactly once")
    struct.pack_into("<I", data, at + len(MARKER), len(data))


def main(path, map_path):
    data = bytearray(open(path, "rb").read())
    symbols = map_symbols(map_path)
    set_directories(data, symbols, path)
    check_export_table(data, symbols, path)
    stamp_overlay_offset(data, path)
    open(path, "wb").write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
