#!/usr/bin/env bash
# Build time of the install-race payload (make-payload.sh: 788 files, about 31 MB): the Linux
# tarnpkg natively, the Windows x64 tarnpkg.exe on Wine's 64-bit side (native code, no
# emulation), and makensis (zlib, the install race's NSIS package) — alternating, after a
# warm-up, medians and ratios from one run. Also checks that both tarnpkg builds write the
# same bytes. Usage: build_race.sh [RUNS]   (after make all and make win64)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
HOST=${HOST:-$ROOT/build/host} WIN32=${WIN32:-$ROOT/build/win32} WIN64=${WIN64:-$ROOT/build/win64}
RUNS=${1:-5}
WORK=$HOST/bench-build
mkdir -p "$WORK"
[ -f "$WORK/payload.made" ] || { bash "$HERE/make-payload.sh" "$WORK/payload" >/dev/null; touch "$WORK/payload.made"; }
cp "$WIN64/tarnpkg.exe" "$WIN32/launcher.exe" "$WIN32/engines/installer.dll" "$WORK/"
cat >"$WORK/nsis.nsi" <<NSI
Unicode false
Name "Payload"
OutFile "$WORK/nsis.exe"
SetCompressor zlib
InstallDir "\$PROGRAMFILES\\Payload"
RequestExecutionLevel user
Section
  SetOutPath "\$INSTDIR"
  File /r "$WORK/payload/*"
SectionEnd
NSI
export WINEPREFIX=$WORK/wine64 WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
# A running server: no start-up in the timings (one left by an earlier run makes -p fail).
wineserver -p </dev/null >/dev/null 2>&1 || true
cd "$WORK"
linux() { env -u TARN_WIN32_DIR "$HOST/tarnpkg" installer payload -o linux.exe --title Payload --app-id Payload \
            --launcher launcher.exe --engine installer.dll >/dev/null; }
windows() { env -u TARN_WIN32_DIR wine ./tarnpkg.exe installer payload -o windows.exe --title Payload \
              --app-id Payload >/dev/null; }
nsis() { makensis -V1 nsis.nsi >/dev/null; }
# A builder that fails ends the run: its time would be a figure of nothing.
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" || return 1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
declare -A times
for tool in linux windows nsis; do "$tool"; done  # warm-up: page cache, Wine's DLLs
for ((i = 0; i < RUNS; i++)); do
  for tool in linux windows nsis; do times[$tool]+="$(seconds "$tool") "; done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
echo "payload: $(find payload -type f | wc -l) files, $(du -sb payload | cut -f1) bytes; $RUNS runs, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for tool in linux windows nsis; do
  printf '%-8s median %6.2f s   (%s)\n' "$tool" "$(median "${times[$tool]}")" "${times[$tool]}"
done
m() { median "${times[$1]}"; }
echo "ratios: tarnpkg linux / makensis $(echo "scale=3; $(m linux) / $(m nsis)" | bc)," \
     "tarnpkg.exe on Wine / makensis $(echo "scale=3; $(m windows) / $(m nsis)" | bc)"
ls -l linux.exe windows.exe nsis.exe | awk '{print $9 ": " $5 " bytes"}'
if cmp -s linux.exe windows.exe; then echo "linux.exe and windows.exe: identical, sha256 $(sha256sum linux.exe | cut -c1-16)"
else echo "linux.exe and windows.exe DIFFER"; exit 1; fi
