#!/usr/bin/env bash
# The QRX benchmark in one command:
#
#   bench/run.sh [--small] [--runs N] [--no-micro] [--no-dos]
#
# Installs the tools it compares against when they are missing (Debian
# packages), builds the project (QRX_BUILD_DIR, default build/), builds the
# corpora under ${TMPDIR:-/tmp}/qrx-bench, runs everything in one go and
# writes bench/RESULTS.md and bench/results.png. Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh zip unzip p7zip-full lz4 zstd pigz gzip tar gnuplot-nox python3

build="${QRX_BUILD_DIR:-build}"
cmake -S . -B "$build" -DQRX_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target qrx qrxsfx qrx_micro_bench \
  qrxsfx_dos qrx_dos_put_keys qrx_dos_save_screen >/dev/null

exec python3 bench/bench.py --build-dir "$build" "$@"
