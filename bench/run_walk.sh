#!/usr/bin/env bash
# fs.walk over a generated tree of 100,000 files (1,000 directories of 100 files, two
# levels deep) against CPython's os.walk building the same sorted (path, is_dir) list, and
# against os.walk alone, in one run.
# Run by hand on an otherwise idle machine:
#   bench/run_walk.sh [path/to/vemo]   (default: build/release, built on demand)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5), seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
if [ $# -eq 0 ]; then
  "$root/scripts/build.sh" release >/dev/null
fi
source "$root/bench/lib.sh"
need_peers "$python"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$python" - "$work/tree" <<'PY'
import os, sys
top = sys.argv[1]
for a in range(10):
    for b in range(100):
        d = os.path.join(top, "d%02d" % a, "e%03d" % b)
        os.makedirs(d)
        for f in range(100):
            open(os.path.join(d, "f%03d.txt" % f), "w").close()
PY

cat > "$work/walk.vemo" <<VEMO
import std.fs
let mut n = 0
for i in 0..5 { n = len(fs.walk("$work/tree")) }
print(n)
VEMO
cat > "$work/walk.py" <<'PY'
import os, sys
tree = sys.argv[1]
for i in range(5):
    out = []
    for top, dirs, files in os.walk(tree):
        dirs.sort()
        for name in sorted(dirs + files):
            out.append((os.path.join(top, name), name in dirs))
print(len(out))
PY
# os.walk alone: the listing without paths, order or types per entry.
cat > "$work/bare.py" <<'PY'
import os, sys
for i in range(5):
    n = 0
    for top, dirs, files in os.walk(sys.argv[1]):
        n += len(dirs) + len(files)
print(n)
PY

# Both read the tree once before the timed runs, so the page cache serves both alike.
"$python" "$work/walk.py" "$work/tree" >/dev/null
core="${CORE:-3}"
vemo_s=$(median_time 101010 pin "$vemo" "$work/walk.vemo")
python_s=$(median_time 101010 pin "$python" "$work/walk.py" "$work/tree")
bare_s=$(median_time 101010 pin "$python" "$work/bare.py" "$work/tree")
echo "load average $(load), core $core, median of $runs"
printf '%-26s %8s %9s %13s %12s\n' work vemo python3 os.walk_only python/vemo
printf '%-26s %8s %9s %13s %12s\n' "5 walks, 101,010 entries" "$vemo_s" "$python_s" "$bare_s" \
  "$(ratio "$vemo_s" "$python_s")"
