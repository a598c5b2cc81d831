#!/usr/bin/env bash
# The install benchmark (make bench-install): the same payload (788 files, about 31 MB, made by
# bench/install/make-payload.sh) installed silently by a Tarn package and by NSIS installers
# (zlib, and solid zlib), and an empty package of each, all in one Wine prefix, alternating,
# after a warm-up. Prints medians, ratios, package sizes, and the launcher plus installer
# engine against NSIS's stub. A benchmark: it prints figures and fails only when a run fails.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
export HOST=${HOST:-$ROOT/build/host}
export WIN32=${WIN32:-$ROOT/build/win32}
MAKER=$HERE/make-payload.sh
WORK=${TARN_BENCH_INSTALL_DIR:-$HOST/bench-install}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)  # Wine wants an absolute prefix, and the harness changes directory

if [ ! -f "$WORK/payload.made" ]; then
  echo "bench-install: making the payload in $WORK/payload"
  bash "$MAKER" "$WORK/payload" >/dev/null
  touch "$WORK/payload.made"
fi

# Its own Wine session (screen, prefix, wineserver), apart from the tests'.
export TARN_SOURCE_DIR=$ROOT TARN_HOST_DIR=$HOST TARN_WIN32_DIR=$WIN32
export TARN_WINE_DIR=$WORK/wine PYTHONDONTWRITEBYTECODE=1
python3 "$ROOT/tests/wine/harness.py" start >/dev/null
trap 'python3 "$ROOT/tests/wine/harness.py" stop >/dev/null 2>&1 || true' EXIT
python3 "$HERE/install_bench.py" "$WORK" "$@"
