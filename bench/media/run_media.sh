#!/usr/bin/env bash
# The media modules against Python's own on the same inputs: zip of 10,000 small files
# (zipfile, deflate level 6), and zip of a tree 2,000 directories deep from a package
# granted the tree alone (each level opened from the one above); a PNG decode of a 3840 x 2160 photograph-like image, and that
# decode followed by a resize to 1920 x 1080 with the triangle filter (Pillow's BILINEAR,
# its equivalent); gzip of 100 MB of text at level 6 and gunzip of it back (Python's gzip
# over zlib); SHA-256 of 1 GB (hashlib). The codec programs read their file whole, then
# work on it in memory. Run by hand:
#   bench/media/run_media.sh [path/to/vemo]   (default: build/release/src/vemo, built on demand)
# Whole processes pinned to core CORE (default 3), median of RUNS runs (default 5), seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/bench/lib.sh"
here="$root/bench/media"
core="${CORE:-3}"
vemo="${1:-$root/build/release/src/vemo}"
[ $# -eq 0 ] && "$root/scripts/build.sh" release >/dev/null
need_peers "$python"
"$python" -c 'import PIL' 2>/dev/null || "$root/scripts/setup-deps.sh"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$python" "$here/make_zip_inputs.py" "$dir"
"$python" "$here/make_deep_inputs.py" "$dir"
# The project whose package zips the deep tree, granted to read it and write beside it.
mkdir "$dir/proj"
(cd "$dir/proj" && "$vemo" init bench >/dev/null && "$vemo" get "$dir/deeplib.zip" >/dev/null)
"$python" - "$dir" <<'PY'
import json, sys
d = sys.argv[1]
manifest = json.load(open(d + "/proj/vemo.json"))
manifest["dependencies"]["deeplib"] = {"path": "github.com/bench/deeplib", "version": "1.0.0",
                                       "grant": ["fs:read:" + d + "/deep", "fs:write:" + d]}
json.dump(manifest, open(d + "/proj/vemo.json", "w"))
PY
cp "$here/deep_zip_bench.vemo" "$dir/proj/"
"$python" "$here/make_image.py" "$dir"
"$python" "$here/make_codec_inputs.py" "$dir"
"$python" -c 'import gzip, sys; d = sys.argv[1]; open(d + "/text_100mb.gz", "wb").write(gzip.compress(open(d + "/text_100mb.bin", "rb").read(), 6))' "$dir"

echo "load average $(load), core $core, median of $runs"
printf '%-10s %9s %9s %12s\n' work vemo python3 "python/vemo"
for name in zip deep_zip png_decode resize gzip gunzip sha256; do
  want="$("$python" "$here/${name}_bench.py" "$dir")"
  script="$here/${name}_bench.vemo"
  [ "$name" = deep_zip ] && script="$dir/proj/deep_zip_bench.vemo"
  py=$(median_time "$want" pin "$python" "$here/${name}_bench.py" "$dir")
  vm=$(median_time "$want" pin "$vemo" run "$script" "$dir")
  printf '%-10s %9s %9s %12s\n' "$name" "$vm" "$py" "$(ratio "$vm" "$py")"
done
