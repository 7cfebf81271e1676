#!/usr/bin/env bash
# The data modules against Python's own on the same files: json decode and encode of a
# 50 MB document, csv read and write of a million rows, toml and yaml reads of 5 MB
# files (Python's tomllib, and yaml with its C loader), and sql: 100,000 inserts with bound
# parameters in one transaction on an in-memory database (Python's sqlite3), then the same
# followed by a query that reads all 100,000 rows back as maps. Run by hand:
#   bench/data/run_data.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5),
# seconds; then the peak memory of the json run in MB.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
here="$root/bench/data"
core="${CORE:-3}"
vemo="${1:-$root/build/release/src/vemo}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
need_peers "$python"
"$python" -c 'import yaml; yaml.CSafeLoader' 2>/dev/null || "$root/scripts/setup-deps.sh"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$python" "$here/make_inputs.py" "$dir"

echo "load average $(load), core $core, median of $runs"
printf '%-10s %9s %9s %12s\n' module vemo python3 "python/vemo"
for name in json csv toml yaml sql_insert sql_query; do
  want="$("$python" "$here/${name}_bench.py" "$dir")"
  py=$(median_time "$want" pin "$python" "$here/${name}_bench.py" "$dir")
  vm=$(median_time "$want" pin "$vemo" run "$here/${name}_bench.vemo" "$dir")
  printf '%-10s %9s %9s %12s\n' "$name" "$vm" "$py" "$(ratio "$vm" "$py")"
done
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
echo "json peak memory (MB): vemo $(( $(peak "$vemo" run "$here/json_bench.vemo" "$dir") / 1024 )), python3 $(( $(peak "$python" "$here/json_bench.py" "$dir") / 1024 ))"
