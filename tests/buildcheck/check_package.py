#!/usr/bin/env python3
"""Build check of the packages tarnpkg writes: an installer package built with
`tarnpkg build --installer` passes every check of pe_checks.py that launcher.exe passes, its
checksum computed over the whole file with the overlay, and its manifest asking for
administrator rights; with --per-user the manifest asks for asInvoker instead, the image keeps
launcher.exe's size (the overlay offset holds), and tarnpkg verify finds the package sound.

    check_package.py TARNPKG WIN32_BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_launcher as common  # noqa: E402
import pe_checks  # noqa: E402

LEVELS = {(): "requireAdministrator", ("--per-user",): "asInvoker"}


def main(tarnpkg, win32_dir):
    launcher = os.path.join(win32_dir, "launcher.exe")
    with tempfile.TemporaryDirectory(prefix="tarn-check-package-") as d:
        tree = os.path.join(d, "tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "readme.txt"), "wb") as f:
            f.write(b"checked\r\n" * 100)
        for options, level in LEVELS.items():
            package = os.path.join(d, "setup%s.exe" % "".join(options))
            subprocess.run([tarnpkg, "build", "--installer", tree, "-o", package, "--title",
                            "Checked", "--launcher", launcher, *options], check=True,
                           stdout=subprocess.DEVNULL,
                           env=dict(os.environ, TARN_WIN32_DIR=win32_dir))
            print(f"{os.path.basename(package)}:")
            pe = pe_checks.load(package)
            for passed, message in pe_checks.hardened(pe, level):
                common.check(passed, message)
            offset = common.tarn_format.overlay_offset(pe.__data__)
            common.check(offset == os.path.getsize(launcher),
                         f"overlay offset {offset} is launcher.exe's size")
            verify = subprocess.run([tarnpkg, "verify", package], capture_output=True, text=True)
            said = (verify.stdout + verify.stderr).strip().replace("\n", "; ")
            common.check(verify.returncode == 0, f"tarnpkg verify: {said}")
    print(f"{len(common.failures)} check(s) failed")
    return 1 if common.failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]) if len(sys.argv) == 3
             else "usage: check_package.py TARNPKG WIN32_BUILD_DIR")
