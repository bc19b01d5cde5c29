#!/usr/bin/env bash
# The pages of --explain=html are valid HTML: tidy finds no error and no
# warning on the worked example, the probe limit at size 3, and a large
# table; nor on the page of --grade --format=html for PROGRAM, when given.
# Without tidy the test is skipped (status 77).
# Usage: page_tidy.sh HASHPROBE [PROGRAM]
set -uo pipefail
hashprobe=$1
program=${2:-}
if ! command -v tidy >/dev/null; then
  echo "SKIPPED: tidy is not installed"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
validate() {
  local name=$1
  # tidy exits 1 on warnings and 2 on errors; -e writes only what it found.
  if ! tidy -q -e "$scratch/$name.html" >"$scratch/$name.log" 2>&1 ||
    [ -s "$scratch/$name.log" ]; then
    echo "tidy on the page of $name:"
    cat "$scratch/$name.log"
    status=1
  else
    echo "$name: no errors, no warnings"
  fi
}
check() {
  local name=$1 input=$2
  printf '%b' "$input" | "$hashprobe" --explain=html >"$scratch/$name.html" 2>/dev/null
  validate "$name"
}
check worked-example '10\ncat\nact\ncat\n'
check probe-limit '3 a c c\n'
check large-table '100000 cat act cat tac a b c d\n'
check odd-bytes '10 caf\xc3\xa9 \xff<a> &b\n'
if [ -n "$program" ]; then
  "$hashprobe" --grade --format=html "$program" >"$scratch/grade.html"
  validate grade
fi
exit "$status"
