#!/usr/bin/env python3
"""Build check of the installer engine, engines/installer.dll: it imports only from KERNEL32,
USER32, GDI32 and ADVAPI32, and OLE32 and SHELL32 for the shortcuts, exports exactly the six
engine entries by their plain names, pulls in no C runtime, and keeps its base relocations (a
DLL that cannot be moved fails to load where its preferred base is taken), marked movable.
Prints its size by section and, with the launcher's, the sum that must stay within 30,720 bytes
(make bench-install measures it against NSIS's stub).

    check_installer.py WIN32_BUILD_DIR
"""
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_launcher as common  # noqa: E402

EXPORTS = sorted(["TarnMain", "UpdateScreen", "DisplayGraphics", "DiskPrompt", "FileWrite",
                  "HandleFtp"])
BUDGET = 30720
ALLOWED_DLLS = common.ALLOWED_DLLS | {"OLE32.DLL", "SHELL32.DLL"}


def main(win32_dir):
    dll = os.path.join(win32_dir, "engines", "installer.dll")
    objects = sorted(glob.glob(os.path.join(win32_dir, "engines", "installer", "CMakeFiles",
                                            "installer.dir", "**", "*.obj"), recursive=True))
    pe = common.load(dll)
    dlls, exports = common.imports_and_exports(pe)
    common.check(dlls and dlls <= ALLOWED_DLLS,
                 f"imports only from {sorted(ALLOWED_DLLS)}: {sorted(dlls)}")
    common.check(sorted(exports) == EXPORTS, f"exports exactly {EXPORTS}: {sorted(exports)}")
    common.check(len(objects) > 0, f"object files found: {len(objects)}")
    stray = common.undefined_outside(objects, pe)
    common.check(not stray,
                 f"nothing undefined but imported system calls and libgcc helpers: {stray}")

    characteristics, dll_characteristics, reloc_size = common.fixed_base_fields(pe)
    relocations = sum(len(block.entries)
                      for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []))
    movable = (reloc_size and relocations and not characteristics & common.RELOCS_STRIPPED
                     and dll_characteristics & common.DYNAMIC_BASE)
    common.check(movable,
                 f"base relocations kept ({relocations} in {reloc_size} bytes), image marked "
                 f"movable: characteristics {characteristics:#x}, dll characteristics "
                 f"{dll_characteristics:#x}")

    size = os.path.getsize(dll)
    sections = ", ".join("%s %d" % (section.Name.rstrip(b"\0").decode(), section.SizeOfRawData)
                         for section in pe.sections)
    print(f"installer.dll by section (file bytes): headers {pe.OPTIONAL_HEADER.SizeOfHeaders}, "
          f"{sections}")
    launcher = os.path.getsize(os.path.join(win32_dir, "launcher.exe"))
    print(f"installer.dll: {size} bytes; with launcher.exe ({launcher}): {size + launcher} "
          f"of {BUDGET} bytes; {len(common.failures)} check(s) failed")
    return 1 if common.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]) if len(sys.argv) == 2 else "usage: check_installer.py WIN32_BUILD_DIR")
