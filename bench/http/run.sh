#!/usr/bin/env bash
# http.serve under load: wrk against a hello-world and a JSON handler, beside Node's
# built-in http server on the same machine, and the hello-world answer behind a std.web
# router; h2load against the hello-world over HTTP/2 beside Node's http2 server; then
# 10,000 idle keep-alive connections and the resident memory over a long run. By hand, on
# a release build:
#   bench/http/run.sh [path/to/vemo]   (default: build/release/src/vemo)
# Servers on cores SERVER_CORES (default 0-3), wrk on WRK_CORES (default 4-5); DURATION
# seconds per run (default 10), CONNS connections (default 100), LONG seconds for the
# memory run (default 60, 0 skips it).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
server_cores="${SERVER_CORES:-0-3}"
wrk_cores="${WRK_CORES:-4-5}"
duration="${DURATION:-10}"
conns="${CONNS:-100}"
long="${LONG:-60}"
here="$root/bench/http"
source "$root/bench/lib.sh"
need_peers wrk h2load
port=$(free_port)
trap stop_server EXIT

# wrk's requests per second, errors (non-2xx and socket errors) and p99 latency.
measure() {
  taskset -c "$wrk_cores" wrk -t2 -c"$conns" -d"${duration}s" --latency "http://127.0.0.1:$port/item" |
    awk '/Requests\/sec/ { rps = $2 }
         /Non-2xx/ { errors += $NF }
         /Socket errors/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
         $1 == "99%" { p99 = $2 }
         END { printf "%10.0f %8s %8d", rps, p99, errors }'
}

echo "load average $(cut -d' ' -f1 /proc/loadavg), $conns connections, ${duration}s per run"
printf '%-8s %-6s %10s %8s %8s\n' handler server req/s p99 errors
for handler in hello json; do
  start_server "$server_cores" "$port" "$vemo" run "$here/$handler.vemo"
  printf '%-8s %-6s %s\n' "$handler" vemo "$(measure)"
  stop_server
  start_server "$server_cores" "$port" node "$here/$handler.js"
  printf '%-8s %-6s %s\n' "$handler" node "$(measure)"
  stop_server
done
start_server "$server_cores" "$port" "$vemo" run "$here/router.vemo"
printf '%-8s %-6s %s\n' router vemo "$(measure)"
stop_server

# h2load's requests per second, errors (failed, errored, timed out and non-2xx) and p99
# latency from its per-request log: ten streams at a time on each connection.
measure_h2() {
  local log
  log=$(mktemp)
  taskset -c "$wrk_cores" h2load -t2 -c"$conns" -m10 -D"$duration" --log-file="$log" "http://127.0.0.1:$port/item" |
    awk '/finished in/ { gsub(",", ""); rps = $4 }
         /^requests:/ { errors += $10 + $12 + $14 }
         /^status codes:/ { errors += $7 + $9 }
         END { printf "%10.0f ", rps; printf "%d", errors > "/dev/stderr" }' 2>"$log.errors"
  sort -n -k3,3 "$log" | awk '{ t[NR] = $3 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%6.2fms", t[i] / 1000 }'
  printf ' %8d' "$(cat "$log.errors")"
  rm -f "$log" "$log.errors"
}

start_server "$server_cores" "$port" "$vemo" run "$here/hello.vemo"
printf '%-8s %-6s %s\n' "hello h2" vemo "$(measure_h2)"
stop_server
start_server "$server_cores" "$port" node "$here/hello_h2.js"
printf '%-8s %-6s %s\n' "hello h2" node "$(measure_h2)"
stop_server

start_server "$server_cores" "$port" "$vemo" run "$here/hello.vemo"
ulimit -n 20000 2>/dev/null || true
/usr/bin/python3 "$here/idle.py" "$port" 10000 "$server_pid"
stop_server

if [ "$long" -gt 0 ]; then
  start_server "$server_cores" "$port" "$vemo" run "$here/json.vemo"
  rss() { awk '/VmRSS/ { print int($2 / 1024) }' "/proc/$server_pid/status"; }
  taskset -c "$wrk_cores" wrk -t2 -c"$conns" -d5s "http://127.0.0.1:$port/" >/dev/null
  before=$(rss)
  taskset -c "$wrk_cores" wrk -t2 -c"$conns" -d"${long}s" "http://127.0.0.1:$port/" >/dev/null
  echo "resident memory over ${long}s at $conns connections: ${before} MiB after warm-up, $(rss) MiB at the end"
fi
