#!/usr/bin/env bash
# libdeflate for the Windows x64 tarnpkg (x86_64-w64-mingw32), built from Debian's own source
# package of the libdeflate that the Linux tarnpkg links, so that both compress alike and the
# same folder gives the same package on both hosts. mingw-w64 has no libdeflate package.
#
# The source comes through apt from the machine's own Debian sources: their "deb" stanzas are
# copied as "deb-src" into a private apt directory (the machine's apt configuration is left
# alone, and no mirror is named here). apt checks the archive's signature and the files'
# hashes; the orig tarball is pinned below as well. Installs libdeflate.a and libdeflate.h
# under $PREFIX (default /opt/tarn/x86_64-w64-mingw32) and skips all of it when that version
# is already there.
set -euo pipefail

VERSION=1.14-1
# The source package's files and their SHA-256, as its .dsc lists them.
SHA256SUMS="1f82791c5ac5623ed110e09cc991471deebfe4c419414392d1242e122c6f4c19  libdeflate_1.14-1.dsc
89e7df898c37c3427b0f39aadcf733731321a278771d20fc553f92da8d4808ac  libdeflate_1.14.orig.tar.gz
4794c379cc4e77eaeb283620bd80a7ce57b858af508f80ba6d5efbc4bcb10434  libdeflate_1.14-1.debian.tar.xz"
PREFIX=${PREFIX:-/opt/tarn/x86_64-w64-mingw32}
STAMP=$PREFIX/lib/libdeflate.version

if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$VERSION" ]; then exit 0; fi
command -v x86_64-w64-mingw32-gcc-posix >/dev/null || { echo "mingw64_libdeflate: no x86_64-w64-mingw32-gcc-posix" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"  # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/src"
chmod -R a+rwX "$work"
for f in /etc/apt/sources.list.d/*.sources; do
  sed -e 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
done
apt_private=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
             -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
apt-get -qq "${apt_private[@]}" update
(cd "$work/src" && apt-get -qq "${apt_private[@]}" source --download-only "libdeflate=$VERSION" >/dev/null)
(cd "$work/src" && echo "$SHA256SUMS" | sha256sum -c --quiet)
# The pinned hashes stand in for the .dsc's signature (the keyring need not be installed).
(cd "$work/src" && dpkg-source --no-check -x "libdeflate_$VERSION.dsc" tree >/dev/null)

# libdeflate's own Makefile knows mingw from the compiler's target and then names the static
# library libdeflatestatic.lib; it is an ordinary archive, installed as libdeflate.a.
make -s -C "$work/src/tree" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
  CFLAGS="-O2" libdeflatestatic.lib
mkdir -p "$PREFIX/lib" "$PREFIX/include"
install -m 644 "$work/src/tree/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a"
install -m 644 "$work/src/tree/libdeflate.h" "$PREFIX/include/"
echo "$VERSION" >"$STAMP"
echo "mingw64_libdeflate: libdeflate $VERSION for x86_64-w64-mingw32 in $PREFIX"
