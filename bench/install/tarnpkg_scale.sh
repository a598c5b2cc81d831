#!/usr/bin/env bash
# tarnpkg's own cost of building installers (host build of tarnpkg; launcher and installer
# engine from the i686 tree): peak resident memory and wall-clock time, from /usr/bin/time -v,
# for the install-race payload and for sparse files that a package cannot hold (one of
# 4 GiB + 1) or that take gigabytes to read (three of 1.5 GiB). Give a second tarnpkg to run
# it side by side with it, alternating. The target: peak memory below 64 MiB whatever the
# input. A benchmark: it prints figures and fails only when it cannot run.
# Usage: tarnpkg_scale.sh [OTHER-TARNPKG]     (HOST, WIN32: build trees; WORK: scratch)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
HOST=${HOST:-$ROOT/build/host}
WIN32=${WIN32:-$ROOT/build/win32}
WORK=${WORK:-$HOST/bench-tarnpkg}
mkdir -p "$WORK/huge" "$WORK/three"
[ -d "$WORK/payload" ] || bash "$HERE/make-payload.sh" "$WORK/payload" >/dev/null
truncate -s $(( (4 << 30) + 1 )) "$WORK/huge/big.bin"
for f in a b c; do truncate -s $(( 3 << 29 )) "$WORK/three/$f.bin"; done

run() {  # label tarnpkg folder
  local out="$WORK/out.exe" log="$WORK/time.log" rc=0
  /usr/bin/time -v "$2" build --installer "$WORK/$3" -o "$out" --app-id bench \
    --launcher "$WIN32/launcher.exe" --engine "$WIN32/engines/installer.dll" \
    >/dev/null 2>"$log" || rc=$?
  printf '%-8s %-8s exit %d  %10s bytes  peak %8s KiB  %s s  %s\n' "$1" "$3" "$rc" \
    "$( [ $rc = 0 ] && stat -c %s "$out" || echo -)" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")" \
    "$(grep -m1 '^tarnpkg: [^w]' "$log" || true)"
  rm -f "$out"
}
for folder in payload huge three; do
  run this "$HOST/tarnpkg" "$folder"
  [ $# -gt 0 ] && run other "$1" "$folder"
done
