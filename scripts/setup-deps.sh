#!/usr/bin/env bash
# Installs the Debian packages Vemo builds against. Idempotent: apt-get runs only when
# something is missing, and `apt-get update` only then.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  libgtest-dev libgmock-dev
  libicu-dev
  libssl-dev
  zlib1g-dev
  # std.hash's password hashes (linked statically in release builds)
  libargon2-dev
  libre2-dev
  # std.toml (used header-only) and std.yaml
  libtomlplusplus-dev libyaml-dev
  # std.sql (linked statically in release builds, loaded on first use otherwise)
  libsqlite3-dev
  # std.image (linked statically in release builds)
  libpng-dev libjpeg62-turbo-dev
  # http.serve: Asio and Beast's HTTP/1.1 parser, headers only
  libboost1.81-dev
  # http.serve's HTTP/2 (linked statically in release builds)
  libnghttp2-dev
  # HTTP for the AI provider clients (loaded at run time)
  libcurl4-openssl-dev
  # std.dns's stub resolver (linked statically in release builds)
  libc-ares-dev
  # The Python bridge's worker, and the tests that read archives with Python's zipfile
  python3
  # The YAML reader's tests read each document with Python's reader too
  python3-yaml
  # The image module's tests read and write images with Pillow
  python3-pil
  # The zone database std.time's tests read times through, in Python's zoneinfo
  tzdata
  # The REPL's terminal tests
  tmux
  # The language server's client tests: node (the protocol's client library is installed
  # into the build tree with npm by a test) and Neovim's built-in client
  nodejs neovim
  # The TLS peer (s_server) and the certificates of std.net's tests
  openssl
  # A client of the HTTP server's and the router's tests
  curl
)
# Some node builds carry npm themselves, and Debian's npm package would conflict with them.
command -v npm >/dev/null 2>&1 || packages+=(npm)
for extra in "$@"; do
  case "$extra" in
    --bench) packages+=(libbenchmark-dev python3 lua5.4 wrk nghttp2-client) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "setup-deps.sh: unknown option $extra" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
