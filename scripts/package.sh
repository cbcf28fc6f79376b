#!/usr/bin/env bash
# Builds QRX and makes its Debian package, build/qrx_VERSION_ARCH.deb
# (cpack -G DEB; cmake/deb_built_using.cmake adds the Built-Using field that
# CPack has no variable for), then lists what the package holds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
(cd build && cpack -G DEB)
deb=$(ls build/qrx_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "Install it with: apt install ./$deb"
