#!/usr/bin/env bash
# The network clients by hand, on a release build:
#   bench/net/run.sh [path/to/vemo]   (default: build/release/src/vemo)
# 1. WebSocket echo: ROUNDS (default 20000) sequential round trips of a 32-byte text
#    message against node's `ws` echo server, by std.ws and by a node `ws` client.
# 2. WebSocket server: the same node `ws` client, ROUNDS round trips, against an echo of
#    http.serve's on_ws (ws_echo_server.vemo) and against node's `ws` echo server, each
#    server alone on SERVER_CORE (default 0), a fresh server for every run.
# 3. GETS (default 1000) sequential GETs of a hello-world `http.serve` (bench/http/hello.vemo)
#    by std.http and by /usr/bin/python3's http.client, each as it does by default (std.http
#    a new connection for every call, http.client one kept alive), then http.client on a
#    new connection for every GET too.
# Servers on SERVER_CORES (default 0-2), clients on CLIENT_CORES (default 3-5); RUNS runs
# each (default 5), taken in turns, medians printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
vemo="${1:-$root/build/release/src/vemo}"
server_cores="${SERVER_CORES:-0-2}"
server_core="${SERVER_CORE:-0}"
client_cores="${CLIENT_CORES:-3-5}"
here="$root/bench/net"
source "$root/bench/lib.sh"
modules="$root/build/bench-node"
"$root/tests/tools/npm_install.sh" "$modules" ws@8.23.2 >/dev/null
export NODE_PATH="$modules/node_modules"

trap stop_server EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# pair <name> <vemo command> <peer command>: RUNS runs of each, taking turns so that a
# change in the machine's load falls on both; sets <name>_vemo and <name>_peer to the
# medians of their outputs.
pair() {
  local name="$1" vemo_command="$2" peer_command="$3" a=() b=()
  for _ in $(seq "$runs"); do
    a+=("$(taskset -c "$client_cores" $vemo_command)")
    b+=("$(taskset -c "$client_cores" $peer_command)")
  done
  printf -v "${name}_vemo" '%s' "$(printf '%s\n' "${a[@]}" | median)"
  printf -v "${name}_peer" '%s' "$(printf '%s\n' "${b[@]}" | median)"
}

echo "load average $(cut -d' ' -f1 /proc/loadavg), median of $runs runs"

# The servers and the clients all find the port in PORT.
export PORT
PORT=$(free_port)
start_server "$server_cores" "$PORT" node "$here/ws_echo_server.js"
# node compiles the server's hot paths as it runs: one discarded run warms it up first.
taskset -c "$client_cores" node "$here/ws_echo_client.js" >/dev/null
pair ws "$vemo run $here/ws_echo.vemo" "node $here/ws_echo_client.js"
stop_server
printf 'ws echo round trips/s: vemo %s, node %s, vemo/node %.2f\n' "$ws_vemo" "$ws_peer" \
  "$(echo "$ws_vemo / $ws_peer" | bc -l)"

# echo_rate <server command...>: round trips per second of the node client against a fresh
# server on one core, after one discarded run that warms node's hot paths.
echo_rate() {
  PORT=$(free_port)
  start_server "$server_core" "$PORT" "$@"
  taskset -c "$client_cores" node "$here/ws_echo_client.js" >/dev/null
  taskset -c "$client_cores" node "$here/ws_echo_client.js"
  stop_server
}
a=()
b=()
for _ in $(seq "$runs"); do
  a+=("$(echo_rate "$vemo" run "$here/ws_echo_server.vemo")")
  b+=("$(echo_rate node "$here/ws_echo_server.js")")
done
served_vemo="$(printf '%s\n' "${a[@]}" | median)"
served_peer="$(printf '%s\n' "${b[@]}" | median)"
printf 'ws echo server round trips/s: vemo %s, node %s, vemo/node %.2f\n' "$served_vemo" "$served_peer" \
  "$(echo "$served_vemo / $served_peer" | bc -l)"

PORT=$(free_port)
start_server "$server_cores" "$PORT" "$vemo" run "$root/bench/http/hello.vemo"
pair gets "$vemo run $here/http_gets.vemo" "$python $here/http_gets.py"
pair fresh "$vemo run $here/http_gets.vemo" "env FRESH=1 $python $here/http_gets.py"
stop_server
printf '%s GETs, seconds: vemo %.3f, python3 %.3f, python/vemo %.2f\n' "${GETS:-1000}" "$gets_vemo" "$gets_peer" \
  "$(echo "$gets_peer / $gets_vemo" | bc -l)"
printf '%s GETs, python3 on a new connection each: vemo %.3f, python3 %.3f, python/vemo %.2f\n' "${GETS:-1000}" \
  "$fresh_vemo" "$fresh_peer" "$(echo "$fresh_peer / $fresh_vemo" | bc -l)"
