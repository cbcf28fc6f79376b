#!/usr/bin/env bash
# cpack -G DEB makes one package, qrx_VERSION_ARCH.deb: its control fields
# (name, version from the one version source, maintainer, dependencies
# found by dpkg-shlibdeps, Built-Using musl for the static stub) and the
# files of the install rules under /usr, the changelog among them.
# Leaves the package in OUT_DIR for the install test.
# Usage: debian_package_test.sh BUILD_DIR SOURCE_DIR OUT_DIR VERSION BUILT_USING
set -euo pipefail
build=$1 source=$2 out=$3 version=$4 built_using=$5
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$out"
mkdir -p "$out"
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out") >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; fail "cpack -G DEB"; }
rm -rf "$out/_CPack_Packages"
shopt -s nullglob
debs=("$out"/qrx_*.deb)
((${#debs[@]} == 1)) || fail "not one package in $out: ${debs[*]:-none}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "qrx_${version}_${arch}.deb" ]] || fail "package named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == qrx ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), not $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) == "QRX developers" ]] || fail "Maintainer: $(field Maintainer)"
# qrx carries its C++ runtime (but in the sanitizers' build): then the C
# library is all it loads, and libstdc++6 is named only when it is loaded.
[[ $(field Depends) == *libc6* ]] || fail "Depends: '$(field Depends)' lacks what qrx is linked with"
if [[ -n $built_using ]]; then
  [[ $(field Built-Using) == "$built_using" ]] || fail "Built-Using: '$(field Built-Using)', not '$built_using'"
  [[ $built_using == "musl (= "*")" ]] || fail "Built-Using names '$built_using', not musl"
else
  echo "note: musl's Debian package was unknown at configure time; no Built-Using to check"
fi

echo "dpkg-deb -c $(basename "$deb"):"
dpkg-deb -c "$deb" | tee "$out/contents.txt"
listed() { grep -qE "^[-a-z]{10} root/root +[0-9]+ [-0-9]+ [:0-9]+ \./usr/$1\$" "$out/contents.txt"; }
for file in bin/qrx lib/qrx/qrxsfx lib/qrx/qrxsfx-win.exe lib/qrx/qrxsfx-dos.exe share/man/man1/qrx.1.gz \
            share/man/man1/qrxsfx.1.gz share/bash-completion/completions/qrx share/doc/qrx/LICENSE \
            share/doc/qrx/README.md share/doc/qrx/changelog.gz; do
  listed "$file" || fail "./usr/$file is not in the package, owned by root"
done
grep -qE '^-rwxr-xr-x .* \./usr/bin/qrx$' "$out/contents.txt" || fail "/usr/bin/qrx is not mode 0755"
# Nothing but /usr, and nothing from the build tree.
if grep -vE ' \./$| \./usr(/|$)' "$out/contents.txt"; then fail "files outside /usr"; fi

tree=$out/tree
dpkg-deb -x "$deb" "$tree"
zcat "$tree/usr/share/doc/qrx/changelog.gz" | cmp - "$source/CHANGELOG.md" || fail "changelog.gz is not CHANGELOG.md"
cmp "$tree/usr/lib/qrx/qrxsfx" "$build/bin/qrxsfx" || fail "the packaged Linux stub differs from the build's"
if readelf -S "$tree/usr/bin/qrx" | grep -E '\.symtab|\.debug_' >/dev/null; then fail "the packaged qrx is not stripped"; fi
if readelf -d "$tree/usr/bin/qrx" | grep -q 'NEEDED.*libstdc++'; then
  [[ $(field Depends) == *libstdc++6* ]] || fail "Depends: '$(field Depends)' lacks libstdc++6, which qrx loads"
fi
rm -rf "$tree"
