#!/usr/bin/env bash
# The full bad-package suite on the host (every case; a few minutes), with its summary table:
#   HOST=build/host WIN32=build/win32 bash tests/badpkg/run_full.sh
# Needs both trees built (make host win32). The Wine sample is tests/wine/test_badpkg.py.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
HOST=$(realpath "${HOST:-build/host}")
WIN32=$(realpath "${WIN32:-build/win32}")
WORK="$HOST/badpkg-full"
# Private copies: a rebuild during the run must not swap the programs under it, nor the engine
# that the extracted engines are compared with.
mkdir -p "$WORK.bin"
cp "$HOST/tarnpkg" "$HOST/tools/tarnpkg/tarnpkg_narrow" "$HOST/tests/badpkg/badpkg_host" \
  "$HOST/tests/badpkg/badpkg_host_narrow" "$WIN32/launcher.exe" "$WIN32/engines/probe.dll" \
  "$WORK.bin/"
exec python3 "$HERE/run_suite.py" --tarnpkg "$WORK.bin/tarnpkg" --runner "$WORK.bin/badpkg_host" \
  --narrow-tarnpkg "$WORK.bin/tarnpkg_narrow" --narrow-runner "$WORK.bin/badpkg_host_narrow" \
  --launcher "$WORK.bin/launcher.exe" --engine "$WORK.bin/probe.dll" --work "$WORK" \
  --outcomes "$HOST/badpkg-outcomes.tsv"
