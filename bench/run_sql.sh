#!/usr/bin/env bash
# Times std.sql against python3's sqlite3 in one run: 100,000 inserts with bound
# parameters in one transaction on an in-memory database, then the same followed by a
# query that reads all 100,000 rows back as maps. By hand:
#   bench/run_sql.sh [path/to/vemo]   (default: build/release/src/vemo)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
core="${CORE:-3}"
vemo="${1:-$root/build/release/src/vemo}"
need_peers "$python"

echo "load average $(load), core $core, median of $runs"
printf '%-30s %9s %9s %12s\n' program vemo python3 "python/vemo"
for name in sql_insert sql_query; do
  want=$(if [ "$name" = sql_insert ]; then echo 100000; else echo 299995; fi)
  vm=$(median_time "$want" pin "$vemo" run "$root/bench/data/$name.vemo")
  py=$(median_time "$want" pin "$python" "$root/bench/data/$name.py")
  printf '%-30s %9s %9s %12s\n' "$name" "$vm" "$py" "$(ratio "$vm" "$py")"
done
