#!/usr/bin/env bash
# `vemo lsp` re-checking a 10,000-line file after each of 100 edits (lsp_edits.py over a
# program of make_program.py): every change should come back with its diagnostics in
# under 50 ms. Run by hand on the optimised build:
#   bench/lsp/run_lsp.sh [path/to/vemo]   (default: build/release, built on demand)
# The driver and the server it starts are pinned to the cores CORES (default 3,4).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
if [ $# -eq 0 ]; then
  "$root/scripts/build.sh" release >/dev/null
fi
source "$root/bench/lib.sh"
cores="${CORES:-3,4}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$python" "$root/bench/lsp/make_program.py" 10000 > "$work/source.vemo"
echo "load average $(load)"
taskset -c "$cores" "$python" "$root/bench/lsp/lsp_edits.py" "$vemo" "$work/source.vemo" 100
