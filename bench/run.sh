#!/usr/bin/env bash
# The QRX benchmark in one command:
#
#   bench/run.sh [--small] [--runs N] [--no-micro]
#
# Installs the tools it compares against when they are missing (Debian
# packages), builds the project (QRX_BUILD_DIR, default build/), builds the
# corpora under ${TMPDIR:-/tmp}/qrx-bench, runs everything in one go and
# writes bench/RESULTS.md and bench/results.png. Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(zip unzip p7zip-full lz4 zstd gzip tar gnuplot-nox musl-tools gcc cmake make g++ libbenchmark-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[bench] installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
scripts/setup.sh

build="${QRX_BUILD_DIR:-build}"
cmake -S . -B "$build" -DQRX_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target qrx qrxsfx qrx_micro_bench >/dev/null

exec python3 bench/bench.py --build-dir "$build" "$@"
