#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for SECONDS each, one after another (so the
# decoder's two differential targets, 64-bit and 32-bit bit buffer, get equal time).
#   FUZZ=build/fuzz bash fuzz/run.sh SECONDS
# Targets: every executable named fuzz_* in $FUZZ (searched below it). Seeds: fuzz/corpus/<name>/
# when present (read only); new inputs go to $FUZZ/fuzz-corpus/<name>/, crash artefacts to
# $FUZZ/fuzz-artifacts/. Exits nonzero when any target crashes, leaks or times out.
set -uo pipefail

SECONDS_EACH=${1:-20}
FUZZ=${FUZZ:-build/fuzz}
HERE=$(cd "$(dirname "$0")" && pwd)
ARTIFACTS="$FUZZ/fuzz-artifacts"
mkdir -p "$ARTIFACTS"

mapfile -t targets < <(find "$FUZZ" -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz_* executables in $FUZZ (run make fuzz-build)" >&2
  exit 1
fi

# The decoder's differential target runs in both bit-buffer widths, each for the same time: the
# 32-bit one is what launcher.exe runs. A fuzz tree without either is an error, not a skip.
for need in fuzz_inflate_diff fuzz_inflate_diff_narrow; do
  if ! printf '%s\n' "${targets[@]##*/}" | grep -qx "$need"; then
    echo "fuzz: $need missing from $FUZZ (run make fuzz-build)" >&2
    exit 1
  fi
done

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  work="$FUZZ/fuzz-corpus/$name"
  mkdir -p "$work"
  dirs=("$work")
  [ -d "$HERE/corpus/$name" ] && dirs+=("$HERE/corpus/$name")
  log="$FUZZ/fuzz-$name.log"
  echo "fuzz: $name for ${SECONDS_EACH}s"
  "$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$ARTIFACTS/$name-" -print_final_stats=1 "${dirs[@]}" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  if [ $rc -ne 0 ]; then
    echo "fuzz: $name FAILED (exit $rc, log $log)"
    grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$log"
    failed=1
  else
    echo "fuzz: $name ok, ${runs:-?} executions"
  fi
done
exit $failed
