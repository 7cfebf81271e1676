#!/usr/bin/env bash
# startup-order.sh [vemo]: writes cmake/startup_order.ld, a linker script that places
# the code sections of the functions `vemo run` of a hello world executes side by side at
# the front of the optimised build's code, and the variables it reads or writes side by
# side at the front of their kinds of data. Run it on an optimised build (default
# build/release/src/vemo) after a change that moves start-up much; a function or variable
# missing from the list still works, it only costs start-up a page fault of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vemo="$(realpath "${1:-$root/build/release/src/vemo}")"
profile="$(mktemp)"
trap 'rm -f "$profile" "$profile.part" "$profile.symbols" "$profile.data" "$profile.sections"' EXIT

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

# The variables: lackey lists every load and store; each address is matched to the
# variable holding it, whose section (-fdata-sections) is named after it. A first write
# to a page of writable data is a fault that copies or clears the page, the dearest kind.
for args in "run $root/examples/hello.vemo" "--version"; do
  # shellcheck disable=SC2086
  valgrind --tool=lackey --trace-mem=yes --log-file="$profile.part" "$vemo" $args >/dev/null 2>&1
  grep -E '^ [LSM] ' "$profile.part" >>"$profile.data" || true
  rm -f "$profile.part"
done
# An executable built with an earlier list holds the variables it names in sections of
# their own (.data.startup_order, ...): those count as their kind too.
readelf -SW "$vemo" | awk '$2 ~ /^\.(data\.rel\.ro|data|bss)(\.startup_order)?$/ {
  sub(/\.startup_order$/, "", $2); print "sec " $2 " " $4 " " $6 }' >"$profile.sections"
nm -S --defined-only "$vemo" | awk 'NF == 4 && $3 ~ /^[bBdDrRuvV]$/ { print "var " $1 " " $2 " " $4 }' >>"$profile.sections"
python3 - "$profile.sections" "$profile.data" >>"$out" <<'PY'
import bisect, sys
kinds, variables = {}, []
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "sec":
        kinds.setdefault(f[1], []).append((int(f[2], 16), int(f[2], 16) + int(f[3], 16)))
    else:
        variables.append((int(f[1], 16), max(int(f[2], 16), 1), f[3]))
variables.sort()
starts = [v[0] for v in variables]
touched = {kind: set() for kind in kinds}
for line in open(sys.argv[2]):
    address = int(line.split()[1].split(",")[0], 16)
    for kind, ranges in kinds.items():
        if any(low <= address < high for low, high in ranges):
            i = bisect.bisect_right(starts, address) - 1
            if i >= 0 and address < variables[i][0] + variables[i][1]:
                touched[kind].add(variables[i][2])
            break
# Sorted, as the functions are; names that are not section names (versioned symbols of
# copy relocations) are left where they are.
for kind in (".data.rel.ro", ".data", ".bss"):
    names = sorted(n for n in touched.get(kind, ()) if all(c.isalnum() or c in "_.$" for c in n))
    if not names:
        continue
    print("SECTIONS {")
    print("  %s.startup_order : {" % kind)
    for n in names:
        print("    *(%s.%s)" % (kind, n))
        # Position-independent objects keep what refers to local symbols apart.
        if kind == ".data.rel.ro":
            print("    *(.data.rel.ro.local.%s)" % n)
    print("  }")
    print("} INSERT BEFORE %s;" % kind)
PY
echo "cmake/startup_order.ld: $(grep -c '^    \*' "$out") sections"
