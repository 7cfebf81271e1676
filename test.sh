#!/usr/bin/env bash
# Builds the sanitizer build and runs every test under CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" asan
cd "$root/build/asan"
# Tests start python3 as scripts do, by name. A version manager's shim first on PATH
# adds a second to every start under load; the distribution's python3 is the one
# setup-deps gives the packages the tests need.
export PATH="/usr/bin:/bin:$PATH"
ctest --output-on-failure -j"$(nproc)" "$@"
