#!/usr/bin/env bash
# Start-up of a program that imports 100 small script modules, against a program that
# imports nothing. Run by hand on an otherwise idle machine:
#   bench/modules_startup.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Each figure is the best of RUNS whole-process runs (default 10), in milliseconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-10}"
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
best_ms() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=${EPOCHREALTIME/./}
    "$vemo" "$1" >/dev/null
    end=${EPOCHREALTIME/./}
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

[ "$("$vemo" "$dir/main.vemo")" = 10000 ] || { echo "modules_startup: wrong result" >&2; exit 1; }
printf 'no imports:  %s ms\n' "$(best_ms "$dir/empty.vemo")"
printf '100 imports: %s ms\n' "$(best_ms "$dir/main.vemo")"
