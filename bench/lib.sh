# Sourced by the bench scripts: the peers, the timing and the servers they share.
#
# The peers are the distribution's own interpreters, by full path: a `python3` first on
# PATH may be a version manager's shim that adds half a second to every start.
python=/usr/bin/python3
lua=/usr/bin/lua5.4
runs="${RUNS:-5}"

# need_peers <tool...>: installs the missing peers (scripts/setup-deps.sh --bench); a tool
# is a full path or a name found on PATH.
need_peers() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    "$root/scripts/setup-deps.sh" --bench
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is not installed" >&2; exit 2; }
  done
}

# median_time <expected output> <command...>: the median wall time in seconds of RUNS
# whole-process runs, or "-" when a run fails or prints something else. The clock is the
# shell's own, read right around the command with its output going to a file, so that no
# fork of the timing itself is counted (a forked `date` and a captured output added tens
# of milliseconds to both sides and pulled the ratios of fast programs towards 1).
median_time() {
  local want="$1"; shift
  local times=() start end out
  out="$(mktemp)"
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    "$@" >"$out" 2>&1 || { rm -f "$out"; echo "-"; return; }
    end=$EPOCHREALTIME
    [ "$(cat "$out")" = "$want" ] || { rm -f "$out"; echo "-"; return; }
    times+=("$(echo "$end - $start" | bc -l)")
  done
  rm -f "$out"
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}

# ratio <vemo> <peer>: peer / vemo, above 1 when vemo is faster; "-" when one is missing.
ratio() { [ "$1" = "-" ] || [ "$2" = "-" ] && echo "-" || printf '%.2f' "$(echo "$2 / $1" | bc -l)"; }

load() { cut -d' ' -f1 /proc/loadavg; }

# pin <command...>: the command on the script's own core ($core).
pin() { taskset -c "$core" "$@"; }

# free_port: a port of 127.0.0.1 that nothing listens on now.
free_port() { "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_server <cores> <port> <command...>: the command in the background on those cores with
# PORT=<port>, its standard error dropped; returns once the port takes a connection, and ends
# the script when it has not after a hundred tries 50 ms apart. The probe is a connection and
# nothing more, so that any server answers it: HTTP/1.1, HTTP/2 only, WebSocket.
server_pid=""
start_server() {
  local cores="$1" port="$2"
  shift 2
  PORT=$port taskset -c "$cores" "$@" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return
    sleep 0.05
  done
  echo "$(basename "$0"): server did not start: $*" >&2
  exit 1
}

# stop_server: ends the server start_server started, if any (the scripts trap EXIT with it).
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
