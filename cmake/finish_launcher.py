#!/usr/bin/env python3
"""Finishes launcher.exe after linking: data directories, then the built-in overlay offset.

finish_launcher.py IMAGE MAP

1. The linker script puts the export table, the import tables and the resources into the one
   data section (every extra section costs a file-alignment unit of padding, and a fourth
   section header a second unit of headers). The linker fills a data directory only for a
   section of that directory's own name, so these three directories are set here from the
   start and end symbols that the script defines around their input sections (read from the
   link map). The import descriptors read their names through the address tables (see
   check_imports).
2. The launcher keeps its overlay offset right behind an 8-byte marker in its read-only data.
   The marker must occur exactly once; the 4 bytes behind it become the file size, so that a
   package is exactly the launcher's bytes followed by its overlay.
"""
import os
import re
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools", "python"))
import tarn_format  # noqa: E402

# Data directory index and the symbol prefix the linker script uses around its input sections.
DIRECTORIES = ((0, "__tarn_edata"), (1, "__tarn_idata"), (2, "__tarn_rsrc"))


def map_symbols(map_path):
    symbols = {}
    for line in open(map_path, encoding="utf-8", errors="replace"):
        m = re.match(r"\s+0x([0-9a-fA-F]+)\s+(__tarn_\w+)\s*=", line)
        if m:
            symbols[m.group(2)] = int(m.group(1), 16)
    return symbols


def load_image(data, path):
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        sys.exit(f"{path}: not a PE image")
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        sys.exit(f"{path}: not a 32-bit image")
    return pe


def set_directories(pe, symbols, path, directories=DIRECTORIES):
    image_base = pe.OPTIONAL_HEADER.ImageBase
    for index, name in directories:
        start, end = symbols.get(name + "_start"), symbols.get(name + "_end")
        if start is None or end is None:
            sys.exit(f"{path}: {name}_start/_end missing from the link map")
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
        directory.VirtualAddress, directory.Size = (
            (start - image_base, end - start) if end > start else (0, 0))


def check_export_table(pe, symbols, path):
    """The linker lays out the export table's own addresses (name, address, name-pointer and
    ordinal tables) as if the table began its output section; the script puts it there. An
    export table elsewhere would point into the wrong bytes: refuse such an image."""
    image_base = pe.OPTIONAL_HEADER.ImageBase
    start = symbols["__tarn_edata_start"] - image_base
    end = symbols["__tarn_edata_end"] - image_base
    if pe.get_section_by_rva(start) is None:
        sys.exit(f"{path}: export table outside every section")
    layout = pe.__IMAGE_EXPORT_DIRECTORY_format__
    table = pe.__unpack_data__(layout, pe.get_data(start, pefile.Structure(layout).sizeof()),
                               pe.get_offset_from_rva(start))
    table_rvas = (table.Name, table.AddressOfFunctions, table.AddressOfNames,
                  table.AddressOfNameOrdinals)
    if not all(start <= r < end for r in table_rvas):
        sys.exit(f"{path}: export table does not begin its section")


def check_imports(pe, path):
    """The script drops the import lookup tables and keeps only the DLL names of the import
    libraries' .idata$7: every descriptor must still name its DLL, read its functions through
    its address table, and name each of them (an import library of another layout fails
    here, not at load)."""
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    descriptors = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    if not descriptors:
        sys.exit(f"{path}: no imports")
    for d in descriptors:
        if d.struct.OriginalFirstThunk or not d.struct.FirstThunk:
            sys.exit(f"{path}: import descriptor with a lookup table or without an address table")
        if not d.dll.lower().endswith(b".dll") or not d.imports or \
                not all(i.name and not i.import_by_ordinal for i in d.imports):
            sys.exit(f"{path}: import descriptor {d.dll!r} names no DLL or an unnamed function")


def stamp_overlay_offset(data, path):
    try:
        at = tarn_format.overlay_offset_at(data, once=True)
    except ValueError as e:
        sys.exit(f"{path}: {e}")
    tarn_format.OVERLAY_OFFSET.pack_into(data, at, len(data))


def main(path, map_path):
    with open(path, "rb") as f:
        pe = load_image(f.read(), path)
    symbols = map_symbols(map_path)
    set_directories(pe, symbols, path)
    check_export_table(pe, symbols, path)
    check_imports(pe, path)
    data = bytearray(pe.write())
    stamp_overlay_offset(data, path)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
