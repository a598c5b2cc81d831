#!/usr/bin/env bash
# A profile of the launcher's own i686 decoder code: launcher/inflate/ compiled with the
# launcher's flags (cmake/Freestanding.cmake) for i386 Linux, linked with profile_i686.cpp and
# no C library, decoding one stream of the benchmark corpus with CRC as the extractor does.
#   bash bench/profile_i686.sh callgrind STREAM   instructions per function (valgrind)
#   bash bench/profile_i686.sh qemu STREAM [REPS]  samples per guest instruction under
#                                                qemu-i386 (-perfmap, perf record cpu-clock)
#   bash bench/profile_i686.sh time STREAM [REPS]  user seconds under qemu-i386, 7 runs
# STREAM: a file in build/bench-corpus/streams (bash bench/run.sh makes them), e.g.
# bin-pe32.tar.libdeflate-12. TARN_PROFILE_SOURCE: another checkout to build from (default:
# this one); TARN_PROFILE_OUT: where to build (default build/profile-i686).
# The figures are of the same code as the Wine benchmark's, not of its harness: the refill
# here copies with rep movs, which the emulation runs slowly. Needs g++ (-m32 compiles without
# a C library), valgrind, perf and qemu-i386 (scripts/setup.sh).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
SRC=$(cd "${TARN_PROFILE_SOURCE:-$ROOT}" && pwd)
OUT=${TARN_PROFILE_OUT:-$ROOT/build/profile-i686}
mode=${1:?mode: callgrind, qemu or time}
stream=$ROOT/build/bench-corpus/streams/${2:?stream}
reps=${3:-3}
mkdir -p "$OUT"

# The launcher's compile flags, as the freestanding images get them.
read -r -a flags < <(sed -n '/^set(TARN_FREESTANDING_FLAGS/,/)/p' "$SRC/cmake/Freestanding.cmake" |
  sed '1d; s/)//; s/#.*//' | tr '\n' ' '; echo)
flags+=(-m32 -fno-pic -fno-pie -g -I"$SRC")
objects=()
for source in "$SRC"/launcher/inflate/*.cpp "$SRC"/tests/unit/support/memory_hooks.cpp \
    "$HERE/profile_i686.cpp"; do
  object="$OUT/$(basename "$source" .cpp).o"
  g++ "${flags[@]}" -Wno-error -c "$source" -o "$object"
  objects+=("$object")
done
ld -m elf_i386 -static -nostdlib -o "$OUT/profile_i686" "${objects[@]}"
exe=$OUT/profile_i686

case $mode in
  callgrind)
    valgrind --tool=callgrind --callgrind-out-file="$OUT/callgrind.out" "$exe" "$stream" 1 2>&1 |
      grep -E 'refs' || true
    callgrind_annotate "$OUT/callgrind.out" | sed -n '/file:function/,/^$/p' | head -20 ;;
  qemu)
    perf record -q -e cpu-clock -F 5000 -o "$OUT/perf.data" -- qemu-i386 -perfmap "$exe" "$stream" "$reps" >/dev/null
    # Samples per function of the profiled code (each translated instruction is named
    # guest-0xADDRESS), then the busiest instructions.
    perf report -i "$OUT/perf.data" --stdio --sort sym 2>/dev/null |
      python3 -c '
import bisect, collections, re, subprocess, sys
symbols = sorted((int(f[0], 16), int(f[1], 16), f[3]) for f in
                 (line.split(None, 3) for line in subprocess.run(["nm", "-S", "-C", sys.argv[1]],
                  capture_output=True, text=True).stdout.splitlines())
                 if len(f) == 4 and f[2] in "tT")
starts = [s[0] for s in symbols]
per_function, per_insn = collections.Counter(), collections.Counter()
for line in sys.stdin:
    m = re.match(r"\s*([\d.]+)%\s+\[(.)\]\s+(\S+)", line)
    if not m: continue
    share, name = float(m.group(1)), m.group(3)
    g = re.match(r"guest-0x([0-9a-f]+)", name)
    if g:
        address = int(g.group(1), 16)
        i = bisect.bisect_right(starts, address) - 1
        inside = i >= 0 and address < symbols[i][0] + symbols[i][1]
        per_function[symbols[i][2] if inside else "?"] += share
        per_insn[address] += share
    else:
        per_function["(qemu)" if m.group(2) == "." else "(kernel)"] += share
for name, share in per_function.most_common(12): print("%6.2f%%  %s" % (share, name[:90]))
print("busiest instructions:", ", ".join("%x %.2f%%" % a for a in per_insn.most_common(8)))
' "$exe" ;;
  time)
    TIMEFORMAT=%U
    for run in 1 2 3 4 5 6 7; do
      { time qemu-i386 "$exe" "$stream" "$reps" >/dev/null; } 2>&1 | tail -1
    done | sort -n | awk '{ t[NR] = $1 } END { print "user seconds: min " t[1] ", median " t[4] }' ;;
  *) echo "profile_i686: unknown mode $mode" >&2; exit 2 ;;
esac
