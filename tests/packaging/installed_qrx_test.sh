#!/usr/bin/env bash
# cmake --install into a fresh prefix leaves the tree the install rules
# promise, with a stripped qrx; that qrx, run from an empty folder with no
# build tree beside it, makes an archive of each stub it carries, and the
# Linux archive runs without a terminal (its key from standard input).
# Usage: installed_qrx_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
for file in bin/qrx lib/qrx/qrxsfx lib/qrx/qrxsfx-win.exe lib/qrx/qrxsfx-dos.exe share/man/man1/qrx.1.gz \
            share/man/man1/qrxsfx.1.gz share/bash-completion/completions/qrx share/doc/qrx/LICENSE \
            share/doc/qrx/README.md share/doc/qrx/changelog.gz; do
  [[ -f $prefix/$file ]] || fail "no $file in the installed tree"
done
[[ -x $prefix/bin/qrx && -x $prefix/lib/qrx/qrxsfx ]] || fail "qrx or the Linux stub is not executable"
# Stripped: no symbol table, no debugging sections.
if readelf -S "$prefix/bin/qrx" | grep -E '\.symtab|\.debug_' >/dev/null; then fail "the installed qrx is not stripped"; fi
# The stubs exactly as sealed (a stub stripped again would lose its seal).
cmp "$prefix/lib/qrx/qrxsfx" "$build/bin/qrxsfx" || fail "the installed Linux stub differs from the build's"
cmp "$prefix/lib/qrx/qrxsfx-win.exe" "$build/bin/qrxsfx-win.exe" || fail "the installed Windows stub differs"
cmp "$prefix/lib/qrx/qrxsfx-dos.exe" "$build/bin/qrxsfx-dos.exe" || fail "the installed DOS stub differs"
zcat "$prefix/share/doc/qrx/changelog.gz" | cmp - "$source/CHANGELOG.md" || fail "changelog.gz is not CHANGELOG.md"
MANWIDTH=80 man -l "$prefix/share/man/man1/qrx.1.gz" 2>/dev/null | grep "^ *qrx - " >/dev/null ||
  fail "the installed qrx(1) does not render"

# qrx alone: its copy in a folder of its own, run from an empty folder.
mkdir "$work/alone" "$work/files" "$work/unpacked" "$work/empty"
cp "$prefix/bin/qrx" "$work/alone/qrx"
rm -rf "$prefix/lib"  # nothing of the install beside it either
qrx=$work/alone/qrx
cd "$work/empty"
"$qrx" --version | grep "^  linux " >/dev/null || fail "qrx --version names no Linux stub"
printf 'made by the installed qrx\n' >"$work/files/hello.txt"
"$qrx" create -o "$work/a.sfx" "$work/files/hello.txt" >/dev/null || fail "create with the Linux stub"
"$qrx" create --stub windows -o "$work/a.exe" "$work/files/hello.txt" >/dev/null || fail "create with the Windows stub"
"$qrx" create --stub dos -o "$work/A.EXE" "$work/files/hello.txt" >/dev/null || fail "create with the DOS stub"
[[ -z $(ls -A "$work/empty") ]] || fail "qrx left something in the current folder"
cmp -n "$(stat -c %s "$build/bin/qrxsfx")" "$work/a.sfx" "$build/bin/qrxsfx" || fail "a.sfx does not start with the Linux stub"
cmp -n "$(stat -c %s "$build/bin/qrxsfx-win.exe")" "$work/a.exe" "$build/bin/qrxsfx-win.exe" ||
  fail "a.exe does not start with the Windows stub"
cmp -n "$(stat -c %s "$build/bin/qrxsfx-dos.exe")" "$work/A.EXE" "$build/bin/qrxsfx-dos.exe" ||
  fail "A.EXE does not start with the DOS stub"
"$qrx" test "$work/A.EXE" | grep "^stub: DOS, " >/dev/null || fail "qrx test does not name the DOS stub of A.EXE"
"$qrx" test "$work/a.exe" >/dev/null || fail "qrx test of the Windows archive"

# The archive runs with no terminal: its rows on standard error.
cd "$work/unpacked"
status=0
printf '\r' | setsid -w "$work/a.sfx" >"$work/out.txt" 2>"$work/rows.txt" || status=$?
((status == 0)) || { cat "$work/out.txt" "$work/rows.txt"; fail "the archive ended with $status"; }
grep -q "^hello.txt  *Done !$" "$work/rows.txt" || { cat "$work/rows.txt"; fail "no 'Done !' row for hello.txt"; }
grep -q "^All files OK !$" "$work/rows.txt" || { cat "$work/rows.txt"; fail "no summary"; }
cmp "$work/files/hello.txt" hello.txt || fail "hello.txt not extracted as it was"
[[ $(ls -A) == hello.txt ]] || fail "the archive left more than hello.txt: $(ls -A)"
echo "installed tree, stripped qrx, archives made and run from an empty folder"
