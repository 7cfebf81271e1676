#!/usr/bin/env bash
# Times db.search top-10 over stores of 25,000 to 100,000 entries of 64 components
# (bench/data/db_search.vemo): per search, the median run with SEARCHES searches less the
# median run with none, divided by SEARCHES. Whole processes pinned to one core, median of
# RUNS runs (default 5). Run by hand:
#   bench/data/run_db_search.sh [path/to/vemo] [core]   (default: build/release/src/vemo, core 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
vemo="${1:-$root/build/release/src/vemo}"
core="${2:-3}"
searches="${SEARCHES:-200}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
script="$root/bench/data/db_search.vemo"

echo "load average $(load), core $core, median of $runs, $searches searches"
printf '%-9s %10s %10s %14s\n' entries fill "fill+search" "ms per search"
for n in 25000 50000 100000; do
  base=$(median_time "[$n, 0]" pin "$vemo" run "$script" "$n" 0)
  full=$(median_time "[$n, $((searches * 10))]" pin "$vemo" run "$script" "$n" "$searches")
  per=$(echo "($full - $base) * 1000 / $searches" | bc -l)
  printf '%-9s %10s %10s %14.3f\n' "$n" "$base" "$full" "$per"
done
