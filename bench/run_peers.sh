#!/usr/bin/env bash
# Times each program of bench/peers under vemo, python3 and lua5.4 in one run and prints
# the ratios. Run by hand:
#   bench/run_peers.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
peers="$root/bench/peers"
core="${CORE:-3}"
vemo="${1:-$root/build/release/src/vemo}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
need_peers "$python" "$lua"

echo "load average $(load), core $core, median of $runs"
printf '%-8s %9s %9s %9s %12s %12s\n' program vemo python3 lua5.4 "python/vemo" "lua/vemo"
for program in "$peers"/*.vemo; do
  name="$(basename "$program" .vemo)"
  want="$("$python" "$peers/$name.py")"
  py=$(median_time "$want" pin "$python" "$peers/$name.py")
  lu=$(median_time "$want" pin "$lua" "$peers/$name.lua")
  vm=$(median_time "$want" pin "$vemo" run "$program")
  printf '%-8s %9s %9s %9s %12s %12s\n' "$name" "$vm" "$py" "$lu" "$(ratio "$vm" "$py")" "$(ratio "$vm" "$lu")"
  if [ "$vm" = "-" ]; then
    echo "         vemo can't run $name.vemo: $("$vemo" run "$program" 2>&1 | head -n 1)"
  fi
done
echo "(ratios above 1 mean vemo is faster; targets: python/vemo >= 2, lua/vemo >= 0.67)"
