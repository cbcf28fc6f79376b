#!/bin/sh
# The wine prefix all wine tests of one test run share, as a CTest fixture:
#   wine_prefix.sh setup DIR    makes a fresh prefix in DIR and checks that
#                               a Windows program runs in it
#   wine_prefix.sh cleanup DIR  ends its wineserver and removes DIR
# Setup fails loudly when wine cannot run here: the Windows tests then fail
# rather than pass unseen.
set -u
what=$1 dir=$2
export WINEPREFIX="$dir" WINEDEBUG=-all
case $what in
setup)
  for tool in wine wineboot wineserver tmux timeout; do
    if ! command -v "$tool" >/dev/null; then
      echo "WINE TESTS CANNOT RUN: $tool is not installed (scripts/setup.sh installs it)" >&2
      exit 1
    fi
  done
  # A server left by an earlier run ends before its prefix goes.
  [ -d "$dir" ] && timeout -k 5 60 wineserver -k 2>/dev/null
  rm -rf "$dir"
  mkdir -p "$dir" || exit 1
  if ! timeout -k 10 300 wineboot -i >"$dir.log" 2>&1; then
    echo "WINE TESTS CANNOT RUN: wineboot -i failed for $dir:" >&2
    cat "$dir.log" >&2
    exit 1
  fi
  # The registry is written out when the server ends.
  timeout -k 5 60 wineserver -w
  # A server for the whole test run, with wine's own services started once
  # in it (a fresh server starts them for its first program, seconds of
  # work); it ends at cleanup, or half an hour after its last program.
  wineserver -p1800 </dev/null >/dev/null 2>&1
  # A program of Windows' own must run and say so on its standard output
  # (a file: the services it starts keep what they inherit open).
  timeout -k 10 120 wine cmd /c echo wine-runs </dev/null >"$dir.check" 2>>"$dir.log"
  if [ "$(tr -d '\r' <"$dir.check")" != "wine-runs" ]; then
    echo "WINE TESTS CANNOT RUN: cmd /c echo under wine gave '$(cat "$dir.check")':" >&2
    cat "$dir.log" >&2
    exit 1
  fi
  echo "wine prefix ready: $dir"
  ;;
cleanup)
  timeout -k 5 60 wineserver -k 2>/dev/null
  timeout -k 5 60 wineserver -w 2>/dev/null
  rm -rf "$dir" "$dir.log" "$dir.check"
  ;;
*)
  echo "usage: $0 setup|cleanup DIR" >&2
  exit 2
  ;;
esac
