#!/usr/bin/env bash
# Times 1,000 child processes started, waited for and drained: proc.run against python3's
# subprocess.run, in one run. By hand, on an otherwise idle machine:
#   bench/run_procs.sh [path/to/vemo]   (default: build/release/src/vemo)
# Each timing is the best of RUNS runs (default 3) of the whole process.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-3}"
vemo="${1:-$root/build/release/src/vemo}"
command -v python3 >/dev/null || { echo "run_procs: python3 is not installed" >&2; exit 2; }

best_time() {
  local best="" out start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    out=$("$@" 2>&1) || { echo "-"; return; }
    end=$(date +%s.%N)
    [ "$out" = "0" ] || { echo "-"; return; }
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  printf '%.3f' "$best"
}

vm=$(best_time "$vemo" run "$root/bench/procs/run.vemo")
py=$(best_time python3 "$root/bench/procs/run.py")
printf '%-10s %9s %9s %12s\n' program vemo python3 "python/vemo"
printf '%-10s %9s %9s %12s\n' "run true" "$vm" "$py" \
  "$([ "$vm" = "-" ] || [ "$py" = "-" ] && echo "-" || printf '%.2f' "$(echo "$py / $vm" | bc -l)")"
