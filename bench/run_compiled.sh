#!/usr/bin/env bash
# Times the programs of bench/compiled, each beside its plain twin: `fib(27)` with a
# `@requires`, and `fib(27)` defined in an imported module (modules/lib), against plain
# `fib`; a loop in an awaited `async fn` against the same loop in a plain function; and
# the start-up of a program importing a hundred small modules (modules/many), which has
# no twin. With the distribution's python3 for the same code (-B: every run compiles
# its modules, as vemo's does). Whole
# processes pinned to one core, median of RUNS runs (default 5). Run by hand:
#   bench/run_compiled.sh [path/to/vemo] [core]   (default: build/release/src/vemo, core 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/bench/compiled"
runs="${RUNS:-5}"
vemo="${1:-$root/build/release/src/vemo}"
core="${2:-3}"
python=/usr/bin/python3
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null

# median_time <expected output> <command...>: the median wall time in seconds, or "-"
# when the output differs from the expected one.
median_time() {
  local want="$1"; shift
  local times=() out start end
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    out=$(taskset -c "$core" "$@" 2>&1) || { echo "-"; return; }
    end=$(date +%s.%N)
    [ "$out" = "$want" ] || { echo "-"; return; }
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}
ratio() { [ "$1" = "-" ] || [ "$2" = "-" ] && echo "-" || printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

echo "load average $(cut -d' ' -f1 /proc/loadavg), core $core, median of $runs"
printf '%-14s %9s %9s %9s\n' program vemo python3 "vs plain"
for pair in "fib fib_requires fib_module" "loop loop_async" "many_modules"; do
  set -- $pair
  plain=""
  for name in "$@"; do
    want="$("$python" -B "$dir/$name.py")"
    vm=$(median_time "$want" "$vemo" run "$dir/$name.vemo")
    py=$(median_time "$want" "$python" -B "$dir/$name.py")
    [ -z "$plain" ] && plain=$vm
    twin=$([ $# -gt 1 ] && ratio "$vm" "$plain" || echo "-")
    printf '%-14s %9s %9s %9s\n' "$name" "$vm" "$py" "$twin"
  done
done
