#!/usr/bin/env bash
# Times 1,000 child processes started, waited for and drained: proc.run against python3's
# subprocess.run, in one run. By hand:
#   bench/run_procs.sh [path/to/vemo]   (default: build/release/src/vemo)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
core="${CORE:-3}"
vemo="${1:-$root/build/release/src/vemo}"
need_peers "$python"

vm=$(median_time 0 pin "$vemo" run "$root/bench/procs/run.vemo")
py=$(median_time 0 pin "$python" "$root/bench/procs/run.py")
echo "load average $(load), core $core, median of $runs"
printf '%-10s %9s %9s %12s\n' program vemo python3 "python/vemo"
printf '%-10s %9s %9s %12s\n' "run true" "$vm" "$py" "$(ratio "$vm" "$py")"
