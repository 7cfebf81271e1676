#!/usr/bin/env bash
# Builds the sanitizer build and runs every test under CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" asan
cd "$root/build/asan"
ctest --output-on-failure -j"$(nproc)" "$@"
