#!/usr/bin/env bash
# The package that debian_package_test.sh made installs with dpkg -i, its
# qrx makes an archive from an empty folder, the archive runs without a
# terminal, and dpkg -r removes every file again. Only as root, and never
# over a qrx package that was installed before the test.
# Usage: debian_install_test.sh PACKAGE_DIR VERSION
set -euo pipefail
out=$1 version=$2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
((EUID == 0)) || skip "installing a package needs root"
command -v dpkg >/dev/null || skip "no dpkg here"
if dpkg-query -W -f='${Status}' qrx 2>/dev/null | grep "installed" >/dev/null; then
  skip "a qrx package is installed already; the test leaves it alone"
fi
shopt -s nullglob
debs=("$out"/qrx_"$version"_*.deb)
((${#debs[@]} == 1)) || fail "no package in $out"
work=$(mktemp -d)
cleanup() {
  dpkg -r qrx >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

dpkg -i "${debs[0]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[[ $(dpkg-query -W -f='${Version}' qrx) == "$version" ]] || fail "dpkg does not know qrx $version"
mkdir "$work/empty" "$work/unpacked"
cd "$work/empty"
printf 'from the package\n' >note.txt
/usr/bin/qrx create -o ../a.sfx note.txt >/dev/null || fail "the installed qrx: create"
cd "$work/unpacked"
status=0
printf '\r' | setsid -w ../a.sfx >../out.txt 2>../rows.txt || status=$?
((status == 0)) || { cat ../out.txt ../rows.txt; fail "the archive ended with $status"; }
grep -q "^All files OK !$" ../rows.txt || { cat ../rows.txt; fail "no summary"; }
cmp "$work/empty/note.txt" note.txt || fail "note.txt not extracted as it was"
MANWIDTH=80 man qrxsfx 2>/dev/null | grep "^ *qrxsfx - " >/dev/null || echo "note: man qrxsfx found no page (man-db's index?)"

dpkg -r qrx >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
for file in /usr/bin/qrx /usr/lib/qrx/qrxsfx /usr/share/man/man1/qrx.1.gz /usr/share/doc/qrx/changelog.gz; do
  [[ ! -e $file ]] || fail "$file is still there after dpkg -r"
done
echo "installed, made and ran an archive, removed"
