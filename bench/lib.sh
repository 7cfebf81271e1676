# Sourced by the bench/run_*.sh scripts: the peers and the timing they share.
#
# The peers are the distribution's own interpreters, by full path: a `python3` first on
# PATH may be a version manager's shim that adds half a second to every start.
python=/usr/bin/python3
lua=/usr/bin/lua5.4
runs="${RUNS:-5}"

# need_peers <tool...>: installs the missing peers (scripts/setup-deps.sh --bench).
need_peers() {
  local tool
  for tool in "$@"; do
    [ -x "$tool" ] && continue
    "$root/scripts/setup-deps.sh" --bench
    [ -x "$tool" ] || { echo "$(basename "$0"): $tool is not installed" >&2; exit 2; }
  done
}

# median_time <expected output> <command...>: the median wall time in seconds of RUNS
# whole-process runs, or "-" when a run fails or prints something else.
median_time() {
  local want="$1"; shift
  local times=() out start end
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    out=$("$@" 2>&1) || { echo "-"; return; }
    end=$(date +%s.%N)
    [ "$out" = "$want" ] || { echo "-"; return; }
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}

# ratio <vemo> <peer>: peer / vemo, above 1 when vemo is faster; "-" when one is missing.
ratio() { [ "$1" = "-" ] || [ "$2" = "-" ] && echo "-" || printf '%.2f' "$(echo "$2 / $1" | bc -l)"; }

load() { cut -d' ' -f1 /proc/loadavg; }

# pin <command...>: the command on the script's own core ($core).
pin() { taskset -c "$core" "$@"; }
