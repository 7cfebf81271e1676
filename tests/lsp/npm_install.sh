#!/usr/bin/env bash
# npm_install.sh <dir>: puts the protocol's client library for node into <dir> (once; a
# later run finds it there). Fails loudly when node or npm is missing or the install fails.
set -euo pipefail
dir="$1"
command -v node >/dev/null || { echo "npm_install.sh: node is not installed" >&2; exit 1; }
command -v npm >/dev/null || { echo "npm_install.sh: npm is not installed" >&2; exit 1; }
if [ -f "$dir/node_modules/vscode-languageserver-protocol/package.json" ] &&
   [ -f "$dir/node_modules/vscode-jsonrpc/package.json" ]; then
  exit 0
fi
mkdir -p "$dir"
npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
  vscode-languageserver-protocol@3.17.5 vscode-jsonrpc@8.2.0
