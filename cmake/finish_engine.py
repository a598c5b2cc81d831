#!/usr/bin/env python3
"""Finishes a small engine DLL after linking with cmake/engine.ld.

finish_engine.py IMAGE MAP

The linker script puts the export table, the import tables and the base relocations into the
one data section. The linker fills a data directory only for a section of that directory's
own name, so the export, import and base-relocation directories are set here from the start
and end symbols around their input sections (read from the link map), as for launcher.exe.
Without a section named .reloc the linker also marks the image "relocations stripped", which
would forbid the loader to move it: the mark goes, since the relocations are there. Every
relocation is checked to lie in the image and to point into it, and the checksum is set anew.
"""
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from finish_launcher import (check_export_table, check_imports, load_image,  # noqa: E402
                             map_symbols, set_directories)

DIRECTORIES = ((0, "__tarn_edata"), (1, "__tarn_idata"), (5, "__tarn_reloc"))


def check_relocations(pe, path):
    """Every block lies inside the image, holds only HIGHLOW entries (and padding), and each
    relocated address points into the image: a wrong directory fails here, not at load."""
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


def main(path, map_path):
    with open(path, "rb") as f:
        pe = load_image(f.read(), path)
    set_directories(pe, map_symbols(map_path), path, DIRECTORIES)
    check_export_table(pe, map_symbols(map_path), path)
    check_imports(pe, path)
    pe.FILE_HEADER.Characteristics &= ~pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
    check_relocations(pe, path)
    pe.OPTIONAL_HEADER.CheckSum = 0
    data = bytearray(pe.write())
    pe = pefile.PE(data=bytes(data), fast_load=True)
    struct.pack_into("<I", data, pe.OPTIONAL_HEADER.get_file_offset() + 64, pe.generate_checksum())
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
