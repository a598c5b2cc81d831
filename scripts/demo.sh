#!/usr/bin/env bash
# make demo: builds a demo installer package from a small folder and runs it on Wine under a
# private Xvfb screen, taking screenshots while the status window is up; walks the same folder
# as a package with pages (a licence among them) and then its uninstaller, a screenshot at
# each page; then shows the launcher's failure box for a package that is not there. Prints what it did and where the
# screenshots are. HOST and WIN32 are the build trees (the Makefile passes them).
set -euo pipefail
cd "$(dirname "$0")/.."
export TARN_SOURCE_DIR=$PWD
export TARN_HOST_DIR=${HOST:-$PWD/build/host}
export TARN_WIN32_DIR=${WIN32:-$PWD/build/win32}
DEMO=$TARN_HOST_DIR/demo
# The python3 that the build chose (cmake/TarnPython.cmake): it imports PIL for screenshots.
PYTHON=$(sed -n 's/^TARN_PYTHON:FILEPATH=//p' "$TARN_HOST_DIR/CMakeCache.txt")
PYTHON=${PYTHON:-python3}
rm -rf "$DEMO"
mkdir -p "$DEMO/payload/docs" "$DEMO/payload/data"

# The folder to install: this repository's documents and some generated data, so that the
# installation lasts long enough to be seen.
cp README.md "$DEMO/payload/"
cp docs/*.md "$DEMO/payload/docs/" 2>/dev/null || true
# What installers trip over: an empty file, nested empty directories, spaces in names.
mkdir -p "$DEMO/payload/empty/nested dirs/inside" "$DEMO/payload/with spaces"
: > "$DEMO/payload/with spaces/empty file.txt"
"$PYTHON" - "$DEMO/payload/data" <<'EOF'
import os, random, sys
random.seed(7)
words = [w for w in open("README.md").read().split() if w.isalpha()] or ["tarn"]
for i in range(24):
    with open(os.path.join(sys.argv[1], f"chapter-{i:02d}.txt"), "w") as f:
        f.write(" ".join(random.choice(words) for _ in range(60000)))
# Incompressible parts keep the installation on screen while screenshots are taken.
for i in range(48):
    with open(os.path.join(sys.argv[1], f"part-{i:02d}.bin"), "wb") as f:
        f.write(random.randbytes(1 << 20))
EOF

"$TARN_HOST_DIR/tarnpkg" build --installer "$DEMO/payload" -o "$DEMO/TarnDemo.exe" \
  --title "Tarn Demo" --ui progress >/dev/null
echo "demo: built $DEMO/TarnDemo.exe ($(stat -c %s "$DEMO/TarnDemo.exe") bytes) from $DEMO/payload"
# sed reads the whole listing (a reader that stops early would end tarnpkg with SIGPIPE, which
# pipefail turns into the demo's failure) and prints its first 20 lines.
"$TARN_HOST_DIR/tarnpkg" list "$DEMO/TarnDemo.exe" | sed -n '1,20s/^/  /p'

"$PYTHON" - "$DEMO" <<'EOF'
import os, subprocess, sys, threading, time
sys.path.insert(0, os.path.join(os.environ["TARN_SOURCE_DIR"], "tests", "wine"))
import harness



def shows_something(image):
    """More than the plain desktop: several colours on a grid over the screen."""
    return len({image.pixel(x, y) for x in range(0, image.width, 16)
                for y in range(0, image.height, 16)}) > 2


demo = sys.argv[1]
shots = os.path.join(demo, "screenshots")
os.makedirs(shots, exist_ok=True)
session = harness.Wine.session()
with session.disposable(screen=True) as wine:
    package = os.path.join(demo, "TarnDemo.exe")

    # Silent first (/S), into a fresh directory with a space in its name, checked file by file.
    import installer_package
    silent = os.path.join(wine.prefix, "drive_c", "TarnDemo Silent")
    result, box = wine.run_with_box(package, timeout=900, cmdline=(
        '"%s" /S /D=C:\\TarnDemo Silent' % wine.winpath(package)))
    # The installation is the folder plus the uninstaller the engine writes beside it.
    got = installer_package.installed(silent)
    want = installer_package.digest(os.path.join(demo, "payload"))
    print(f"demo: silent install: exit code {result.returncode}, " + (
        "no uninstall.exe in C:\\TarnDemo Silent" if got is None else
        f"{len(got)} files and directories in C:\\TarnDemo Silent besides uninstall.exe, " + (
            "every one identical to the folder" if got == want else
            f"DIFFERENT: {sorted(set(got) ^ set(want))[:5]}")))
    if result.returncode or box or got != want:
        sys.exit(1)

    def install_on_screen(folder):
        """Installs into C:\\folder while capturing the screen as often as it can; keeps the
        shots that show more than the desktop and were taken while the installer still ran.
        The shots are decoded afterwards: decoding takes longer than the installation."""
        outcome, captured = {}, []
        worker = threading.Thread(target=lambda: outcome.setdefault("run", wine.run_with_box(
            package, timeout=900, cmdline='"%s" /D=C:\\%s' % (wine.winpath(package), folder))))
        worker.start()
        while worker.is_alive() and len(captured) < 40:
            path = os.path.join(shots, f"capture-{len(captured):02d}.png")
            subprocess.run(["import", "-window", "root", "-display", f":{wine.display}",
                            f"png24:{path}"], check=True, timeout=60, stdin=subprocess.DEVNULL)
            if worker.is_alive():
                captured.append(path)
            else:
                os.unlink(path)
        worker.join()
        taken = []
        for path in captured:
            if len(taken) < 6 and shows_something(harness.read_png(path)):
                taken.append(os.path.join(shots, f"install-{len(taken) + 1}.png"))
                os.replace(path, taken[-1])
            else:
                os.unlink(path)
        return outcome["run"], taken

    # A fast machine can finish before the first shot; then the installation is made again
    # into a fresh folder, so that the demo always shows the installer at work.
    for attempt in range(1, 4):
        folder = "TarnDemo" if attempt == 1 else f"TarnDemo{attempt}"
        print(f"demo: installing into C:\\{folder} on screen :{wine.display} ...", flush=True)
        (result, box), taken = install_on_screen(folder)
        target = os.path.join(wine.prefix, "drive_c", folder)
        files = sum(len(f) for _, _, f in os.walk(target))
        print(f"demo: installer exit code {result.returncode}, {files} files in C:\\{folder}"
              + (f", box: {box['text']!r}" if box else ""))
        if result.returncode or box:
            sys.exit("demo: the visible installation failed")
        if taken:
            break
        print("demo: the installation ended before a screenshot showed it; once more")
    if not taken:
        sys.exit("demo: no screenshot showed the running installation")
    print("demo: screenshots of the running installation:")
    for path in taken:
        print("  " + path)

    # The wizard: the same folder with pages, walked by tools/walker.exe as a user would, on
    # the full-screen background ("/M4"); a screenshot of the whole screen at each page.
    wizard = os.path.join(demo, "TarnWizard.exe")
    subprocess.run([os.path.join(os.environ["TARN_HOST_DIR"], "tarnpkg"), "build",
                    "--installer", os.path.join(demo, "payload"), "-o", wizard,
                    "--title", "Tarn Demo", "--app-id", "TarnWizardDemo", "--version", "1.0",
                    "--publisher", "The Tarn developers", "--ui", "wizard", "--background",
                    "--default-dir", "C:\\Tarn Wizard Demo", "--license",
                    os.path.join(os.environ["TARN_SOURCE_DIR"], "examples", "license.txt"),
                    "--run", 'notepad.exe "$INSTDIR\\README.md"'],
                   check=True, stdout=subprocess.DEVNULL)

    def walk_with_shots(program, what, pages, words=()):
        """Walks program's pages; (name, page step, action) each, a screenshot of the whole
        screen while a named page is up: the walker leaves a file when the page shows and
        waits for this script's answer."""
        steps, marks = [], []
        for name, page, action in pages:
            if name:
                marks.append(os.path.join(shots, f"{what}-{name}"))
                steps += [page, "mark=" + wine.winpath(marks[-1] + ".at"),
                          "wait=" + wine.winpath(marks[-1] + ".go")]
            if action:
                steps.append(action)
        outcome = {}
        walker = threading.Thread(target=lambda: outcome.setdefault(
            "report", installer_package.walk(wine, program, *steps, words=words)))
        walker.start()
        for base in marks:
            while walker.is_alive() and not os.path.exists(base + ".at"):
                time.sleep(0.1)
            if not walker.is_alive():
                break
            wine.screenshot(base + ".png")
            os.unlink(base + ".at")
            open(base + ".go", "w").close()
        walker.join()
        for base in marks:
            if os.path.exists(base + ".go"):
                os.unlink(base + ".go")
        report = outcome.get("report") or {"error": "no report", "exit_code": None}
        print(f"demo: the {what} walked: exit code {report['exit_code']}, "
              f"error {report['error']!r}; screenshots:")
        for base in marks:
            print("  " + base + ".png")
        if report["error"] or report["exit_code"]:
            sys.exit(f"demo: the {what}'s walk failed")

    walk_with_shots(wizard, "wizard", [
        ("welcome", "page=Welcome to Tarn Demo Setup", "key=RETURN"),
        ("license", "page=License Agreement", "click=I &accept the terms of the license agreement"),
        (None, None, "click=&Next >"),
        ("folder", "page=Choose the installation folder", "click=&Install"),
        ("progress", "page=Installing", None),
        ("finish", "page=Setup is complete", "click=&Start Tarn Demo"),
        (None, None, "click=&Finish")], words=("/M4",))
    walk_with_shots(os.path.join(wine.prefix, "drive_c", "Tarn Wizard Demo", "uninstall.exe"),
                    "uninstaller", [
                        ("confirm", "page=Uninstall Tarn Demo", "click=&Uninstall"),
                        ("done", "page=Uninstallation complete", "click=&Finish")])

    # The failure box for a package that is not there, left open for a screenshot.
    proc = subprocess.Popen(["wine", harness.LAUNCHER, "\x7f0", "C:\\nothere\\pkg.exe"],
                            env=wine.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    path = os.path.join(shots, "missing-package.png")
    for _ in range(120):  # the first program on a fresh screen may take a while under emulation
        time.sleep(1)
        if shows_something(wine.screenshot(path)):
            break
    proc.kill()
    print(f"demo: the launcher's box for a missing package: {path}")
_, box = session.run_with_box(harness.LAUNCHER, ["\x7f0", "C:\\nothere\\pkg.exe"], timeout=120)
print(f"demo: that box reads {box['text']!r}" if box else "demo: no box appeared")
EOF
echo "demo: done; everything is in $DEMO"
