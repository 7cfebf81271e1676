#!/usr/bin/env bash
# Times the task and channel programs of bench/tasks against their python3 twins (threads
# and queue.Queue) in one run, `pmap` against `map` on the same CPU-bound work, on all
# the cores (at most 8) and on four pinned with taskset, many small `pmap` calls against
# the same `map` calls, and a global list and text grown while a background job waits,
# each with the load average.
#   bench/run_tasks.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Each timing is the median of RUNS runs (default 5) of the whole process.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/bench/tasks"
source "$root/bench/lib.sh"
vemo="${1:-$root/build/release/src/vemo}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
need_peers "$python"

echo "load average $(load)"
printf '%-8s %9s %9s %12s\n' program vemo python3 "python/vemo"
for name in spawn channel; do
  want="$("$python" "$dir/$name.py")"
  py=$(median_time "$want" "$python" "$dir/$name.py")
  vm=$(median_time "$want" "$vemo" run "$dir/$name.vemo")
  printf '%-8s %9s %9s %12s\n' "$name" "$vm" "$py" "$(ratio "$vm" "$py")"
done

# pmap against map on N cores: all of them (at most 8), then 4 pinned with taskset.
pmap_figure() {
  local cores="$1"; shift
  local want serial parallel
  want="$("$vemo" run "$dir/cpu_map.vemo")"
  serial=$(median_time "$want" "$@" "$vemo" run "$dir/cpu_map.vemo")
  parallel=$(median_time "$want" "$@" env VEMO_MAX_PARALLEL="$cores" "$vemo" run "$dir/cpu_pmap.vemo")
  echo "map ${serial}s, pmap ${parallel}s on $cores cores: speed-up $(ratio "$parallel" "$serial")" \
    "(target >= $(echo "0.7 * $cores" | bc -l | xargs printf '%.1f'), load average $(load))"
}
cores=$(nproc)
[ "$cores" -gt 8 ] && cores=8
pmap_figure "$cores"
if [ "$(nproc)" -ge 4 ] && command -v taskset >/dev/null; then pmap_figure 4 taskset -c 0-3; fi

# What a call of pmap costs beyond its work: 1,000 calls over 4 small items.
want="$("$vemo" run "$dir/small_map.vemo")"
serial=$(median_time "$want" "$vemo" run "$dir/small_map.vemo")
parallel=$(median_time "$want" "$vemo" run "$dir/small_pmap.vemo")
echo "1,000 calls over 4 items: map ${serial}s, pmap ${parallel}s (load average $(load))"

# A global list and a global text grown by reassignment while a background job waits
# beside the program.
for name in grow_list grow_text; do
  want="$("$vemo" run "$dir/$name.vemo")"
  echo "$name: $(median_time "$want" "$vemo" run "$dir/$name.vemo")s (load average $(load))"
done
