#!/usr/bin/env bash
# The peak memory of bench/rings/kept_closures.vemo over 1,000, 10,000 and 100,000 calls of
# a tree-walker function that keeps a closure made in a loop: flat when each call's ring
# of scopes is freed as the call ends.
#   bench/run_rings.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Whole processes pinned to core CORE (default 3); the peak resident set in KiB (GNU
# time's %M) and the wall time in seconds, median of RUNS runs (default 5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
source "$root/bench/lib.sh"
core="${CORE:-3}"
program="$root/bench/rings/kept_closures.vemo"

echo "load average $(load)"
printf '%-8s %12s %9s\n' calls "peak KiB" seconds
for calls in 1000 10000 100000; do
  want=$((calls * 20))
  peaks=()
  for _ in $(seq "$runs"); do
    peaks+=("$(pin /usr/bin/time -f %M "$vemo" run "$program" "$calls" 2>&1 >/dev/null)")
  done
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | awk '{ p[NR] = $1 } END { print p[int((NR + 1) / 2)] }')
  printf '%-8s %12s %9s\n' "$calls" "$peak" "$(median_time "$want" pin "$vemo" run "$program" "$calls")"
done
