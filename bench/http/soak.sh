#!/usr/bin/env bash
# A soak of http.serve: for DURATION seconds (default 600), wrk on 40 HTTP/1.1 connections,
# h2load on 10 HTTP/2 connections (prior knowledge) with 10 streams each, WebSocket echo
# clients and hostile ones (soak_peers.py: clients that drop mid-request, HEAD, 304 and
# 204 over one long HTTP/2 connection, silent streams abandoned, slowloris, bad Hosts),
# all at once against bench/http/soak.vemo. The same load runs first for WARMUP seconds
# (default 30), so that the allocator's pools and the runtime's threads are what a loaded
# server keeps; the server's threads, descriptors and resident memory at rest after that
# are the start, and after the soak they must be back. Resident memory also holds what the
# allocator keeps of freed memory, which creeps up under load without a leak: where gdb is
# at hand, the bytes the allocator has handed out and not had back (mallinfo2) are read
# too, and they must not grow by more than INUSE_KIB (default 1024). Fails when a client
# saw an error, when threads or descriptors did not come back to rest, or when the
# resident memory at rest grew by more than GROWTH_KIB (default 8192). By hand:
#   bench/http/soak.sh [path/to/vemo]   (default: build/release/src/vemo)
# A sanitizer build may be soaked too: it is asked to keep no freed memory aside, which
# would count as resident.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
duration="${DURATION:-600}"
warmup="${WARMUP:-30}"
growth="${GROWTH_KIB:-8192}"
inuse_growth="${INUSE_KIB:-1024}"
here="$root/bench/http"
source "$root/bench/lib.sh"
need_peers wrk h2load
port=$(free_port)
trap stop_server EXIT
# Short, so that slowloris and what clients leave open are cut off within the run.
export VEMO_HTTP_READ_TIMEOUT_MS=5000
export ASAN_OPTIONS="quarantine_size_mb=0:detect_leaks=0"
start_server "0-$(($(nproc) - 1))" "$port" "$vemo" run "$here/soak.vemo"
base="http://127.0.0.1:$port"
logs=$(mktemp -d)

# Threads, descriptors, resident KiB and the allocator's KiB in use (- without gdb).
at_rest() {
  local inuse=-
  if command -v gdb >/dev/null; then
    inuse=$(gdb -p "$server_pid" -batch -ex 'print (long)mallinfo2().uordblks' 2>/dev/null |
      awk '/^\$1 = / { print int($3 / 1024) }')
  fi
  printf '%s %s %s %s' "$(ls "/proc/$server_pid/task" | wc -l)" "$(ls "/proc/$server_pid/fd" | wc -l)" \
    "$(awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status")" "${inuse:--}"
}

# client <name> <command...>: runs a client, its output in $logs/<name>, its exit status
# in $logs/<name>.status once it has ended.
client() {
  local name="$1" rc=0
  shift
  "$@" >"$logs/$name" 2>&1 || rc=$?
  echo "$rc" >"$logs/$name.part" && mv "$logs/$name.part" "$logs/$name.status"
}

# load <seconds> <name>: every client at once; their reports in $logs/<name>.*, the peak
# resident KiB in $logs/<name>.peak; fails when a client failed.
load() {
  local seconds="$1" name="$2" status=0 peak=0 rss peer
  # Each client leaves its status in a file, read once all three are there: a saved pid
  # may be forgotten by the shell after the thousand processes the loop below starts, and
  # a bare wait would wait for the server too.
  rm -f "$logs/$name".*.status
  client "$name.wrk" wrk -t2 -c40 -d"${seconds}s" --latency "$base/" &
  client "$name.h2load" h2load -c10 -m10 -D"$seconds" "$base/" &
  client "$name.peers" "$python" "$here/soak_peers.py" "$port" "$seconds" &
  for _ in $(seq "$seconds"); do
    sleep 1
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status")
    [ "$rss" -gt "$peak" ] && peak=$rss
  done
  echo "$peak" >"$logs/$name.peak"
  for _ in $(seq 120); do
    [ "$(ls "$logs/$name".*.status 2>/dev/null | wc -l)" -lt 3 ] || break
    sleep 1
  done
  for peer in wrk h2load peers; do
    [ "$(cat "$logs/$name.$peer.status" 2>/dev/null)" = 0 ] || status=1
  done
  # The read timeout ends what the clients left open; give the server that and a little.
  sleep 8
  return "$status"
}

# report <name>: what the clients of a run saw; fails when one saw an error.
report() {
  local name="$1" status=0 wrk_errors h2_line h2_errors h2_non2xx
  wrk_errors=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $6 + $8 + $10 } /Non-2xx/ { print $NF }' \
    "$logs/$name.wrk" | awk '{ s += $1 } END { print s + 0 }')
  h2_line=$(grep '^requests:' "$logs/$name.h2load" || echo "requests: none")
  h2_errors=$(echo "$h2_line" | awk '{ gsub(",", ""); print $10 + $12 + $14 }')
  h2_non2xx=$(grep '^status codes:' "$logs/$name.h2load" | awk '{ gsub(",", ""); print $5 + $7 + $9 }')
  echo "wrk, 40 connections: $(awk '/requests in/ { print $1 }' "$logs/$name.wrk") requests, $wrk_errors errors"
  grep -E '^ +Latency +[0-9]|Requests/sec' "$logs/$name.wrk" | sed 's/^ */  /'
  echo "h2load, 10 connections x 10 streams: $h2_line; non-2xx: ${h2_non2xx:-?}"
  echo "hostile and WebSocket peers:"
  sed 's/^/  /' "$logs/$name.peers"
  [ "${wrk_errors:-1}" -eq 0 ] || status=1
  [ "${h2_errors:-1}" -eq 0 ] && [ "${h2_non2xx:-1}" -eq 0 ] || status=1
  return "$status"
}

# Every path once, then the warm-up.
for path in / /stream /status?s=304 /upload; do curl -s -o /dev/null "$base$path"; done
sleep 1
read -r threads_cold fds_cold rss_cold inuse_cold <<<"$(at_rest)"
echo "started: $threads_cold threads, $fds_cold descriptors, $rss_cold KiB resident, $inuse_cold KiB in use"
status=0
load "$warmup" warmup || status=1
read -r threads0 fds0 rss0 inuse0 <<<"$(at_rest)"
echo "at rest after a ${warmup} s warm-up: $threads0 threads, $fds0 descriptors, $rss0 KiB resident" \
  "(peak $(cat "$logs/warmup.peak") KiB), $inuse0 KiB in use"
report warmup >/dev/null || { report warmup; status=1; }

echo "soak of $duration s:"
load "$duration" soak || status=1
read -r threads1 fds1 rss1 inuse1 <<<"$(at_rest)"
report soak || status=1
echo "at rest after the soak: $threads1 threads, $fds1 descriptors, $rss1 KiB resident" \
  "(peak $(cat "$logs/soak.peak") KiB; $((rss1 - rss0)) KiB since the warm-up), $inuse1 KiB in use"

[ "$threads1" -le "$threads0" ] && [ "$fds1" -le "$fds0" ] || status=1
[ $((rss1 - rss0)) -le "$growth" ] || status=1
if [ "$inuse0" != - ] && [ "$inuse1" != - ]; then
  [ $((inuse1 - inuse0)) -le "$inuse_growth" ] || status=1
fi
rm -rf "$logs"
[ "$status" -eq 0 ] && echo "soak: ok" || echo "soak: FAILED"
exit "$status"
