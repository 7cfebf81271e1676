#!/usr/bin/env bash
# fs.walk over a generated tree of 100,000 files (1,000 directories of 100 files, two
# levels deep) against CPython's os.walk building the same sorted (path, is_dir) list, and
# against os.walk alone, in one run.
# Run by hand on an otherwise idle machine:
#   bench/run_walk.sh [path/to/vemo]   (default: build/release, built on demand)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
if [ $# -eq 0 ]; then
  "$root/scripts/build.sh" release >/dev/null
fi
command -v python3 >/dev/null || { echo "run_walk: python3 is not installed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work/tree" <<'PY'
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
python3 "$work/walk.py" "$work/tree" >/dev/null
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
vemo_ms=$(time_ms "$vemo" "$work/walk.vemo")
python_ms=$(time_ms python3 "$work/walk.py" "$work/tree")
bare_ms=$(time_ms python3 "$work/bare.py" "$work/tree")
printf '%-26s %8s %10s %14s\n' work vemo_ms python_ms os.walk_only_ms
printf '%-26s %8s %10s %14s\n' "5 walks, 101,010 entries" "$vemo_ms" "$python_ms" "$bare_ms"
