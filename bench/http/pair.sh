#!/usr/bin/env bash
# Paired runs of one handler on a loaded machine: each round runs every given vemo and
# then Node's built-in http server, each alone on one core with wrk alone on another, and
# prints each run's requests per second, p99, errors and the server's requests per
# processor-second (user + system time), which moves less with the load than the rate.
# Medians at the end. By hand, on a release build:
#   bench/http/pair.sh [vemo ...]   (default: build/release/src/vemo)
# HANDLER hello or json (default hello), ROUNDS (default 5), DURATION seconds a run
# (default 5), CONNS (default 100), SERVER_CORE (default 4), WRK_CORE (default 5).
# H2=1 loads the hello-world over HTTP/2 by prior knowledge with h2load (ten streams at a
# time on each connection) instead of wrk, beside Node's http2 server.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
here="$root/bench/http"
[ $# -gt 0 ] || set -- "$root/build/release/src/vemo"
handler="${HANDLER:-hello}"
rounds="${ROUNDS:-5}"
duration="${DURATION:-5}"
conns="${CONNS:-100}"
server_core="${SERVER_CORE:-4}"
wrk_core="${WRK_CORE:-5}"
h2="${H2:-0}"
if [ "$h2" = 1 ]; then handler=hello; fi
ticks=$(getconf CLK_TCK)

source "$root/bench/lib.sh"
need_peers wrk
if [ "$h2" = 1 ]; then need_peers h2load; fi
port=$(free_port)
trap stop_server EXIT

# The server's user + system time so far, in clock ticks (fields 14 and 15).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }

# One HTTP/2 run, as `measure` gives it: the p99 from h2load's per-request log.
measure_h2() {
  local before after out log
  log=$(mktemp)
  before=$(cpu_ticks)
  out=$(taskset -c "$wrk_core" h2load -t1 -c"$conns" -m10 -D"$duration" --log-file="$log" "http://127.0.0.1:$port/item")
  after=$(cpu_ticks)
  local p99
  p99=$(sort -n -k3,3 "$log" | awk '{ t[NR] = $3 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2fms", t[i] / 1000 }')
  rm -f "$log"
  awk -v cpu="$((after - before))" -v hz="$ticks" -v p99="$p99" '
    /finished in/ { gsub(",", ""); rps = $4 }
    /^requests:/ { total = $8; errors += $10 + $12 + $14 }
    /^status codes:/ { errors += $7 + $9 }
    END { printf "%10.0f %8s %6d %10.0f\n", rps, p99, errors, (cpu > 0 ? total / (cpu / hz) : 0) }' <<<"$out"
}

# One run: req/s, p99, errors, requests per processor-second of the server.
measure() {
  [ "$h2" = 1 ] && { measure_h2; return; }
  local before after out
  before=$(cpu_ticks)
  out=$(taskset -c "$wrk_core" wrk -t1 -c"$conns" -d"${duration}s" --latency "http://127.0.0.1:$port/item")
  after=$(cpu_ticks)
  awk -v cpu="$((after - before))" -v hz="$ticks" '
    /requests in/ { total = $1 }
    /Requests\/sec/ { rps = $2 }
    /Non-2xx/ { errors += $NF }
    /Socket errors/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    $1 == "99%" { p99 = $2 }
    END { printf "%10.0f %8s %6d %10.0f\n", rps, p99, errors, (cpu > 0 ? total / (cpu / hz) : 0) }' <<<"$out"
}

names=()
for v in "$@"; do names+=("vemo:$v"); done
names+=("node")
results=$(mktemp)
proto=HTTP/1.1
[ "$h2" = 1 ] && proto=HTTP/2
echo "load average $(cut -d' ' -f1 /proc/loadavg), $handler over $proto, $conns connections, ${duration}s a run, server on core $server_core, client on $wrk_core"
printf '%-5s %-40s %10s %8s %6s %10s\n' round server req/s p99 errors req/cpu-s
for round in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    if [ "$name" = node ]; then
      node_server="$here/$handler.js"
      [ "$h2" = 1 ] && node_server="$here/hello_h2.js"
      start_server "$server_core" "$port" node "$node_server"
    else
      start_server "$server_core" "$port" "${name#vemo:}" run "$here/$handler.vemo"
    fi
    # Warm-up: node compiles its hot paths as it runs.
    if [ "$h2" = 1 ]; then
      taskset -c "$wrk_core" h2load -t1 -c"$conns" -m10 -D1 "http://127.0.0.1:$port/" >/dev/null
    else
      taskset -c "$wrk_core" wrk -t1 -c"$conns" -d1s "http://127.0.0.1:$port/" >/dev/null
    fi
    line=$(measure)
    stop_server
    printf '%-5s %-40s %s\n' "$round" "$name" "$line"
    echo "$name $line" >>"$results"
  done
done
echo "medians:"
for name in "${names[@]}"; do
  rps=$(awk -v n="$name" '$1 == n { print $2 }' "$results" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  per_cpu=$(awk -v n="$name" '$1 == n { print $5 }' "$results" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  printf '%-46s %10s req/s %10s req/cpu-s\n' "$name" "$rps" "$per_cpu"
done
rm -f "$results"
