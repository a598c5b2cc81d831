#!/usr/bin/env python3
"""Build check of the installer engine, engines/installer.dll: it imports only from KERNEL32,
USER32, GDI32 and ADVAPI32, and OLE32 and SHELL32 for the shortcuts, exports exactly the six
engine entries by their plain names, pulls in no C runtime, and passes every check of
pe_checks.py but the manifest: flags, base relocations (a DLL that cannot be moved fails to
load where its preferred base is taken), import tables, export addresses, checksum. Prints its
size by section; fails when launcher.exe or installer.dll passes its size ceiling (make
bench-install measures the two against NSIS's stub).

    check_installer.py WIN32_BUILD_DIR
"""
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_launcher as common  # noqa: E402
import pe_checks  # noqa: E402

EXPORTS = sorted(["TarnMain", "UpdateScreen", "DisplayGraphics", "DiskPrompt", "FileWrite",
                  "HandleFtp"])
# Size ceilings in bytes: what the two images may grow to. installer.dll's grew from 24,576
# by one 512-byte unit for what a package tells Windows of its product (a per-user scope,
# DisplayIcon, the uninstaller's checksum), then with the installer's pages (the wizard:
# dialog template, pages, texts), by one unit more for the uninstaller's pages (confirmation,
# progress, completion: their texts and controls) and the welcome page's own text control,
# and by 1,024 for the licence page and the package's replacements of the pages' texts (code
# and texts each passed a 512-byte step); 31,232 with all of them together, 31,744 with the
# uninstaller's texts carried in its list.
CEILINGS = {"launcher.exe": 15872, "engines/installer.dll": 31744}
ALLOWED_DLLS = common.ALLOWED_DLLS | {"OLE32.DLL", "SHELL32.DLL"}


def main(win32_dir):
    dll = os.path.join(win32_dir, "engines", "installer.dll")
    # The engine's objects and its freestanding runtime's (memset, memcpy), linked into it.
    objects = sorted(obj for lib in ("installer.dir", "installer_runtime.dir")
                     for obj in glob.glob(os.path.join(win32_dir, "engines", "installer",
                                                       "CMakeFiles", lib, "**", "*.obj"),
                                          recursive=True))
    pe = common.load(dll)
    dlls, exports = common.imports_and_exports(pe)
    common.check(dlls and dlls <= ALLOWED_DLLS,
                 f"imports only from {sorted(ALLOWED_DLLS)}: {sorted(dlls)}")
    common.check(sorted(exports) == EXPORTS, f"exports exactly {EXPORTS}: {sorted(exports)}")
    common.check(len(objects) > 0, f"object files found: {len(objects)}")
    stray = common.undefined_outside(objects, pe)
    common.check(not stray,
                 f"nothing undefined but imported system calls and libgcc helpers: {stray}")

    for passed, message in pe_checks.hardened(pe):
        common.check(passed, message)

    size = os.path.getsize(dll)
    sections = ", ".join("%s %d" % (section.Name.rstrip(b"\0").decode(), section.SizeOfRawData)
                         for section in pe.sections)
    print(f"installer.dll by section (file bytes): headers {pe.OPTIONAL_HEADER.SizeOfHeaders}, "
          f"{sections}")
    sizes = {name: os.path.getsize(os.path.join(win32_dir, name)) for name in CEILINGS}
    for name, ceiling in CEILINGS.items():
        common.check(sizes[name] <= ceiling, f"{name}: {sizes[name]} of at most {ceiling} bytes")
    print(f"installer.dll: {size} bytes; with launcher.exe: {sum(sizes.values())} bytes; "
          f"{len(common.failures)} check(s) failed")
    return 1 if common.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]) if len(sys.argv) == 2 else "usage: check_installer.py WIN32_BUILD_DIR")
