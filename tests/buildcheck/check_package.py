#!/usr/bin/env python3
"""Build check of the packages tarnpkg writes: an installer package built with
`tarnpkg build --installer` passes every check of pe_checks.py that launcher.exe passes, its
checksum computed over the whole file with the overlay, and its manifest asking for
administrator rights; with --per-user the manifest asks for asInvoker instead. Every package
carries a version resource with the product's strings and the icon group 108: launcher.exe's
images, or with --icon the .ico file's, image for image. A plain `tarnpkg build` given the
same identity options writes the same resources. An installer's first status text names the
product ("Initializing TITLE Setup..."), or reads "Initializing Setup..." when the title is too
long for both in the header; a plain build keeps the status it is given. The overlay offset is the image's own
length (the end of its last section, which holds the rewritten resources), and tarnpkg verify
finds the package sound.

    check_package.py TARNPKG WIN32_BUILD_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

import pefile
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_launcher as common  # noqa: E402
import pe_checks  # noqa: E402

ICON_GROUP = 108
# Options, level, version strings (beside ProductName "Checked"), fixed version, and whether
# the icon is the test's .ico file (else launcher.exe's). "build" first: a plain tarnpkg build
# rather than an installer.
IDENTITY = ("--version", "3.1.4-rc1", "--publisher", "Checked Tools", "--description",
            "Checks packages", "--copyright", "\u00a9 2026 Checked Tools", "--icon")
CASES = (
    ((), "requireAdministrator", {"FileDescription": "Checked Setup"}, 0, False),
    (("--per-user",), "asInvoker", {"FileDescription": "Checked Setup"}, 0, False),
    (IDENTITY, "requireAdministrator",
     {"ProductVersion": "3.1.4-rc1", "FileVersion": "3.1.4-rc1", "CompanyName": "Checked Tools",
      "FileDescription": "Checks packages", "LegalCopyright": "\u00a9 2026 Checked Tools"},
     0x0003000100040000, True),
    (("build",) + IDENTITY, "requireAdministrator",
     {"ProductVersion": "3.1.4-rc1", "FileVersion": "3.1.4-rc1", "CompanyName": "Checked Tools",
      "FileDescription": "Checks packages", "LegalCopyright": "\u00a9 2026 Checked Tools"},
     0x0003000100040000, True),
)


def version_strings(pe):
    """The string table of the version resource, as text, and the fixed file and product
    versions; ({}, None) without one."""
    strings, fixed = {}, None
    for info in getattr(pe, "FileInfo", []) or []:
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    if getattr(pe, "VS_FIXEDFILEINFO", None):
        f = pe.VS_FIXEDFILEINFO[0]
        fixed = (f.FileVersionMS << 32 | f.FileVersionLS, f.ProductVersionMS << 32 | f.ProductVersionLS)
    return strings, fixed


def icon_images(pe, group=ICON_GROUP):
    """The images icon group GROUP shows, in its order, as (width, height, bits, bytes)."""
    resources = {}
    for kind in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        for name in kind.directory.entries:
            data = name.directory.entries[0].data.struct
            resources[(kind.id, name.id)] = pe.get_data(data.OffsetToData, data.Size)
    directory = resources.get((pefile.RESOURCE_TYPE["RT_GROUP_ICON"], group))
    if directory is None:
        return []
    images = []
    for i in range(struct.unpack_from("<H", directory, 4)[0]):
        width, height, _, _, _, bits, _, number = struct.unpack_from("<BBBBHHIH", directory,
                                                                     6 + 14 * i)
        images.append((width, height, bits,
                       resources.get((pefile.RESOURCE_TYPE["RT_ICON"], number))))
    return images


def ico_images(path):
    """The images of an .ico file, as icon_images gives them."""
    data = open(path, "rb").read()
    images = []
    for i in range(struct.unpack_from("<H", data, 4)[0]):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data,
                                                                        6 + 16 * i)
        images.append((width, height, bits, data[offset:offset + size]))
    return images


def status_text(package):
    """The status text of the package's overlay header (the display text's third string)."""
    data = open(package, "rb").read()
    header = common.tarn_format.Header.unpack(data, common.tarn_format.overlay_offset(data))
    return header.text.split(b"\0")[2].decode("cp1252")


def image_length(pe):
    return max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections if s.SizeOfRawData)


def main(tarnpkg, win32_dir):
    launcher = os.path.join(win32_dir, "launcher.exe")
    with tempfile.TemporaryDirectory(prefix="tarn-check-package-") as d:
        tree = os.path.join(d, "tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "readme.txt"), "wb") as f:
            f.write(b"checked\r\n" * 100)
        icon = os.path.join(d, "checked.ico")
        Image.new("RGBA", (48, 48), (200, 40, 20, 255)).save(
            icon, sizes=[(16, 16), (32, 32), (48, 48)])
        launcher_icon = icon_images(pe_checks.load(launcher))
        for n, (options, level, strings, fixed, own_icon) in enumerate(CASES):
            package = os.path.join(d, f"setup{n}.exe")
            options = options + ((icon,) if own_icon else ())
            if options[:1] == ("build",):
                readme = os.path.join(tree, "readme.txt")
                inputs = ["--script", readme, "--engine", readme, *options[1:]]
            else:
                inputs = ["--installer", tree, *options]
            subprocess.run([tarnpkg, "build", "-o", package, "--title", "Checked", "--launcher",
                            launcher, *inputs], check=True,
                           stdout=subprocess.DEVNULL,
                           env=dict(os.environ, TARN_WIN32_DIR=win32_dir))
            print(f"{os.path.basename(package)} ({' '.join(options) or 'no options'}):")
            pe = pe_checks.load(package)
            for passed, message in pe_checks.hardened(pe, level):
                common.check(passed, message)
            found, versions = version_strings(pe)
            wanted = dict(strings, ProductName="Checked")
            common.check(found == wanted, f"version strings {found}, wanted {wanted}")
            common.check(versions == (fixed, fixed),
                         f"fixed file and product version {versions}, wanted {fixed:#x}")
            shown, expected = icon_images(pe), ico_images(icon) if own_icon else launcher_icon
            common.check(shown and shown == expected,
                         f"icon group {ICON_GROUP}: {[i[:3] for i in shown]}, the "
                         f"{'.ico file' if own_icon else 'launcher'}'s "
                         f"{[i[:3] for i in expected]}, image bytes alike")
            offset = common.tarn_format.overlay_offset(pe.__data__)
            common.check(offset == image_length(pe),
                         f"overlay offset {offset} is the image's own length {image_length(pe)}")
            verify = subprocess.run([tarnpkg, "verify", package], capture_output=True, text=True)
            said = (verify.stdout + verify.stderr).strip().replace("\n", "; ")
            common.check(verify.returncode == 0, f"tarnpkg verify: {said}")
            status = ("Initializing Tarn Installation Wizard..." if options[:1] == ("build",)
                      else "Initializing Checked Setup...")
            common.check(status_text(package) == status,
                         f"status text {status_text(package)!r}, wanted {status!r}")
        # A title that fills the header's display text leaves no room to repeat it.
        package = os.path.join(d, "long.exe")
        subprocess.run([tarnpkg, "installer", tree, "-o", package, "--title", "T" * 200,
                        "--app-id", "Long", "--launcher", launcher], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, TARN_WIN32_DIR=win32_dir))
        common.check(status_text(package) == "Initializing Setup...",
                     f"status text with a 200-character title: {status_text(package)!r}")
    print(f"{len(common.failures)} check(s) failed")
    return 1 if common.failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]) if len(sys.argv) == 3
             else "usage: check_package.py TARNPKG WIN32_BUILD_DIR")
