#!/usr/bin/env bash
# Times each program of bench/peers under vemo, python3 and lua5.4 in one run and prints
# the ratios. Run by hand on an otherwise idle machine:
#   bench/run_peers.sh [path/to/vemo]   (default: build/bench/src/vemo, built on demand)
# Each timing is the best of RUNS runs (default 3) of the whole process.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
peers="$root/bench/peers"
runs="${RUNS:-3}"
vemo="${1:-$root/build/bench/src/vemo}"
if [ $# -eq 0 ]; then
  "$root/scripts/setup-deps.sh" --bench
  "$root/scripts/build.sh" bench >/dev/null
fi
for tool in python3 lua5.4; do
  command -v "$tool" >/dev/null || { echo "run_peers: $tool is not installed (scripts/setup-deps.sh --bench)" >&2; exit 2; }
done

# best_time <expected output> <command...>: prints the best wall time in seconds, or
# "-" when the output differs from the expected one.
best_time() {
  local want="$1"; shift
  local best="" out start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    out=$("$@" 2>&1) || { echo "-"; return; }
    end=$(date +%s.%N)
    [ "$out" = "$want" ] || { echo "-"; return; }
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

ratio() { [ "$1" = "-" ] || [ "$2" = "-" ] && echo "-" || printf '%.2f' "$(echo "$2 / $1" | bc -l)"; }

printf '%-8s %9s %9s %9s %12s %12s\n' program vemo python3 lua5.4 "python/vemo" "lua/vemo"
for program in "$peers"/*.vemo; do
  name="$(basename "$program" .vemo)"
  want="$(python3 "$peers/$name.py")"
  py=$(best_time "$want" python3 "$peers/$name.py")
  lua=$(best_time "$want" lua5.4 "$peers/$name.lua")
  vm=$(best_time "$want" "$vemo" run "$program")
  printf '%-8s %9s %9s %9s %12s %12s\n' "$name" "$vm" "$py" "$lua" "$(ratio "$vm" "$py")" "$(ratio "$vm" "$lua")"
  if [ "$vm" = "-" ]; then
    echo "         vemo can't run $name.vemo yet: $("$vemo" run "$program" 2>&1 | head -n 1)"
  fi
done
echo "(ratios above 1 mean vemo is faster; targets: python/vemo >= 2, lua/vemo >= 0.67)"
