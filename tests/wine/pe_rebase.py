"""An image moved to another base by its own relocation table, for the tests that run the
shipped images away from their preferred base. The relocations are applied here: pefile's
relocate_image() also rewrites the import address tables, which breaks the image."""
import struct

import pefile

HIGHLOW = pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]


def rebased(path, base, out, skip_blocks=0):
    """Writes OUT: the image PATH with every HIGHLOW relocation moved to BASE and BASE as its
    preferred base, the checksum computed again. skip_blocks leaves that many relocation blocks
    out (a planted fault: the addresses they cover keep pointing at the old base)."""
    pe = pefile.PE(path)
    old = pe.OPTIONAL_HEADER.ImageBase
    assert old != base, "the image is already at that base"
    data = bytearray(open(path, "rb").read())
    for block in pe.DIRECTORY_ENTRY_BASERELOC[skip_blocks:]:
        for entry in block.entries:
            if entry.type == HIGHLOW:
                at = pe.get_offset_from_rva(entry.rva)
                value = struct.unpack_from("<I", data, at)[0]
                struct.pack_into("<I", data, at, value - old + base)
    header = pe.OPTIONAL_HEADER.get_file_offset()
    struct.pack_into("<I", data, header + 28, base)
    check = pefile.PE(data=bytes(data), fast_load=True).generate_checksum()
    struct.pack_into("<I", data, header + 64, check)
    with open(out, "wb") as f:
        f.write(data)
    return out
