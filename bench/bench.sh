#!/usr/bin/env bash
# Times a few workloads on the optimised build: the best of three runs, in
# seconds, and the peak resident memory. With COUNT=1 each workload runs once
# under callgrind instead and shows the instructions it executed, a figure
# that a loaded machine does not blur. Usage: [COUNT=1] bench/bench.sh [KFP_BINARY]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kfp=$(realpath "${1:-$here/../build/release/kfp}")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp -r "$here/lib" "$root/lib"
mkdir "$root/work"
{ cat "$here/lib/%IMPORT"; echo "FROM /lib IMPORT len, ip, mm, fact;"; } >"$root/work/%IMPORT"

# Shows each workload's output once, so that a broken one is seen.
check() {
  (cd "$root/work" && printf '%s\n' "$2" | KFPROOT=$root "$kfp" | tail -n +4 | head -3)
}

run() {
  [ -n "${SHOW:-}" ] && check "$@"
  local name=$1 line=$2 best="" rss=0
  if [ -n "${COUNT:-}" ]; then
    local ir
    ir=$( { cd "$root/work" && printf '%s\n' "$line" |
      KFPROOT=$root valgrind --tool=callgrind --callgrind-out-file=/dev/null "$kfp" >/dev/null; } 2>&1 |
      sed -n 's/.*Collected : //p')
    printf '%-28s %14s instructions\n' "$name" "$ir"
    return
  fi
  for _ in 1 2 3; do
    local out
    out=$( { cd "$root/work" && printf '%s\n' "$line" |
      KFPROOT=$root /usr/bin/time -f '%e %M' "$kfp" >/dev/null; } 2>&1 | tail -1)
    local t=${out% *} m=${out#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    rss=$m
  done
  printf '%-28s %6ss %8s KB\n' "$name" "$best" "$rss"
}

run "insert + over iota 1e6" "show 1000000 : iota | INSERT + END"
run "each square, sum, 1e6" "show 1000000 : iota | EACH [id,id] | * END | sum"
run "filter even, 1e6" "show 1000000 : iota | FILTER [id,#2] | mod | [id,#0] | = END | length"
run "recursive length 3e5" "show 300000 : iota | len"
run "while count to 3e6" "show 0 : WHILE [id,#3000000] | < DO add1 END"
run "matrix product 80x80" "show 80 : iota | [id,id] | distl | EACH 1 END | [id,id] | mm | length"
run "factorial 170, 2000 times" "show 2000 : iota | EACH #170 | fact END | length"
