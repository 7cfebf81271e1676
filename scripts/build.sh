#!/usr/bin/env bash
# build.sh <kind>: configures (once) and builds one build tree under build/<kind>.
#   release: optimised, for running scripts and benchmarks
#   asan:    AddressSanitizer + UndefinedBehaviorSanitizer, with tests
#   tsan:    ThreadSanitizer, with tests, for code that runs on several threads
set -euo pipefail
kind="${1:-release}"
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="$root/build/$kind"

case "$kind" in
  release) opts=(-DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=OFF) ;;
  asan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DVEMO_SANITIZE=ON -DVEMO_BUILD_TESTS=ON) ;;
  tsan)    opts=(-DCMAKE_BUILD_TYPE=Debug -DVEMO_TSAN=ON -DVEMO_BUILD_TESTS=ON) ;;
  bench)   opts=(-DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_BENCH=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}" >/dev/null
fi
cmake --build "$dir" -- -j"$(nproc)" ${VEMO_NINJA_FLAGS:-}
