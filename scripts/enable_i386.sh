#!/usr/bin/env bash
# Lets 32-bit Linux programs (Wine's 32-bit loader and wineserver) run on a kernel without
# 32-bit emulation: qemu-i386 from bookworm-backports registered with binfmt_misc. Idempotent;
# setup.sh calls it only when /lib/ld-linux.so.2 cannot be executed.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
have_pkg() { dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null; }
export DEBIAN_FRONTEND=noninteractive

# The backports suite comes from the same archive as the machine's own release: take the URI of
# the configured source that serves "<codename>" (one-line or deb822 form) and add the suite
# "<codename>-backports" beside it, so that set-up never names a mirror of its own.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
list=/etc/apt/sources.list.d/tarn-backports.sources
if [ ! -f "$list" ]; then
  lists=(); sources=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && lists+=("$f"); done
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && sources+=("$f"); done
  uri=""
  if [ ${#lists[@]} -gt 0 ]; then
    uri=$(awk -v c="$codename" '$1 == "deb" && !u { for (i = 2; i < NF; i++) if ($i ~ /^[a-z]+:/ && $(i+1) == c) u = $i }
                                END { if (u) print u }' "${lists[@]}")
  fi
  if [ -z "$uri" ] && [ ${#sources[@]} -gt 0 ]; then
    uri=$(awk -v c="$codename" '
          function take() { if (u != "" && s && !found) found = u; u = ""; s = 0 }
          FNR == 1 || /^[ \t]*$/ { take() }
          /^URIs:/ { u = $2 }
          /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == c) s = 1 }
          END { take(); if (found) print found }' "${sources[@]}")
  fi
  [ -n "$uri" ] || { echo "setup: no configured apt source serves $codename" >&2; exit 1; }
  $SUDO tee "$list" >/dev/null <<SRC
Types: deb
URIs: $uri
Suites: $codename-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO apt-get update -qq
fi
# qemu 10 from backports (its version starts with 1:1x); wine64 for a native wineserver.
if ! have_pkg qemu-user-static | grep -q "install ok installed 1:1[0-9]"; then
  echo "setup: installing qemu-user-static from $codename-backports"
  $SUDO apt-get install -y -qq --no-install-recommends -t "$codename-backports" qemu-user-static >/dev/null
fi
if ! have_pkg wine64 | grep -q "install ok installed"; then
  echo "setup: installing wine64"
  $SUDO apt-get install -y -qq --no-install-recommends wine64 >/dev/null
fi

qemu=$(readlink -f /usr/bin/qemu-i386-static)
binfmt=/proc/sys/fs/binfmt_misc
[ -e $binfmt/register ] || $SUDO mount -t binfmt_misc binfmt_misc $binfmt
# The F flag makes the kernel open the emulator once, at registration: register again after an
# upgrade so that the new binary is the one that runs.
if [ -e $binfmt/qemu-i386 ] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo -1 | $SUDO tee $binfmt/qemu-i386 >/dev/null
fi
if [ ! -e $binfmt/qemu-i386 ]; then
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:$qemu:F" | $SUDO tee $binfmt/register >/dev/null
fi
/lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "setup: 32-bit programs still cannot run" >&2; exit 1; }
echo "setup: 32-bit programs run under $qemu"
