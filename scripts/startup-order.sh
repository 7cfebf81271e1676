#!/usr/bin/env bash
# startup-order.sh [vemo]: writes cmake/startup_order.ld, a linker script that places
# the code sections of the functions `vemo run` of a hello world executes side by side at
# the front of the optimised build's code. Run it on an optimised build (default
# build/release/src/vemo) after a change that moves start-up much; a function missing from
# the list still works, it only costs start-up a page fault of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vemo="$(realpath "${1:-$root/build/release/src/vemo}")"
profile="$(mktemp)"
trap 'rm -f "$profile" "$profile.part" "$profile.symbols"' EXIT

# Callgrind records every function that runs, however short; names stay mangled, as the
# sections are named. --version too: the commands share their start before the command word.
for args in "run $root/examples/hello.vemo" "--version"; do
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --compress-strings=no --dump-instr=no \
    --callgrind-out-file="$profile.part" "$vemo" $args >/dev/null 2>&1
  cat "$profile.part" >>"$profile"
  rm -f "$profile.part"
done

# A function's section: .text.<name>, main and static initialisers in .text.startup, the
# cold part of a function (<name>.cold) in .text.unlikely.<name>. A complete constructor or
# destructor (C1, D1) is an alias in the section of the base one (C2, D2).
out="$root/cmake/startup_order.ld"
# The profile names a function's object only where it changes: the names are matched
# against the executable's own code symbols instead.
nm --defined-only "$vemo" | awk '$2 ~ /^[tTwW]$/ { print "sym " $3 }' >"$profile.symbols"
# Sorted, so that a new list differs from the last one only where the functions do.
{
  echo "/* Written by scripts/startup-order.sh: the functions a start runs, gathered. */"
  echo "SECTIONS {"
  echo "  .text.startup_order : {"
  awk '
  /^sym / { code[$2] = 1; next }
  /^fn=/ {
    name = substr($0, 4)
    sub(/'"'"'[0-9]+$/, "", name)  # callgrind marks a recursive cycle with a quote and a depth
    # Not entries of callgrind such as "(below main)", nor names that are not symbols.
    if (!(name in code) || name !~ /^[A-Za-z0-9_.$]+$/ || seen[name]++) next
    if (name ~ /\.cold$/) { sub(/\.cold$/, "", name); print "    *(.text.unlikely." name ")" }
    else if (name == "main" || name ~ /^_GLOBAL__sub_I_/) print "    *(.text.startup." name ")"
    else print "    *(.text." name ")"
    base = name
    if (sub(/C1E/, "C2E", base) || sub(/D1E/, "D2E", base)) if (!seen[base]++) print "    *(.text." base ")"
  }' "$profile.symbols" "$profile" | LC_ALL=C sort
  echo "  }"
  echo "} INSERT BEFORE .text;"
} >"$out"
echo "cmake/startup_order.ld: $(grep -c '^    \*' "$out") sections"
