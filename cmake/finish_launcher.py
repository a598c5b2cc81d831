#!/usr/bin/env python3
"""Finishes launcher.exe after linking: data directories, then the built-in overlay offset,
then the checksum.

finish_launcher.py IMAGE MAP

1. The linker script puts the export table, the import tables, the resources and the base
   relocations into the one data section (every extra section costs a file-alignment unit of
   padding, and a fourth section header a second unit of headers). The linker fills a data
   directory only for a section of that directory's own name, so these four directories are
   set here from the start and end symbols that the script defines around their input
   sections (read from the link map). Without a section named .reloc the linker also marks
   the image "relocations stripped", which would forbid the loader to move it: the mark goes,
   since the relocations are there and checked.
2. The launcher keeps its overlay offset right behind an 8-byte marker in its read-only data.
   The marker must occur exactly once; the 4 bytes behind it become the file size, so that a
   package is exactly the launcher's bytes followed by its overlay.
3. The checksum in the optional header is computed last, over the finished file.
"""
import os
import re
import struct
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools", "python"))
import tarn_format  # noqa: E402

# Data directory index and the symbol prefix the linker script uses around its input sections.
DIRECTORIES = ((0, "__tarn_edata"), (1, "__tarn_idata"), (2, "__tarn_rsrc"),
               (5, "__tarn_reloc"))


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
    """Every descriptor names its DLL and has both tables: the lookup table the loader reads
    the names from and the address table it fills. Both list the same functions, each by
    name, and the descriptors lie outside every executable section (an import library of
    another layout, or a script that drops a table, fails here, not at load)."""
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    descriptors = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    if not descriptors:
        sys.exit(f"{path}: no imports")
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[1]
    section = pe.get_section_by_rva(directory.VirtualAddress)
    if section is None or section.Characteristics & \
            pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]:
        sys.exit(f"{path}: import descriptors outside the data or inside the code")
    for d in descriptors:
        if not d.struct.OriginalFirstThunk or not d.struct.FirstThunk:
            sys.exit(f"{path}: import descriptor {d.dll!r} without a lookup or an address table")
        if not d.dll.lower().endswith(b".dll") or not d.imports or \
                not all(i.name and not i.import_by_ordinal for i in d.imports):
            sys.exit(f"{path}: import descriptor {d.dll!r} names no DLL or an unnamed function")
        lookup = pe.get_import_table(d.struct.OriginalFirstThunk)
        address = pe.get_import_table(d.struct.FirstThunk)
        if [t.AddressOfData for t in lookup] != [t.AddressOfData for t in address]:
            sys.exit(f"{path}: import descriptor {d.dll!r}: lookup and address tables differ")


def check_relocations(pe, path):
    """Every block lies inside the image, holds only HIGHLOW entries (and padding), and each
    relocated address points into the image: a wrong directory fails here, not at load.
    Returns the number of relocations."""
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
    if not directory.Size:
        sys.exit(f"{path}: no base relocations")
    image_base, image_size = pe.OPTIONAL_HEADER.ImageBase, pe.OPTIONAL_HEADER.SizeOfImage
    data = pe.get_data(directory.VirtualAddress, directory.Size)
    at, count = 0, 0
    while at < len(data):
        page, size = struct.unpack_from("<II", data, at)
        if size < 8 or size % 2 or at + size > len(data):
            sys.exit(f"{path}: base relocation block at {at:#x} is malformed")
        for (entry,) in struct.iter_unpack("<H", data[at + 8:at + size]):
            kind, rva = entry >> 12, page + (entry & 0xFFF)
            if kind == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]:
                continue
            if kind != pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]:
                sys.exit(f"{path}: base relocation of kind {kind} at {rva:#x}")
            target = pe.get_dword_at_rva(rva)
            if target is None or not image_base <= target < image_base + image_size:
                sys.exit(f"{path}: base relocation at {rva:#x} points outside the image")
            count += 1
        at += size
    return count


def finish_directories(pe, map_path, path, directories):
    """Points the merged sections' directories at their ranges, checks the export table, the
    imports and the relocations, and lifts the linker's "relocations stripped" mark."""
    symbols = map_symbols(map_path)
    set_directories(pe, symbols, path, directories)
    check_export_table(pe, symbols, path)
    check_imports(pe, path)
    pe.FILE_HEADER.Characteristics &= ~pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
    check_relocations(pe, path)


def set_checksum(data):
    """Writes the optional header's checksum of the finished file DATA (a bytearray) into it.
    Any later edit of the file must compute it again."""
    pe = pefile.PE(data=bytes(data), fast_load=True)
    struct.pack_into("<I", data, pe.OPTIONAL_HEADER.get_file_offset() + 64, pe.generate_checksum())


def stamp_overlay_offset(data, path):
    try:
        at = tarn_format.overlay_offset_at(data, once=True)
    except ValueError as e:
        sys.exit(f"{path}: {e}")
    tarn_format.OVERLAY_OFFSET.pack_into(data, at, len(data))


def main(path, map_path):
    with open(path, "rb") as f:
        pe = load_image(f.read(), path)
    finish_directories(pe, map_path, path, DIRECTORIES)
    data = bytearray(pe.write())
    stamp_overlay_offset(data, path)
    set_checksum(data)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
