#!/usr/bin/env bash
# The text and time modules against Python's own: re.find_all and re.replace over 10 MB
# of text (Python's re), time.format and time.parse of a million timestamps (Python's
# datetime); then the pathological pattern (a+)+$ over 100, 200 and 400 KB of "a"s and
# a "b", which a backtracking engine never finishes and std.re matches in time that only
# doubles with the input; a million draws of random.int and random.float (Python's
# random), a million uuid.v4 (Python's uuid4) and uuid.v7 (the same layout in Python over
# os.urandom, which 3.11's uuid lacks); a million log.info lines to a file (Python's logging
# with a FileHandler and the module's text form). Run by hand:
#   bench/text/run_text.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5), seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
here="$root/bench/text"
core="${CORE:-3}"
vemo="${1:-$root/build/release/src/vemo}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
need_peers "$python"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$python" "$here/make_text.py" "$dir"

echo "load average $(load), core $core, median of $runs"
printf '%-12s %9s %9s %12s\n' program vemo python3 "python/vemo"
for name in re_find_all re_replace time_format time_parse random_int random_float uuid_v4 uuid_v7 log_lines; do
  want="$("$python" "$here/${name}_bench.py" "$dir")"
  py=$(median_time "$want" pin "$python" "$here/${name}_bench.py" "$dir")
  vm=$(median_time "$want" pin "$vemo" run "$here/${name}_bench.vemo" "$dir")
  printf '%-12s %9s %9s %12s\n' "$name" "$vm" "$py" "$(ratio "$vm" "$py")"
done
pin "$vemo" run "$here/pathological.vemo"
