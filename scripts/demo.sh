#!/usr/bin/env bash
# The main job: builds everything, makes a self-extracting archive from the
# files in samples/, and runs it in a fresh folder (press a key to start it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target qrx qrxsfx  # only what the demo runs

demo=$(mktemp -d "${TMPDIR:-/tmp}/qrx-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
build/bin/qrx create -o "$demo/samples.sfx" samples/*
build/bin/qrx list "$demo/samples.sfx"
mkdir "$demo/unpacked"
cd "$demo/unpacked"
echo "Running $demo/samples.sfx in $demo/unpacked"
status=0
../samples.sfx || status=$?
echo "The self-extractor ended with exit code $status; its files:"
ls -l
exit "$status"
