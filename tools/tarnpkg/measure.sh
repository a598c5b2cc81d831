#!/usr/bin/env bash
# Builds a package from a ~30 MB mixed folder (32-bit Windows DLLs, C++ headers and CMake
# modules, an install log) and prints its size against `zip -9` of the same files, and the
# times of `tarnpkg build` and `tarnpkg verify`.
# Usage: tools/tarnpkg/measure.sh HOST_BUILD_DIR WIN32_BUILD_DIR [WORK_DIR]
set -euo pipefail
HOST=${1:?usage: measure.sh HOST_BUILD_DIR WIN32_BUILD_DIR [WORK_DIR]}
WIN32=${2:?usage: measure.sh HOST_BUILD_DIR WIN32_BUILD_DIR [WORK_DIR]}
WORK=${3:-$(mktemp -d)}
TARNPKG=$(cd "$HOST" && pwd)/tarnpkg
LAUNCHER=$(cd "$WIN32" && pwd)/launcher.exe
ENGINE=$(cd "$WIN32" && pwd)/engines/installer.dll

rm -rf "$WORK/dir" && mkdir -p "$WORK/dir/pe" "$WORK/dir/text"
PE=/usr/lib/i386-linux-gnu/wine/i386-windows
for dll in comctl32.dll msi.dll user32.dll; do
  [ -f "$PE/$dll" ] && cp "$PE/$dll" "$WORK/dir/pe/"
done
cp -r /usr/include/c++/12/bits "$WORK/dir/text/"
cp -r /usr/share/cmake-3.25/Modules "$WORK/dir/text/"
awk 'BEGIN{for(i=0;i<60000;i++) printf "2024-01-%02d %02d:%02d:%02d [INFO] setup/unpack: extracting \"app/data/pkg%03d/file%06d.bin\" size=%d ok\n",1+i%28,i%24,i%60,i%60,int(i/1000),i,(i*7919)%1048576}' \
  > "$WORK/dir/install.log"
printf 'script' > "$WORK/script.bin"

cd "$WORK/dir"
find . -type f | sed 's|^\./||' | LC_ALL=C sort > ../files.txt
files=$(wc -l < ../files.txt)
bytes=$(du -sb . | cut -f1)
seconds() {
  local start=$(date +%s%N)
  "$@" >/dev/null
  awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.2f", ns / 1e9 }'
}

rm -f ../all.zip
zip_s=$(seconds zip -9 -q -X ../all.zip $(cat ../files.txt))
zip_bytes=$(stat -c %s ../all.zip)
echo "input: $files files, $bytes bytes; zip -9: $zip_bytes bytes in ${zip_s}s"
for layout in records raw; do
  option=""; [ $layout = raw ] && option=--raw-entries
  build_s=$(seconds "$TARNPKG" build -o ../setup-$layout.exe --launcher "$LAUNCHER" \
    --script ../script.bin --engine "$ENGINE" $option --sizes-out ../sizes-$layout.txt $(cat ../files.txt))
  verify_s=$(seconds "$TARNPKG" verify --sizes ../sizes-$layout.txt ../setup-$layout.exe)
  size=$(stat -c %s ../setup-$layout.exe)
  echo "$layout: $size bytes ($(awk -v a=$size -v b=$zip_bytes 'BEGIN { printf "%.3f", a / b }') of zip -9, launcher and engine included);" \
       "build ${build_s}s, verify ${verify_s}s"
done
