#!/usr/bin/env bash
# Installs what Tarn's builds and tests need on Debian 12, and skips what is already there.
# Runs as root (CI and fresh machines); with sudo otherwise.
set -euo pipefail

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# i386 for wine32 (and libwine:i386, whose PE DLLs the benchmark corpus uses)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  added_arch=1
fi

for p in cmake ninja-build make g++ clang libclang-rt-14-dev \
         g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 binutils-mingw-w64-i686 \
         libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev libtomlplusplus-dev \
         wine wine32:i386 xvfb x11-utils imagemagick gsfonts zip unzip nsis python3 \
         libz-mingw-w64-dev osslsigncode openssl python3-pefile python3-pil valgrind linux-perf \
         g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev; do
  have_pkg "$p" || need+=("$p")
done

if [ ${#need[@]} -gt 0 ] || [ -n "${added_arch:-}" ]; then
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  [ ${#need[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
# Wine 8 runs 32-bit programs with a 32-bit loader. Some kernels have 32-bit emulation switched
# off (dmesg: "32-bit emulation disabled"); there the loader and every 32-bit helper run under
# qemu's user-mode emulator through binfmt_misc. qemu 7.2 ignores MAP_FIXED_NOREPLACE and Wine's
# start-up then loops for minutes, so take qemu from bookworm-backports (10.x). wine64 brings a
# native wineserver and 64-bit system processes, so only the programs under test are emulated.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 || [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  bash "$(dirname "$0")/enable_i386.sh"
fi
# libdeflate for the Windows x64 tarnpkg: built from Debian's source package (no mingw package).
PREFIX=/opt/tarn/x86_64-w64-mingw32 $SUDO bash "$(dirname "$0")/mingw64_libdeflate.sh"
echo "setup: all dependencies present"
