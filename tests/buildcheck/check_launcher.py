#!/usr/bin/env python3
"""Build check of launcher.exe: it imports only from KERNEL32, USER32, GDI32 and ADVAPI32,
exports exactly "_MainWndProc@16" and "_StubFileWrite@12", pulls in no C runtime (no import
of a CRT DLL, and nothing undefined across its object files but __imp__ references and libgcc
helpers), carries icon resource 108, is marked as fixed-base when it has no base relocations,
and its built-in overlay offset equals its file size. Prints the size.

    check_launcher.py WIN32_BUILD_DIR
"""
import glob
import os
import re
import struct
import subprocess
import sys

ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL"}
EXPORTS = ["_MainWndProc@16", "_StubFileWrite@12"]
# What libgcc may supply: stack probes and 64-bit arithmetic. None of them imports anything.
LIBGCC = re.compile(r"^___(chkstk(_ms)?|u?divdi3|u?moddi3|udivmoddi4|divmoddi4|ashldi3|"
                    r"ashrdi3|lshrdi3|muldi3|popcountsi2|ctzsi2|clzsi2|bswapsi2)$|^__alloca$")
OVERLAY_MARKER = b"TarnOvl\x7f"
REFERENCE_SIZE = 14848
RT_ICON, RT_GROUP_ICON = 3, 14
ICON_ID = 108

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def tool(name, *args):
    return subprocess.run([f"i686-w64-mingw32-{name}", *args], check=True, capture_output=True,
                          text=True).stdout


def imports_and_exports(exe):
    dump = tool("objdump", "-p", exe)
    dlls = {m.upper() for m in re.findall(r"DLL Name: (\S+)", dump)}
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    names = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1], re.M) if len(table) > 1 else []
    return dlls, names


def undefined_outside(objects):
    """Symbols some object file needs and no object file defines."""
    defined, needed = set(), set()
    for line in tool("nm", "-g", *objects).splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            needed.add(parts[1])
        elif len(parts) == 3 and parts[1] != "U":
            defined.add(parts[2])
    return sorted(s for s in needed - defined
                  if not s.startswith("__imp__") and not LIBGCC.match(s))


def pe_offsets(data):
    """File offsets of the PE signature and of the optional header."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return pe, pe + 24


def resource_ids(data):
    """{type id: [name ids]} from the PE resource directory."""
    pe, optional = pe_offsets(data)
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    rsrc_rva = struct.unpack_from("<I", data, optional + 96 + 2 * 8)[0]  # data directory 2
    if not rsrc_rva:
        return {}
    table = optional + optional_size
    base = None
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if vaddr <= rsrc_rva < vaddr + max(vsize, rawsize):
            base = rawptr + (rsrc_rva - vaddr)
    if base is None:
        return {}

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            yield name, target

    found = {}
    for type_id, target in entries(0):
        if type_id & 0x80000000 or not target & 0x80000000:
            continue
        found[type_id] = [n for n, _ in entries(target & 0x7FFFFFFF) if not n & 0x80000000]
    return found


RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040


def fixed_base_fields(data):
    """File characteristics, DLL characteristics and the base relocation directory's size."""
    pe, optional = pe_offsets(data)
    characteristics = struct.unpack_from("<H", data, pe + 22)[0]
    dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    reloc_size = struct.unpack_from("<I", data, optional + 96 + 5 * 8 + 4)[0]
    return characteristics, dll_characteristics, reloc_size


def main(win32_dir):
    exe = os.path.join(win32_dir, "launcher.exe")
    objects = sorted(glob.glob(os.path.join(win32_dir, "launcher", "CMakeFiles", "launcher.dir",
                                            "**", "*.obj"), recursive=True))
    data = open(exe, "rb").read()

    dlls, exports = imports_and_exports(exe)
    check(dlls and dlls <= ALLOWED_DLLS, f"imports only from {sorted(ALLOWED_DLLS)}: {sorted(dlls)}")
    check(not any(d.startswith(("MSVCR", "UCRT", "API-MS-WIN-CRT", "LIBGCC", "LIBSTDC"))
                  for d in dlls), "no C runtime DLL imported")
    check(exports == EXPORTS, f"exports exactly {EXPORTS}: {exports}")

    check(len(objects) > 0, f"object files found: {len(objects)}")
    stray = undefined_outside(objects) if objects else ["(no objects)"]
    check(not stray, f"nothing undefined but __imp__* and libgcc helpers: {stray}")

    resources = resource_ids(data)
    check(ICON_ID in resources.get(RT_GROUP_ICON, []) and resources.get(RT_ICON),
          f"icon resource {ICON_ID} present (group icons {resources.get(RT_GROUP_ICON)})")

    # Without base relocations the image must say so, or a loader could place it elsewhere
    # and run it with every address wrong.
    characteristics, dll_characteristics, reloc_size = fixed_base_fields(data)
    check(reloc_size != 0 or (characteristics & RELOCS_STRIPPED and
                              not dll_characteristics & DYNAMIC_BASE),
          f"an image without base relocations is marked relocations-stripped and not "
          f"dynamic-base: characteristics {characteristics:#x}, "
          f"dll characteristics {dll_characteristics:#x}, relocations {reloc_size} bytes")

    at = data.find(OVERLAY_MARKER)
    once = at >= 0 and data.find(OVERLAY_MARKER, at + 1) < 0
    offset = struct.unpack_from("<I", data, at + len(OVERLAY_MARKER))[0] if once else None
    check(once and offset == len(data),
          f"built-in overlay offset equals the file size: {offset} vs {len(data)}")

    print(f"launcher.exe: {len(data)} bytes (reference launcher: {REFERENCE_SIZE} bytes, "
          f"{len(data) - REFERENCE_SIZE:+d})")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: check_launcher.py WIN32_BUILD_DIR")
    sys.exit(main(sys.argv[1]))
