#!/usr/bin/env bash
# tokens() against js-tiktoken under node on the same 10 MB mixed text (prose in many
# scripts, source code, awkward white space and symbols, random code points), by hand:
#
#   bench/tokens.sh [js-tiktoken package dir] [megabytes]
#
# Without a package dir, js-tiktoken is installed with npm into a scratch folder outside
# the repository. Builds the optimised benchmark tree (scripts/build.sh bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pkg="${1:-}"
megabytes="${2:-10}"
if [ -z "$pkg" ]; then
  scratch="${TMPDIR:-/tmp}/vemo-js-tiktoken"
  if [ ! -d "$scratch/node_modules/js-tiktoken" ]; then
    mkdir -p "$scratch"
    npm install --prefix "$scratch" --no-save --silent js-tiktoken >/dev/null
  fi
  pkg="$scratch/node_modules/js-tiktoken"
fi
"$root/scripts/setup-deps.sh" --bench
"$root/scripts/build.sh" bench >/dev/null

text="$(mktemp)"
trap 'rm -f "$text"' EXIT
node --input-type=module -e "
  import { makeMixedText } from '$root/scripts/tokens/corpus.mjs';
  import { writeFileSync } from 'node:fs';
  writeFileSync('$text', makeMixedText(7, $megabytes * 1000000));
"
"$root/build/bench/bench/tokens_bench" "$text"
node "$root/bench/peers/tokens.mjs" "$pkg" "$text"
