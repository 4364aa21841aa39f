#!/usr/bin/env bash
# vorlane-server under load: requests per second and 99th-percentile latency for listing a
# track's takes and for take registration, 32 connections from wrk, beside the server's
# cheapest route (GET /config: the HTTP front alone) as the yardstick; and the server's
# memory at rest and at its peak under that load.
# usage: bench/server.sh [SECONDS]   (length of each run, default 10; builds build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vorlane-server >/dev/null

source bench/server_fixture.sh
start_bench_server 47991
takes="$base/projects/$project/tracks/$track/takes"
# A track with a realistic history: 50 takes.
for i in $(seq 50); do
  curl -fsS -X POST "$takes" -H "$auth" -H 'Content-Type: application/json' \
    -d "{\"take_id\":\"$(python3 -c 'import uuid; print(uuid.uuid4())')\",\"sample_rate\":48000,\"start_frame\":0,\"duration_ms\":1000}" >/dev/null
done

rss() { awk -v key="$1:" '$1 == key { printf "%.1f MiB", $2 / 1024 }' "/proc/$server_pid/status"; }
rest=$(rss VmRSS)

run() {  # name, then wrk's arguments
  local name=$1; shift
  local out
  out=$(wrk -t2 -c32 -d"${seconds}s" --latency -H "$auth" "$@")
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  errors=$(awk '/Non-2xx or 3xx responses:/ { print $NF }' <<<"$out")
  printf '%-34s %12s %10s %8s\n' "$name" "$rps" "$p99" "${errors:-0}"
  echo "$rps" >"$work/$name.rps"
}

printf '%-34s %12s %10s %8s\n' "route (32 connections, ${seconds} s)" "requests/s" "p99" "non-2xx"
run config "$base/config"
run list-takes "$takes"
run register-take -s bench/server_register.lua "$takes"
peak=$(rss VmHWM)
registered=$(curl -fsS -H "$auth" "$takes" | json '.__len__()')

echo
printf 'list-takes at %s of /config, register-take at %s of /config\n' \
  "$(python3 -c "print(f'{$(cat "$work/list-takes.rps")/$(cat "$work/config.rps"):.2f}')")" \
  "$(python3 -c "print(f'{$(cat "$work/register-take.rps")/$(cat "$work/config.rps"):.2f}')")"
echo "server memory: $rest at rest, $peak at peak; the track ended with $registered takes"
