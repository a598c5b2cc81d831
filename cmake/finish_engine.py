#!/usr/bin/env python3
"""Finishes a small engine DLL after linking with cmake/engine.ld, as finish_launcher.py
finishes launcher.exe: the export, import and base-relocation directories from the start and
end symbols around their input sections (read from the link map), the tables checked, the
"relocations stripped" mark lifted, and the checksum computed over the finished file.

finish_engine.py IMAGE MAP
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from finish_launcher import finish_directories, load_image, set_checksum  # noqa: E402

DIRECTORIES = ((0, "__tarn_edata"), (1, "__tarn_idata"), (5, "__tarn_reloc"))


def main(path, map_path):
    with open(path, "rb") as f:
        pe = load_image(f.read(), path)
    finish_directories(pe, map_path, path, DIRECTORIES)
    data = bytearray(pe.write())
    set_checksum(data)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
