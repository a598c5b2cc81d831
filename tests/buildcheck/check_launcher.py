#!/usr/bin/env python3
"""Build check of launcher.exe: it imports only from KERNEL32, USER32, GDI32 and ADVAPI32,
exports exactly "_MainWndProc@16" and "_StubFileWrite@12", pulls in no C runtime (no import
of a CRT DLL, and nothing undefined across its object files but __imp__ references and libgcc
helpers), carries icon resource 108, passes every check of pe_checks.py (flags, relocations,
import tables, export addresses, checksum, a manifest asking for administrator rights), and
its built-in overlay offset equals its file size. Prints the size.

    check_launcher.py WIN32_BUILD_DIR
"""
import os
import re
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_checks  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "python"))
import tarn_format  # noqa: E402

ALLOWED_DLLS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL"}
EXPORTS = ["_MainWndProc@16", "_StubFileWrite@12"]
# What libgcc may supply: stack probes and 64-bit arithmetic. None of them imports anything.
LIBGCC = re.compile(r"^___(chkstk(_ms)?|u?divdi3|u?moddi3|udivmoddi4|divmoddi4|ashldi3|"
                    r"ashrdi3|lshrdi3|muldi3|popcountsi2|ctzsi2|clzsi2|bswapsi2)$|^__alloca$")
REFERENCE_SIZE = 14848
RT_ICON, RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_ICON"], pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
ICON_ID = 108

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def tool(name, *args):
    return subprocess.run([f"i686-w64-mingw32-{name}", *args], check=True, capture_output=True,
                          text=True).stdout


def load(image):
    """The PE image, headers and directories parsed."""
    return pefile.PE(image)


def imports_and_exports(pe):
    """Names of the imported DLLs (upper case) and the exported names in table order."""
    dlls = {entry.dll.decode("latin-1").upper()
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = [symbol.name.decode("latin-1") for symbol in exports.symbols if symbol.name] \
        if exports else []
    return dlls, names


def undefined_outside(objects, pe):
    """Symbols some object file needs and no object file defines, leaving out import pointers,
    libgcc helpers and system calls the image imports: link-time (LTO) objects name a system
    call plainly ("_CloseHandle@4") rather than by its import pointer. ["(no objects)"] when
    there are none."""
    if not objects:
        return ["(no objects)"]
    imported = {imp.name.decode("latin-1") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
                for imp in entry.imports if imp.name}
    defined, needed = set(), set()
    for line in tool("nm", "-g", *objects).splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            needed.add(parts[1])
        elif len(parts) == 3 and parts[1] != "U":
            defined.add(parts[2])
    return sorted(s for s in needed - defined if not s.startswith("__imp__")
                  and not LIBGCC.match(s) and s[1:].split("@")[0] not in imported)


def linked_objects(map_path, link_dir):
    """The object files the link map names, as paths."""
    if not os.path.exists(map_path):
        return []
    text = open(map_path, encoding="utf-8", errors="replace").read()
    return sorted({os.path.join(link_dir, name)
                   for name in re.findall(r"(CMakeFiles/\S+?\.obj)\b", text)})


def resource_ids(pe):
    """{type id: [name ids]} from the PE resource directory (entries named by strings left
    out)."""
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    found = {}
    for kind in directory.entries if directory else []:
        if kind.id is not None and hasattr(kind, "directory"):
            found[kind.id] = [entry.id for entry in kind.directory.entries if entry.id is not None]
    return found


# The execution level launcher.exe asks for: a per-machine installation.
LEVEL = "requireAdministrator"


def main(win32_dir):
    exe = os.path.join(win32_dir, "launcher.exe")
    # The objects the link took, as its map names them: one object library per layer
    # (launcher_<layer>.dir), paths relative to the launcher's build folder.
    objects = linked_objects(os.path.join(win32_dir, "launcher.map"),
                             os.path.join(win32_dir, "launcher"))
    data = open(exe, "rb").read()
    pe = load(exe)

    dlls, exports = imports_and_exports(pe)
    check(dlls and dlls <= ALLOWED_DLLS, f"imports only from {sorted(ALLOWED_DLLS)}: {sorted(dlls)}")
    check(not any(d.startswith(("MSVCR", "UCRT", "API-MS-WIN-CRT", "LIBGCC", "LIBSTDC"))
                  for d in dlls), "no C runtime DLL imported")
    check(exports == EXPORTS, f"exports exactly {EXPORTS}: {exports}")

    check(len(objects) > 0, f"object files found: {len(objects)}")
    stray = undefined_outside(objects, pe)
    check(not stray, f"nothing undefined but imported system calls and libgcc helpers: {stray}")

    resources = resource_ids(pe)
    check(ICON_ID in resources.get(RT_GROUP_ICON, []) and resources.get(RT_ICON),
          f"icon resource {ICON_ID} present (group icons {resources.get(RT_GROUP_ICON)})")

    for passed, message in pe_checks.hardened(pe, LEVEL):
        check(passed, message)

    try:
        at = tarn_format.overlay_offset_at(data, once=True)
        offset = tarn_format.OVERLAY_OFFSET.unpack_from(data, at)[0]
    except ValueError:
        offset = None
    check(offset == len(data),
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
