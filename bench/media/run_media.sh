#!/usr/bin/env bash
# The media modules against Python's own on the same inputs: zip of 10,000 small files
# (zipfile, deflate level 6); a PNG decode of a 3840 x 2160 photograph-like image, and that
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
"$python" "$here/make_image.py" "$dir"
"$python" "$here/make_codec_inputs.py" "$dir"
"$python" -c 'import gzip, sys; d = sys.argv[1]; open(d + "/text_100mb.gz", "wb").write(gzip.compress(open(d + "/text_100mb.bin", "rb").read(), 6))' "$dir"

echo "load average $(load), core $core, median of $runs"
printf '%-10s %9s %9s %12s\n' work vemo python3 "python/vemo"
for name in zip png_decode resize gzip gunzip sha256; do
  want="$("$python" "$here/${name}_bench.py" "$dir")"
  py=$(median_time "$want" pin "$python" "$here/${name}_bench.py" "$dir")
  vm=$(median_time "$want" pin "$vemo" run "$here/${name}_bench.vemo" "$dir")
  printf '%-10s %9s %9s %12s\n' "$name" "$vm" "$py" "$(ratio "$vm" "$py")"
done
