#!/usr/bin/env bash
# Installing 20 packages from a local package host (git http-backend and tag zips, the
# tests' own tests/tools/package_server.py on 127.0.0.1), against `git clone --depth 1`
# of the same 20 repositories in the same run.
#   bench/packages/install_20.sh [path/to/vemo]   (default: the release build)
# Prints the median of 5 runs, in seconds, of:
#   get     20 `vemo get` processes, one package each, into an empty project
#   install one `vemo install` rebuilding vendor/ of those 20 from vemo.lock
#   clone   20 `git clone --depth 1` processes of the same repositories
set -euo pipefail
core="${CORE:-3}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
peer="$root/tests/tools/package_server.py"
work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

for i in $(seq -w 1 20); do
  module="github.com/bench/pkg$i"
  files="{\"vemo.json\": \"{\\\"module\\\": \\\"$module\\\", \\\"version\\\": \\\"1.0.$i\\\", \\\"entrypoint\\\": \\\"main.vemo\\\"}\","
  files="$files \"main.vemo\": \"export fn n() { return $i }\\\\n\", \"README.md\": \"package $i\\\\n\"}"
  /usr/bin/python3 "$peer" repo "$work/srv/$module.git" "[{\"tag\": \"v1.0.$i\", \"files\": $files}]"
done
/usr/bin/python3 "$peer" serve "$work/srv" > "$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
base="http://127.0.0.1:$(head -1 "$work/port")"
# Tags are listed by the local host; archives come from the code host's endpoint, which
# the same host answers as the proxy of HTTPS requests, under a certificate of its own.
export VEMO_GIT_BASE="$base" https_proxy="$base" HTTPS_PROXY="$base" no_proxy= NO_PROXY=
export SSL_CERT_FILE="$work/srv/tls/archives.pem"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

get_times=() install_times=() clone_times=()
for run in 1 2 3 4 5; do
  project="$work/project$run"
  mkdir -p "$project"
  t0=$(now)
  for i in $(seq -w 1 20); do (cd "$project" && taskset -c "$core" "$vemo" get "github.com/bench/pkg$i" >/dev/null); done
  t1=$(now)
  rm -rf "$project/vendor"
  t2=$(now)
  (cd "$project" && taskset -c "$core" "$vemo" install >/dev/null)
  t3=$(now)
  clones="$work/clones$run"
  mkdir -p "$clones"
  t4=$(now)
  for i in $(seq -w 1 20); do taskset -c "$core" git clone -q --depth 1 "$base/github.com/bench/pkg$i.git" "$clones/pkg$i"; done
  t5=$(now)
  get_times+=("$(echo "$t1 - $t0" | bc)")
  install_times+=("$(echo "$t3 - $t2" | bc)")
  clone_times+=("$(echo "$t5 - $t4" | bc)")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'get (20 processes)      %s\n' "$(printf '%s\n' "${get_times[@]}" | median)"
printf 'install (one process)   %s\n' "$(printf '%s\n' "${install_times[@]}" | median)"
printf 'git clone --depth 1 x20 %s\n' "$(printf '%s\n' "${clone_times[@]}" | median)"
