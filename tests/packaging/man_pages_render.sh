#!/usr/bin/env bash
# The man pages render without a warning: groff at its strictest, man-db
# at 80 columns, and mandoc's lint where mandoc is installed.
# Usage: man_pages_render.sh PAGE...
set -uo pipefail
failed=0
check() {  # a label, then the command; any output on standard error fails
  local label=$1
  shift
  local errors
  errors=$("$@" 2>&1 >/dev/null)
  local status=$?
  if ((status != 0)) || [[ -n $errors ]]; then
    echo "FAIL $label (exit $status):"
    echo "$errors"
    failed=1
  fi
}
# mandoc prints its lint on standard output.
mandoc_lint() { mandoc -T lint -W warning "$1" 1>&2; }
for page in "$@"; do
  check "groff -man -ww -z $page" groff -man -ww -z "$page"
  check "man --warnings -l $page" env MANWIDTH=80 MAN_KEEP_FORMATTING=1 man --warnings -l "$page"
  if command -v mandoc >/dev/null; then
    check "mandoc -T lint $page" mandoc_lint "$page"
  else
    echo "note: no mandoc here; its lint was not run on $page"
  fi
  # The page's text is there at all: its NAME line rendered.
  name=$(basename "$page" .1)
  if ! MANWIDTH=80 man -l "$page" 2>/dev/null | grep "^ *$name - " >/dev/null; then
    echo "FAIL $page: no NAME line '$name - ...' in its rendering"
    failed=1
  fi
done
exit $failed
