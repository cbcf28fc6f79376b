#!/usr/bin/env bash
# The bash completion completes what qrx takes: the commands, each
# command's options as 'qrx help COMMAND' lists them, the values of
# --level, --overwrite and --stub, and files where a file goes.
# Usage: completion_test.sh QRX COMPLETION_SCRIPT
set -uo pipefail
qrx=$1
# shellcheck source=/dev/null
source "$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch -- notes.txt -n.txt && mkdir folder

failed=0
# What completing the last word of the line offers, sorted, on one line.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _qrx 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # the offer, then the line
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$*' offers '$got', not '$want'"
    failed=1
  fi
}

expect "create" qrx cr
expect "extract" qrx ex
expect "best fast normal" qrx create --level ""
expect "normal" qrx create --level n
expect "always ask never" qrx extract --overwrite ""
expect "-n.txt dos folder linux notes.txt windows" qrx create --stub ""
expect "windows" qrx create --stub wi
expect "dos" qrx create --stub d
expect "folder" qrx extract -C ""
expect "-n.txt folder notes.txt" qrx create -o out.sfx ""
expect "-- --help --offset" qrx list --
expect "-n.txt" qrx create -- -n  # after --, a file and no option
expect "create extract list test" qrx help ""

# Every option the help of each command lists is offered there.
for command in create list test extract; do
  options=$("$qrx" help "$command" | sed -n 's/^  \(-[-A-Za-z]*\).*/\1/p')
  offered=" $(complete_line qrx "$command" -) "
  for option in $options; do
    [[ $offered == *" $option "* ]] || { echo "FAIL: 'qrx $command -' does not offer $option"; failed=1; }
  done
done
exit $failed
