#!/usr/bin/env bash
# Start-up of a program that imports 100 small script modules, against a program that
# imports nothing. Run by hand:
#   bench/modules_startup.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Each figure is the median of RUNS whole-process runs (default 11) pinned to core CORE
# (default 3), in milliseconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-11}"
core="${CORE:-3}"
vemo="${1:-$root/build/release/src/vemo}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
# Each module: a few definitions, two of them exported, like a small helper file.
for i in $(seq 0 99); do
  cat >"$dir/m$i.vemo" <<EOF
let base = $i
fn scale(x) = x * base
export fn value() = scale(2) + 1
export let name = "m$i"
EOF
done
{
  for i in $(seq 0 99); do echo "import \"./m$i\""; done
  echo "let mut total = 0"
  for i in $(seq 0 99); do echo "total = total + m$i.value()"; done
  echo "print(total)"
} >"$dir/main.vemo"
echo 'print(10000)' >"$dir/empty.vemo"

# The clock is read by the shell itself, so no process start is counted but vemo's.
median_ms() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=${EPOCHREALTIME/./}
    taskset -c "$core" "$vemo" "$1" >/dev/null
    end=${EPOCHREALTIME/./}
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1000 }'
}

[ "$("$vemo" "$dir/main.vemo")" = 10000 ] || { echo "modules_startup: wrong result" >&2; exit 1; }
echo "load average $(cut -d' ' -f1 /proc/loadavg), core $core, median of $runs"
printf 'no imports:  %s ms\n' "$(median_ms "$dir/empty.vemo")"
printf '100 imports: %s ms\n' "$(median_ms "$dir/main.vemo")"
