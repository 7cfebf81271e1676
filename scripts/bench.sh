#!/usr/bin/env bash
# Builds the optimised benchmark tree and runs the benchmarks (by hand, never in CI).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup-deps.sh" --bench
"$root/scripts/build.sh" bench
"$root/build/bench/bench/value_bench" "$@"
