#!/usr/bin/env bash
# npm_install.sh <dir> <package@version>...: puts node packages a test talks to into <dir>
# (once; a later run finds them there). Fails loudly when node or npm is missing or the
# install fails: a test that needs them must not pass without them.
set -euo pipefail
dir="$1"
shift
[ $# -gt 0 ] || { echo "npm_install.sh: no packages named" >&2; exit 2; }
command -v node >/dev/null || { echo "npm_install.sh: node is not installed" >&2; exit 1; }
command -v npm >/dev/null || { echo "npm_install.sh: npm is not installed" >&2; exit 1; }
missing=0
for spec in "$@"; do
  name="${spec%@*}"  # a scoped name keeps its leading @
  [ -n "$name" ] || name="$spec"
  [ -f "$dir/node_modules/$name/package.json" ] || missing=1
done
[ "$missing" = 1 ] || exit 0
mkdir -p "$dir"
npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error "$@"
