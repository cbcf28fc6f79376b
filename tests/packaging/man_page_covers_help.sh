#!/usr/bin/env bash
# qrx(1) tells every command that 'qrx help' lists and every option that
# 'qrx help COMMAND' lists, so the page cannot fall behind the program.
# Usage: man_page_covers_help.sh QRX PAGE
set -uo pipefail
qrx=$1 page=$2
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
failed=0
commands=$("$qrx" help | sed -n 's/^  \([a-z][a-z]*\)  .*/\1/p')
[[ -n $commands ]] || { echo "FAIL: no commands read from 'qrx help'"; exit 1; }
for command in $commands; do
  grep -q "qrx $command" <<<"$text" || { echo "FAIL: qrx(1) does not tell the command '$command'"; failed=1; }
  # Option lines of the help: two blanks, then -x or --word.
  options=$("$qrx" help "$command" | sed -n 's/^  \(-[-A-Za-z]*\).*/\1/p')
  [[ -n $options ]] || { echo "FAIL: no options read from 'qrx help $command'"; failed=1; }
  for option in $options; do
    grep -qe "$option" <<<"$text" || { echo "FAIL: qrx(1) does not tell '$option' of '$command'"; failed=1; }
  done
done
for word in --version -V "qrx help"; do
  grep -qe "$word" <<<"$text" || { echo "FAIL: qrx(1) does not tell '$word'"; failed=1; }
done
exit $failed
