"""How the installer engine scales with the number of files: for each count, a package of
that many one-byte files (100 to a directory) installed silently into a fresh target; then
into the same target (the uninstall lists merge each time) the same package again ("again":
no file changes), a later version in which every --change-every'th file holds another byte
("some": the same size, so only the file's CRC-32 tells it changed), and one in which every
file changed ("all"; --all-bytes zz makes each two bytes long, so its size tells); then the
uninstaller run silently. With each engine given, alternating, in one Wine session. Prints
seconds of wall time and each run's ratio to the fresh installation. A benchmark: it prints
figures and fails only when a run fails. Times under emulation mean nothing alone; compare
ratios of one run.

    scale_bench.py WORKDIR [--counts 8000,32000] [--change-every 4] [--all-bytes z]
                   [--engine NAME=DLL ...]

Without --engine: the build's own engine. Run it inside a harness session (run.sh's setup:
harness.py start with TARN_WINE_DIR set).
"""
import argparse
import os
import shutil
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402
import uninstall_package as up  # noqa: E402


def payload(work, count, version="x", every=1):
    """count one-byte files: `version` for every `every`'th, "x" for the others."""
    folder = os.path.join(work, "files-%d%s" % (
        count, "" if version == "x" else "-%s%d" % (version, every)))
    if not os.path.isdir(folder):
        for i in range(count):
            d = os.path.join(folder, "d%04d" % (i // 100))
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
                f.write(version.encode() if i % every == 0 else b"x")
    return folder


def timed(wine, exe, args):
    start = time.monotonic()
    result = wine.run(exe, args, timeout=4 * 3600)
    if result.returncode != 0:
        raise SystemExit("%s %s: exit code %s" % (exe, args, result.returncode))
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--counts", default="8000,32000")
    parser.add_argument("--change-every", type=int, default=4)
    parser.add_argument("--all-bytes", default="z")
    parser.add_argument("--engine", action="append", default=[])
    args = parser.parse_args()
    engines = [e.split("=", 1) for e in args.engine] or [
        ["this", os.path.join(harness.WIN32_DIR, "engines", "installer.dll")]]
    wine = harness.Wine.session()
    print("files   engine   fresh s   again s    some s     all s  uninst s  "
          "again/fresh  some/fresh  all/fresh  uninst/fresh")
    for count in (int(c) for c in args.counts.split(",")):
        folders = [payload(args.work, count),
                   payload(args.work, count, "y", args.change_every),
                   payload(args.work, count, args.all_bytes)]
        for name, dll in engines:
            packages = [ip.build(harness.TARNPKG, folder,
                                 os.path.join(args.work, "%s-%s.exe" % (
                                     name, os.path.basename(folder))),
                                 "--title", "Scale %s %d" % (name, count),
                                 "--app-id", "Scale-%s-%d" % (name, count), "--engine", dll)
                        for folder in folders]
            target = os.path.join(wine.prefix, "drive_c", "scale-%s-%d" % (name, count))
            shutil.rmtree(target, ignore_errors=True)
            words = ["/S", "/D=" + wine.winpath(target)]
            fresh = timed(wine, packages[0], words)
            again = timed(wine, packages[0], words)
            some = timed(wine, packages[1], words)
            every = timed(wine, packages[2], words)
            # Until the target is gone: the original ends with the copy's result, and the
            # copy then removes the directories.
            start = time.monotonic()
            timed(wine, os.path.join(target, "uninstall.exe"), ["/S"])
            up.gone(target, 3600)
            uninstall = time.monotonic() - start
            print("%6d  %-7s %8.1f  %8.1f  %8.1f  %8.1f  %8.1f  %11.2f  %10.2f  %9.2f  %12.2f" % (
                count, name, fresh, again, some, every, uninstall, again / fresh,
                some / fresh, every / fresh, uninstall / fresh), flush=True)


if __name__ == "__main__":
    main()
