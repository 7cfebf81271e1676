#!/usr/bin/env bash
# `vemo fmt` over generated programs of 100,000 and 200,000 lines (make_source.py): the
# time should stay under a second for the first and grow in proportion to the size. Then
# `vemo fmt --check` of one long statement at three sizes each doubling the last
# (make_shape.py): operator and call chains, and nesting under a raised
# VEMO_MAX_PARSE_DEPTH, whose time should grow as the formatted text does (twice for a
# chain, four times for nesting, where each level is indented one step further).
# Run by hand on an otherwise idle machine:
#   bench/fmt/run_fmt.sh [path/to/vemo]   (default: build/release, built on demand)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5), seconds:
# `fmt --check` (read, lex, parse, format, compare) and `fmt` (the same, then the write of
# the file, which every run starts from the unformatted text).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
if [ $# -eq 0 ]; then
  "$root/scripts/build.sh" release >/dev/null
fi
source "$root/bench/lib.sh"
core="${CORE:-3}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# median <command...>: the median wall time of RUNS runs, any exit status accepted (--check
# ends with 1 on an unformatted file).
median() {
  local times=() start end
  for _ in $(seq "$runs"); do
    cp "$work/source.vemo" "$work/run.vemo"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}

# formatted_once: formats a copy of the source, which a second run must leave alone.
formatted_once() {
  cp "$work/source.vemo" "$work/formatted.vemo"
  "$vemo" fmt "$work/formatted.vemo" >/dev/null
  "$vemo" fmt --check "$work/formatted.vemo" || { echo "a second pass would change the file" >&2; exit 1; }
}

echo "load average $(load)"
printf '| lines | bytes | fmt --check | fmt |\n|---|---|---|---|\n'
for lines in 100000 200000; do
  "$python" "$root/bench/fmt/make_source.py" "$lines" > "$work/source.vemo"
  formatted_once
  check=$(median pin "$vemo" fmt --check "$work/run.vemo")
  write=$(median pin "$vemo" fmt "$work/run.vemo")
  printf '| %s | %s | %s | %s |\n' "$lines" "$(stat -c %s "$work/source.vemo")" "$check" "$write"
done

export VEMO_MAX_PARSE_DEPTH=1000000
echo
printf '| shape | terms or levels | source bytes | formatted bytes | fmt --check |\n|---|---|---|---|---|\n'
shape_row() {
  "$python" "$root/bench/fmt/make_shape.py" "$1" "$2" > "$work/source.vemo"
  formatted_once
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$(stat -c %s "$work/source.vemo")" \
    "$(stat -c %s "$work/formatted.vemo")" "$(median pin "$vemo" fmt --check "$work/run.vemo")"
}
for shape in chain-plus chain-and chain-call; do
  for n in 25000 50000 100000; do shape_row "$shape" "$n"; done
done
for shape in nest-call nest-list nest-if nest-arrow nest-block; do
  for n in 400 800 1600; do shape_row "$shape" "$n"; done
done
for n in 200 400 800; do shape_row nest-pipe "$n"; done
