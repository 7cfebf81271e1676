#!/usr/bin/env bash
# Times the programs of bench/compiled, each beside its plain twin: `fib(27)` with a
# `@requires`, and `fib(27)` defined in an imported module (modules/lib), against plain
# `fib`; a loop in an awaited `async fn` against the same loop in a plain function; a
# `match` over variants in an imported module, written above its type (modules/shapes),
# against the same `match` in the program; and the start-up of a program importing a hundred small modules, which has no twin
# (written into a scratch folder by compiled/make_many_modules.py at each run). With the distribution's python3 for the same code (-B: every run compiles
# its modules, as vemo's does). Whole processes pinned to one core, median of RUNS runs
# (default 5). Run by hand:
#   bench/run_compiled.sh [path/to/vemo] [core]   (default: build/release/src/vemo, core 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh"
dir="$root/bench/compiled"
vemo="${1:-$root/build/release/src/vemo}"
core="${2:-3}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
need_peers "$python"
many="$(mktemp -d)"
trap 'rm -rf "$many"' EXIT
"$python" "$dir/make_many_modules.py" "$many"

echo "load average $(load), core $core, median of $runs"
printf '%-14s %9s %9s %9s %12s\n' program vemo python3 "vs plain" "python/vemo"
for pair in "fib fib_requires fib_module" "loop loop_async" "match match_module" "many_modules"; do
  set -- $pair
  plain=""
  for name in "$@"; do
    from="$dir"
    [ "$name" = many_modules ] && from="$many"
    want="$("$python" -B "$from/$name.py")"
    vm=$(median_time "$want" pin "$vemo" run "$from/$name.vemo")
    py=$(median_time "$want" pin "$python" -B "$from/$name.py")
    [ -z "$plain" ] && plain=$vm
    twin=$([ $# -gt 1 ] && ratio "$plain" "$vm" || echo "-")
    printf '%-14s %9s %9s %9s %12s\n' "$name" "$vm" "$py" "$twin" "$(ratio "$vm" "$py")"
  done
done
