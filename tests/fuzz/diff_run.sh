#!/usr/bin/env bash
# diff_run.sh [seconds] [diff_fuzz options...]: builds the differential fuzzer in the
# sanitizer build (build/asan) and runs it for the given time (default 60), from a seed
# taken from the clock unless --seed is given. A divergence prints the seed, what differs
# and the program, and the exit status is non-zero; `diff_fuzz --replay SEED` shows it again.
set -euo pipefail
seconds="${1:-60}"
shift || true
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ ! -f "$root/build/asan/build.ninja" ]; then
  "$root/scripts/build.sh" asan
else
  cmake --build "$root/build/asan" --target diff_fuzz -- ${VEMO_NINJA_FLAGS:-}
fi
# Leaks are the script tests' concern; a generated program that leaves a ring of closures
# behind must not stop the search for divergences.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec "$root/build/asan/tests/fuzz/diff_fuzz" --seconds "$seconds" "$@"
