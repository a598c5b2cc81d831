#!/usr/bin/env bash
# Everything `make test` runs after the build: CTest in the host tree (unit tests, build checks,
# Wine end-to-end tests; the Wine session is a CTest fixture), then short fuzz runs. Ends with
# ctest's own summary line or a plain "N passed, N failed" line.
#   HOST, WIN32, FUZZ: the build trees (the Makefile passes absolute paths).
set -uo pipefail
cd "$(dirname "$0")/.."
HOST=${HOST:-$PWD/build/host}
WIN32=${WIN32:-$PWD/build/win32}
FUZZ=${FUZZ:-$PWD/build/fuzz}
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
started=$(date +%s)

status=0
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT

echo "== ctest in $HOST (-j$JOBS)"
# A test that fails runs once more before it counts as failed: several Wine tests time a
# screenshot, a Close or a kill against a running installation under emulation, and one such
# race lost in a run of 178 tests would fail the whole run. A failure that repeats still fails;
# ctest's output keeps the first failure's lines.
ctest --test-dir "$HOST" -j "$JOBS" --output-on-failure --no-tests=error --repeat until-pass:2 \
  </dev/null 2>&1 \
  | tee "$ctest_log"
ctest_rc=${PIPESTATUS[0]}
[ "$ctest_rc" -eq 0 ] || status=1

fuzz_line=""
if [ -f fuzz/run.sh ] && [ -d "$FUZZ" ]; then
  echo "== fuzz: bash fuzz/run.sh $FUZZ_SECONDS"
  if FUZZ="$FUZZ" bash fuzz/run.sh "$FUZZ_SECONDS" </dev/null; then
    fuzz_line="fuzz: passed"
  else
    fuzz_line="fuzz: FAILED"
    status=1
  fi
else
  fuzz_line="fuzz: skipped (no fuzz/run.sh or no $FUZZ yet)"
fi

echo "== $fuzz_line"
echo "== make test took $(( $(date +%s) - started )) s after the build"
# ctest's summary last, so that it is the run's closing line.
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -1)
if [ -n "$summary" ]; then
  echo "$summary"
else
  echo "0 passed, 1 failed"
  status=1
fi
exit $status
