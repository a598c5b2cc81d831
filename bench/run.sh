#!/usr/bin/env bash
# The decoder's benchmarks (make bench): the corpus is made once under build/bench-corpus and
# checked against its SHA256SUMS, the zlib-9 and libdeflate-12 streams of each file once beside
# it, then
#   - bench_inflate.exe on Wine: what ships. The launcher's own decoder objects (i686, its
#     flags) streaming through the CRC and one-shot, and CrcUpdate, against zlib for i686;
#   - bench_inflate_narrow: the same harness on the host with the 32-bit bit buffer forced;
#   - bench_decode, bench_extract: the host tool's 64-bit decoder against zlib and libdeflate;
#   - callgrind: instructions per output byte, ours and zlib, on text.tar (zlib level 9).
# Figures are medians over repetitions of the contenders run in turn, in MB/s of output per
# second of CPU time; only the ratios mean something when 32-bit programs run emulated.
#   TARN_BENCH_I686_REPS  repetitions on Wine (default 5)
#   TARN_BENCH_REPS       repetitions on the host (default 7)
#   TARN_BENCH_FILES      corpus files to use, separated by spaces (default: all five)
#   TARN_BENCH_ONLY=i686  the Wine run only
#   TARN_BENCH_BEFORE     a copy of an earlier build's bench_inflate.exe, run first in the same
#                         Wine session (before and after a change, under the same load)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
HOST=${HOST:-$ROOT/build/host}
WIN32=${WIN32:-$ROOT/build/win32}
CORPUS=${TARN_BENCH_CORPUS:-$ROOT/build/bench-corpus}
SUMS=$HERE/corpus/SHA256SUMS
MAKER=$HERE/corpus/make-corpus.sh

if [ ! -f "$CORPUS/.made" ]; then
  echo "bench: making the corpus in $CORPUS"
  mkdir -p "$CORPUS"
  sh "$MAKER" "$CORPUS" >/dev/null
  touch "$CORPUS/.made"
fi
CORPUS=$(cd "$CORPUS" && pwd)
if ! (cd "$CORPUS" && sha256sum --quiet -c "$SUMS" 2>/dev/null); then
  echo "bench: corpus differs from $SUMS (other package versions?); figures are not comparable" >&2
fi

"$HOST/bench/bench_decode" "$CORPUS" --streams
read -r -a files <<<"${TARN_BENCH_FILES:-text.tar bin-elf.tar bin-pe32.tar log.txt zeros.bin}"

# Its own Wine session (screen, prefix, wineserver), apart from the tests'; the first run
# initialises the prefix.
wine_dir=${TARN_BENCH_WINE_DIR:-$WIN32/bench/wine}
mkdir -p "$wine_dir"
export TARN_SOURCE_DIR=$ROOT TARN_HOST_DIR=$HOST TARN_WIN32_DIR=$WIN32
export TARN_WINE_DIR=$(cd "$wine_dir" && pwd) PYTHONDONTWRITEBYTECODE=1
python3 "$ROOT/tests/wine/harness.py" start >/dev/null
trap 'python3 "$ROOT/tests/wine/harness.py" stop >/dev/null 2>&1 || true' EXIT
prefix=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["prefix"])' "$TARN_WINE_DIR/session.json")

# Runs one build of bench_inflate.exe on Wine with the settings above.
run_wine_bench() {
  local exe=$1 out started pid rc=0
  out=$(mktemp)
  started=$(date +%s)
  # Output through a file, shown as it grows: Wine's helper processes would hold a pipe open.
  WINEPREFIX=$prefix WINEDEBUG=-all wine "$exe" bench "${TARN_BENCH_I686_REPS:-5}" \
      "Z:${CORPUS//\//\\}" "${files[@]}" >"$out" 2>/dev/null </dev/null &
  pid=$!
  tail -f --pid=$pid "$out" | tr -d '\r'
  wait $pid || rc=$?
  rm -f "$out"
  echo "(on Wine in $(( $(date +%s) - started )) s, load average $(cut -d' ' -f1-3 /proc/loadavg))"
  [ "$rc" -eq 0 ] || { echo "bench: $exe failed (exit $rc)" >&2; exit 1; }
}

zlib_version=$(grep -m1 -o '"[0-9.]*"' /usr/i686-w64-mingw32/include/zlib.h | tr -d '"')
if [ -n "${TARN_BENCH_BEFORE:-}" ]; then
  # An earlier build of the same harness (a copy of its bench_inflate.exe), measured first in
  # the same session, so that a change is judged by two tables taken under the same load.
  echo "== Before: $TARN_BENCH_BEFORE, on Wine; zlib $zlib_version for i686"
  run_wine_bench "$TARN_BENCH_BEFORE"
  echo
fi
echo "== Shipped path: launcher's decoder objects, i686 at the launcher's flags, on Wine; zlib $zlib_version for i686"
run_wine_bench "$WIN32/bench/bench_inflate.exe"
[ "${TARN_BENCH_ONLY:-}" != i686 ] || exit 0

echo
echo "== Host build of the 32-bit path (TARN_INFLATE_NARROW_BITS, x86-64, -O2; its CRC folds/uses lanes)"
"$HOST/bench/bench_inflate_narrow" bench "${TARN_BENCH_REPS:-7}" "$CORPUS" "${files[@]}"

echo
echo "== Host tool's 64-bit decoder (tarnpkg's build)"
"$HOST/bench/bench_decode" "$CORPUS"
echo
"$HOST/bench/bench_extract" "$CORPUS"

if command -v valgrind >/dev/null; then
  echo
  echo "Instructions per output byte (callgrind, text.tar, zlib level 9 stream, decode only)"
  size=$(stat -c %s "$CORPUS/text.tar")
  for who in ours zlib; do
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*DecodeOnce*' \
        "$HOST/bench/bench_decode" "$CORPUS" text.tar zlib-9 "$who" >/dev/null 2>&1
    ir=$(grep -m1 '^summary:' "$out" | awk '{print $2}')
    # The copy of each full window out of Window (the flush) is counted apart: valgrind
    # counts a string move byte by byte, which says little about its cost.
    flush=0
    [ "$who" = ours ] && flush=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk '/FlushWindow/ && !seen { gsub(",", "", $1); print $1; seen = 1 }')
    rm -f "$out"
    awk -v who="$who" -v ir="$ir" -v f="${flush:-0}" -v n="$size" \
      'BEGIN { printf "%-5s %6.2f per byte (%d instructions; %d of them in the window flush)\n", who, (ir - f) / n, ir - f, f }'
  done
fi
