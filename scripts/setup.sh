#!/usr/bin/env bash
# Installs what building and testing QRX needs, when it is missing, and any
# further Debian packages named as arguments (the benchmark's competitors).
# Debian packages only; run as root (or with sudo available).
set -euo pipefail

# tzdata: the zone files the local-time tests read under /usr/share/zoneinfo.
# g++-mingw-w64-x86-64: the cross compiler of the Windows stub.
# wine, wine64, tmux: the Windows stub's end-to-end tests run it under wine
# in a tmux pane.
packages=(cmake make g++ gcc pkg-config file musl-tools musl-dev libvterm-dev libgtest-dev libgmock-dev
          googletest libbenchmark-dev tzdata g++-mingw-w64-x86-64 wine wine64 tmux dpkg-dev groff-base man-db
          mandoc dosbox "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
