#!/usr/bin/env bash
# Grades correct programs over and over on a loaded machine, to show that a
# verdict does not depend on timing: RUNS gradings of each program, JOBS at
# a time (every core unless JOBS is set), while as many busy loops keep the
# machine loaded.
#
# Usage: bench/soak.sh HASHPROBE RUNS [--suite] [LANGUAGE...]
#
# Each grading runs the refused-size case alone (a folder holding "0"), or
# with --suite the whole built-in suite. LANGUAGE is c, c++, rust, python,
# java or javascript, the correct programs of tests/submissions and
# tests/learners, or
# c-range or rust-range, programs that write the range line for a size of 0
# and then refuse it on standard error with status 1 (all of those whose
# compiler or runtime is installed, by default). Prints, for each, how many
# gradings passed.
set -euo pipefail
if (($# < 2)); then
  sed -n '2,16s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
hashprobe=$(realpath "$1")
runs=$2
shift 2
suite=0
if [[ ${1-} == --suite ]]; then
  suite=1
  shift
fi
languages=("$@")
if ((${#languages[@]} == 0)); then
  languages=(c c++ rust python java javascript c-range rust-range)
fi
here=$(cd "$(dirname "$0")/.." && pwd)
submissions=$here/tests/submissions
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cases=()
if ((suite == 0)); then
  mkdir "$work/cases"
  printf '0\n' >"$work/cases/refused-size.in"
  cases=(--cases "$work/cases")
fi

cat >"$work/refuses.c" <<'EOF'
#include <stdio.h>
int main(void) {
  int m = 0;
  printf("Hash Table - Quadratdic (Practice - solved)\n");
  printf("Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, "
         "32, etc.): ");
  fflush(stdout);
  if (scanf("%d", &m) != 1) return 1;
  printf("Your hash function will create values from zero to %d\n", m - 1);
  fflush(stdout);
  if (m <= 0) {
    fprintf(stderr, "the size must be positive\n");
    return 1;
  }
  return 0;
}
EOF
cat >"$work/refuses.rs" <<'EOF'
use std::io::{self, Read, Write};
fn main() {
    let mut out = io::stdout();
    print!("Hash Table - Quadratdic (Practice - solved)\n");
    print!("Enter an INTEGER SIZE for your hash table (ex: M=10, then 8, 16, 32, etc.): ");
    out.flush().unwrap();
    let mut input = String::new();
    io::stdin().read_to_string(&mut input).unwrap();
    let m: i32 = match input.split_whitespace().next().and_then(|w| w.parse().ok()) {
        Some(m) => m,
        None => std::process::exit(1),
    };
    print!("Your hash function will create values from zero to {}\n", m - 1);
    out.flush().unwrap();
    if m <= 0 {
        eprintln!("the size must be positive");
        std::process::exit(1);
    }
}
EOF

declare -A command
for language in "${languages[@]}"; do
  case $language in
    c)
      cc -O2 -o "$work/c" "$submissions/c/hashtable.c" &&
        command[c]="$work/c"
      ;;
    c++)
      c++ -O2 -std=c++17 -o "$work/cpp" "$here/tests/learners/correct.cpp" &&
        command[c++]="$work/cpp"
      ;;
    rust)
      command -v rustc >/dev/null &&
        rustc -O -o "$work/rust" "$submissions/rust/main.rs" 2>/dev/null &&
        command[rust]="$work/rust"
      ;;
    python)
      [[ -x /usr/bin/python3 ]] &&
        command[python]="/usr/bin/python3 $submissions/python/main.py"
      ;;
    java)
      command -v javac >/dev/null && mkdir -p "$work/java" &&
        javac -d "$work/java" "$submissions/java/Main.java" &&
        command[java]="java -cp $work/java Main"
      ;;
    javascript)
      command -v node >/dev/null &&
        command[javascript]="node $submissions/javascript/main.js"
      ;;
    c-range)
      cc -O2 -o "$work/c-range" "$work/refuses.c" &&
        command[c-range]="$work/c-range"
      ;;
    rust-range)
      command -v rustc >/dev/null &&
        rustc -O -o "$work/rust-range" "$work/refuses.rs" 2>/dev/null &&
        command[rust-range]="$work/rust-range"
      ;;
  esac
  [[ -n ${command[$language]-} ]] || echo "$language: not installed, left out"
done

# The load: a busy loop beside each grading.
jobs=${JOBS:-$(nproc)}
for ((i = 0; i < jobs; i++)); do
  (while :; do :; done) &
done

for language in "${languages[@]}"; do
  [[ -n ${command[$language]-} ]] || continue
  read -ra program <<<"${command[$language]}"
  export hashprobe
  seq "$runs" | xargs -P "$jobs" -I{} sh -c \
    '"$hashprobe" --grade "$@" >/dev/null 2>&1 && echo pass || echo fail' \
    sh "${cases[@]}" "${program[@]}" >"$work/verdicts"
  echo "$language: $(grep -c '^pass$' "$work/verdicts" || true) of $runs" \
    "gradings passed"
done
