#!/usr/bin/env bash
# split, join, replace, upper and find on generated texts of 10 and 20 MB, under Vemo's
# builtins (bench/strings_bench.cpp) and CPython (bench/peers/strings.py) in one run.
# Run by hand on an otherwise idle machine:
#   bench/run_strings.sh [path/to/strings_bench]   (default: build/bench, built on demand)
# TEXT=mixed uses words with accented and Greek letters instead of ASCII ones.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$root/build/bench/bench/strings_bench}"
if [ $# -eq 0 ]; then
  "$root/scripts/setup-deps.sh" --bench
  "$root/scripts/build.sh" bench >/dev/null
fi
source "$root/bench/lib.sh"
need_peers "$python"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Comma-separated words of 1 to 12 letters, a space now and then, the needle at the end.
generate() {
  "$python" - "$1" "$2" "${TEXT:-ascii}" <<'PY'
import random, sys
size, path, kind = int(sys.argv[1]), sys.argv[2], sys.argv[3]
letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
if kind == "mixed":
    letters += "éàüßΣσλΩ"
rng = random.Random(42)
parts, total = [], 0
while total < size:
    word = "".join(rng.choice(letters) for _ in range(rng.randint(1, 12)))
    if rng.random() < 0.1:
        word += " "
    parts.append(word)
    total += len(word.encode()) + 1
with open(path, "w", encoding="utf-8") as f:
    f.write(",".join(parts) + ",needle in the haystack")
PY
}

printf '%-8s %6s %10s %10s %8s\n' work MB vemo_ms python_ms py/vemo
for mb in 10 20; do
  generate $((mb << 20)) "$work/text.txt"
  vemo_out="$("$bench" "$work/text.txt")"
  py_out="$("$python" "$root/bench/peers/strings.py" "$work/text.txt")"
  while read -r name ms; do
    py=$(echo "$py_out" | awk -v n="$name" '$1 == n { print $2 }')
    printf '%-8s %6s %10s %10s %8.2f\n' "$name" "$mb" "$ms" "$py" "$(echo "$py / $ms" | bc -l)"
  done <<< "$vemo_out"
done
echo "(py/vemo above 1 means Vemo is faster; doubling the size should double each time)"
