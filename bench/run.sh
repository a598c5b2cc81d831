#!/usr/bin/env bash
# The decoder's benchmarks (make bench): the corpus is made once under build/bench-corpus and
# checked against its SHA256SUMS, then
#   - bench_decode: the decoder alone vs zlib one-shot inflate and libdeflate, CrcUpdate vs
#     zlib crc32, and the decoder's working memory;
#   - bench_extract: ExtractEntry (inflate + CRC into memory) vs zlib inflate + crc32;
#   - callgrind: instructions per output byte, ours and zlib, on text.tar (zlib level 9).
# Figures are medians over TARN_BENCH_REPS repetitions (default 7) of the contenders run in
# turn, in MB/s of output per second of the benchmark thread's CPU time.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
HOST=${HOST:-$ROOT/build/host}
CORPUS=${TARN_BENCH_CORPUS:-$ROOT/build/bench-corpus}
SUMS=/work/shared/bench/SHA256SUMS
MAKER=/work/shared/bench/make-corpus.sh
[ -f "$SUMS" ] || SUMS=$(dirname "$ROOT")/shared/bench/SHA256SUMS
[ -f "$MAKER" ] || MAKER=$(dirname "$ROOT")/shared/bench/make-corpus.sh

if [ ! -f "$CORPUS/.made" ]; then
  echo "bench: making the corpus in $CORPUS"
  mkdir -p "$CORPUS"
  sh "$MAKER" "$CORPUS" >/dev/null
  touch "$CORPUS/.made"
fi
if ! (cd "$CORPUS" && sha256sum --quiet -c "$SUMS" 2>/dev/null); then
  echo "bench: corpus differs from $SUMS (other package versions?); figures are not comparable" >&2
fi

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
