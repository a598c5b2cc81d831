"""Times silent installations of one payload by Tarn and by NSIS on Wine; see run.sh.

    install_bench.py WORKDIR [--runs N] [--warmup N]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
import harness  # noqa: E402
import installer_package as ip  # noqa: E402

STUBS = "/usr/share/nsis/Stubs"
# The installer engine's size target with its pages, the launcher's its size before them.
ENGINE_TARGET, LAUNCHER_TARGET = 24576, 15872

NSIS_SCRIPT = r"""Unicode false
Name "Payload"
OutFile "{out}"
SetCompressor {compressor}
InstallDir "$PROGRAMFILES\Payload"
RequestExecutionLevel user
Section
{body}SectionEnd
"""


def nsis(work, name, compressor, payload):
    """An NSIS installer of the payload (or of nothing), with the given compressor line."""
    out = os.path.join(work, name + ".exe")
    body = '  SetOutPath "$INSTDIR"\n  File /r "%s/*"\n' % payload if payload else ""
    script = os.path.join(work, name + ".nsi")
    with open(script, "w") as f:
        f.write(NSIS_SCRIPT.format(out=out, compressor=compressor, body=body))
    subprocess.run(["makensis", "-V1", script], check=True, stdout=subprocess.DEVNULL)
    return out


def stub_size():
    """The x86 ANSI zlib stub, the smallest that NSIS has for zlib."""
    return os.path.getsize(os.path.join(STUBS, "zlib-x86-ansi"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--warmup", type=int, default=1)
    args = parser.parse_args()
    work = args.work
    payload = os.path.join(work, "payload")
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)

    load_start = os.getloadavg()
    wine = harness.Wine.session()
    tarnpkg = harness.TARNPKG
    contenders = {
        "tarn": ip.build(tarnpkg, payload, os.path.join(work, "tarn.exe"), "--title", "Payload"),
        "nsis zlib": nsis(work, "nsis-zlib", "/FINAL zlib", payload),
        "nsis solid zlib": nsis(work, "nsis-solid", "/SOLID /FINAL zlib", payload),
        "tarn empty": ip.build(tarnpkg, empty, os.path.join(work, "tarn-empty.exe"), "--title", "Empty"),
        "nsis empty": nsis(work, "nsis-empty", "/FINAL zlib", None),
    }
    expected = ip.digest(payload)
    drive = os.path.join(wine.prefix, "drive_c")
    times = {name: [] for name in contenders}
    cpu = {name: [] for name in contenders}  # user + system seconds: steadier on a busy machine
    names = list(contenders)
    for round_ in range(args.warmup + args.runs):
        # Alternate, and turn the order each round, so that no contender always runs after
        # the same one.
        shift = round_ % len(names)
        for name in names[shift:] + names[:shift]:
            target = os.path.join(drive, "bench", name.replace(" ", "-"))
            shutil.rmtree(target, ignore_errors=True)
            exe = contenders[name]
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.monotonic()
            result = wine.run(exe, ["/S", "/D=C:\\bench\\" + name.replace(" ", "-")], timeout=600)
            elapsed = time.monotonic() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if result.returncode != 0 or result.timed_out:
                sys.exit(f"bench-install: {name} failed: {result!r}")
            # Tarn's packages write and register their uninstaller (the default); the NSIS
            # scripts write none.
            installed = ip.installed(target) if name.startswith("tarn") else ip.digest(target)
            if round_ < args.warmup and "empty" not in name and installed != expected:
                sys.exit(f"bench-install: {name} did not install the payload byte for byte")
            if round_ >= args.warmup:
                times[name].append(elapsed)
                cpu[name].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
            shutil.rmtree(target, ignore_errors=True)

    median = {name: statistics.median(t) for name, t in times.items()}
    size = {name: os.path.getsize(exe) for name, exe in contenders.items()}
    files = sum(1 for v in expected.values() if v != "dir")
    payload_bytes = sum(os.path.getsize(os.path.join(b, f)) for b, _, fs in os.walk(payload) for f in fs)
    launcher = os.path.getsize(harness.LAUNCHER)
    engine = os.path.getsize(os.path.join(harness.WIN32_DIR, "engines", "installer.dll"))
    stub = stub_size()

    def verdict(ok):
        return "met" if ok else "MISSED"

    print(f"Install benchmark on Wine: {files} files, {payload_bytes:,} bytes; silent (/S); "
          f"median of {args.runs} runs each after {args.warmup} warm-up, alternating, one prefix")
    print(f"{'':18} {'median s':>9} {'min s':>7} {'max s':>7} {'CPU s':>7} {'package bytes':>14}")
    for name in names:
        t = times[name]
        print(f"{name:18} {median[name]:9.2f} {min(t):7.2f} {max(t):7.2f} "
              f"{statistics.median(cpu[name]):7.2f} {size[name]:14,}")
    r_zlib = median["tarn"] / median["nsis zlib"]
    r_solid = median["tarn"] / median["nsis solid zlib"]
    r_empty = median["tarn empty"] / median["nsis empty"]
    print(f"install time  tarn / nsis zlib  {r_zlib:5.2f}   (target <= 0.80: {verdict(r_zlib <= 0.8)})")
    print(f"install time  tarn / nsis solid {r_solid:5.2f}")
    print(f"package size  tarn / nsis zlib  {size['tarn'] / size['nsis zlib']:5.3f}   "
          f"(target <= 1: {verdict(size['tarn'] <= size['nsis zlib'])})")
    print(f"package size  tarn / nsis solid {size['tarn'] / size['nsis solid zlib']:5.3f}")
    print(f"empty package tarn / nsis       {r_empty:5.2f}   (target < 1: {verdict(r_empty < 1)})")
    work = (median["tarn"] - median["tarn empty"]) / (median["nsis zlib"] - median["nsis empty"])
    print(f"install work beyond start-up, tarn / nsis zlib {work:5.2f}  (median run minus median "
          f"empty run of each)")
    r_cpu = statistics.median(cpu["tarn"]) / statistics.median(cpu["nsis zlib"])
    print(f"CPU time      tarn / nsis zlib  {r_cpu:5.2f}")
    # The runs of one round follow each other within seconds, so a ratio taken round by round
    # shares the machine's load of the moment; its median drifts less with other work on the
    # machine than the ratio of the two medians.
    for mine, theirs in (("tarn", "nsis zlib"), ("tarn empty", "nsis empty")):
        paired = statistics.median(a / b for a, b in zip(times[mine], times[theirs]))
        paired_cpu = statistics.median(a / b for a, b in zip(cpu[mine], cpu[theirs]))
        print(f"round by round {mine} / {theirs}: wall {paired:5.2f}, CPU {paired_cpu:5.2f} "
              f"(median of {args.runs} ratios)")
    print("load average (1, 5, 15 min) at the start: %s; at the end: %s" % tuple(
        " ".join(f"{x:.1f}" for x in load) for load in (load_start, os.getloadavg())))
    print(f"launcher: {launcher:,} bytes (target <= {LAUNCHER_TARGET:,}: "
          f"{verdict(launcher <= LAUNCHER_TARGET)}); installer engine: {engine:,} bytes "
          f"(target <= {ENGINE_TARGET:,}: {verdict(engine <= ENGINE_TARGET)}); together "
          f"{launcher + engine:,}; NSIS stub zlib-x86-ansi: {stub:,} bytes")


if __name__ == "__main__":
    main()
