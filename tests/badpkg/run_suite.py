#!/usr/bin/env python3
"""The bad-package suite on the host.

Builds one good package with tarnpkg and the probe engine, makes every damaged case from it
(cases.py), and runs each through `tarnpkg verify` and through the launcher's own road
(badpkg_host). A case passes when nothing crashes or hangs, the launcher's run would end in one
of its documented ways, its engine file is either the package's own engine or nothing, and
verify never calls sound a package that the launcher refuses. With --narrow-runner and
--narrow-tarnpkg, every case also goes through both built with the decoder's 32-bit bit buffer
(launcher.exe's), which must give the same verdicts, extraction statuses and results, engine
bytes, and verify output as the host's default build. Prints a table of outcomes by kind and a
last line "N passed, N failed".

  run_suite.py [--quick] --tarnpkg T --runner R --launcher launcher.exe --engine probe.dll
               --work DIR [--narrow-runner R32 --narrow-tarnpkg T32]
"""
import argparse
import collections
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases  # noqa: E402

BATCH = 400
VERIFY_SECONDS = 10

# The launcher's verdicts, and what a user sees for each.
OUTCOMES = {
    ("engine-ready", "match"): "runs",
    ("engine-ready", "empty"): "no-engine",  # "System DLLs corrupt or missing.", exit 1
    ("header-short", "-"): "crc",             # "(CRC)", exit 1
    ("extract-failed", "-"): "crc",           # "(CRC)", exit 1
    ("size-mismatch", "-"): "crc-size",       # "(CRC)", exit 1 at once
    ("no-block", "-"): "no-block",            # "(CRC)" with the system's text, exit 1
}


def host_outcomes(runner, engine, overlay, paths, details=None):
    """{path: (outcome or a failure text, milliseconds)} from one badpkg_host run. `details`,
    when given, receives {path: the line without its milliseconds}: what two builds of the
    decoder must agree on."""
    proc = subprocess.run([runner, "--offset", str(overlay), "--engine", engine] + paths,
                          capture_output=True, text=True, timeout=5 * len(paths) + 30)
    found = {}
    for line in proc.stdout.splitlines():
        fields = line.split("\t")
        path, verdict, engine_state, ms = fields[:4]
        found[path] = (OUTCOMES.get((verdict, engine_state),
                                    "FAIL %s/%s" % (verdict, engine_state)), int(ms))
        if details is not None:
            details[path] = fields[1:3] + fields[4:]
    if proc.returncode != 0:
        # The case that crashed or hung is the first without a line.
        for path in paths:
            if path not in found:
                found[path] = ("FAIL runner exit %d: %s" % (proc.returncode,
                                                             proc.stderr.strip()[-300:]), 0)
                break
    return found


def verify_run(tarnpkg, path):
    """(exit code, output) of `tarnpkg verify`, or None when it hangs."""
    try:
        proc = subprocess.run([tarnpkg, "verify", path], capture_output=True, text=True,
                              errors="replace", timeout=VERIFY_SECONDS)
    except subprocess.TimeoutExpired:
        return None
    return proc.returncode, proc.stdout + proc.stderr


def verdict(run):
    """What a `tarnpkg verify` run (verify_run's answer) says of the package."""
    if run is None:
        return "FAIL verify hang"
    return {0: "sound", 1: "faulty"}.get(run[0], "FAIL verify exit %d" % run[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--outcomes", help="also write every case's outcome to this file")
    for name in ("tarnpkg", "runner", "launcher", "engine", "work"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--narrow-runner", help="badpkg_host built with the 32-bit bit buffer")
    ap.add_argument("--narrow-tarnpkg", help="tarnpkg built with the 32-bit bit buffer")
    args = ap.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    good, overlay = cases.build_good_package(args.tarnpkg, args.launcher, args.engine, args.work)
    with open(good, "rb") as f:
        package = f.read()

    started = time.time()
    table = collections.defaultdict(collections.Counter)
    failures = []
    passed = 0
    slowest = 0
    pending = []
    batch_dir = os.path.join(args.work, "cases")
    pool = ThreadPoolExecutor(max(2, os.cpu_count() or 2))
    outcomes = open(args.outcomes, "w") if args.outcomes else None

    def run_batch():
        nonlocal passed, slowest
        paths = [p for p, _ in pending]
        details = {}
        host = host_outcomes(args.runner, args.engine, overlay, paths, details)
        verifies = list(pool.map(lambda p: verify_run(args.tarnpkg, p), paths))
        differences = {}
        if args.narrow_runner:
            # The same cases through the 32-bit decoder's builds: every answer the same. (A
            # damaged stream whose distance reaches back past all that was decoded copies what
            # the window held there, so verify's computed CRC relies on both tools being plain
            # builds that get alike memory; a sanitizer's allocator fills it otherwise.)
            narrow = {}
            host_outcomes(args.narrow_runner, args.engine, overlay, paths, narrow)
            narrow_verifies = pool.map(lambda p: verify_run(args.narrow_tarnpkg, p), paths)
            for path, wide, slim in zip(paths, verifies, narrow_verifies):
                if narrow.get(path) != details.get(path):
                    differences[path] = "runner %s, 32-bit %s" % (details.get(path), narrow.get(path))
                elif slim != wide:
                    differences[path] = "verify %r, 32-bit %r" % (wide, slim)
        for (path, case), run in zip(pending, verifies):
            checked = verdict(run)
            outcome, ms = host.get(path, ("FAIL no result (after a crash)", 0))
            slowest = max(slowest, ms)
            problem = outcome if outcome.startswith("FAIL") else None
            if checked.startswith("FAIL"):
                problem = checked
            elif checked == "sound" and outcome != "runs":
                problem = "FAIL verify calls sound what the launcher refuses (%s)" % outcome
            elif path in differences:
                problem = "FAIL the 32-bit decoder differs: " + differences[path]
            if outcomes:
                outcomes.write("%s\t%s\t%s\t%d\n" % (case.name, outcome, checked, ms))
            table[case.kind][outcome if not problem else "FAIL"] += 1
            table[case.kind]["verify " + checked] += 1
            if problem:
                failures.append((case.name, problem))
            else:
                passed += 1
        shutil.rmtree(batch_dir, ignore_errors=True)
        pending.clear()

    for i, case in enumerate(cases.all_cases(package, overlay, quick=args.quick)):
        os.makedirs(batch_dir, exist_ok=True)
        path = os.path.join(batch_dir, "%06d.exe" % i)
        with open(path, "wb") as f:
            f.write(case.data)
        pending.append((path, case))
        if len(pending) == BATCH:
            run_batch()
    if pending:
        run_batch()
    if outcomes:
        outcomes.close()

    columns = ["runs", "crc", "crc-size", "no-block", "no-engine", "FAIL",
               "verify sound", "verify faulty"]
    print("%-16s %7s " % ("kind", "cases") + " ".join("%13s" % c for c in columns))
    for kind in cases.KINDS:
        row = table[kind]
        total = sum(row[c] for c in columns[:6])
        print("%-16s %7d " % (kind, total) + " ".join("%13d" % row[c] for c in columns))
    print("slowest case: %d ms; %.0f s in all" % (slowest, time.time() - started))
    for name, problem in failures[:50]:
        print("FAILED %s: %s" % (name, problem))
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
