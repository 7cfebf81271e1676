#!/usr/bin/env bash
# Builds (as needed) and runs vemo: ./vemo.sh examples/hello.vemo
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" release >&2
exec "$root/build/release/src/vemo" "$@"
