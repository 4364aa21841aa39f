#!/usr/bin/env bash
# vorlane-server on its two databases: requests per second and 99th-percentile latency for
# listing a track's takes and for take registration (32 connections from wrk in all), on
# SQLite, on PostgreSQL with one server, and on PostgreSQL with two servers sharing the
# database, the objects folder and the secret (16 connections to each). Ratios are against
# SQLite with one server, measured in the same run.
# usage: bench/server_databases.sh [SECONDS]   (length of each run, default 10; builds build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
if [[ -z ${VORLANE_TEST_POSTGRES:-} ]]; then exec scripts/with-postgres "$0" "$@"; fi

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vorlane-server >/dev/null
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

work=$(mktemp -d)
pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop_servers; rm -rf "$work"' EXIT

# start NAME PORT [ARGS...]: a server with its own data folder, waited for.
start() {
  local name=$1 port=$2; shift 2
  build/server/vorlane-server --data "$work/$name" --listen "127.0.0.1:$port" "$@" 2>"$work/$name.log" &
  pids+=($!)
  until curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1; do sleep 0.1; done
}

# An account, a project and a track with 50 takes through the first server.
fixture() {
  local base=$1 password="bench password $RANDOM$RANDOM"
  curl -fsS -X POST "$base/auth/signup" -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench@example.org\",\"password\":\"$password\"}" >/dev/null
  local token
  token=$(curl -fsS -X POST "$base/auth/token?grant_type=password" -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench@example.org\",\"password\":\"$password\"}" | json '["access_token"]')
  auth="Authorization: Bearer $token"
  local project track
  project=$(curl -fsS -X POST "$base/projects" -H "$auth" -H 'Content-Type: application/json' \
    -d '{"name":"Bench","sample_rate":48000,"bpm":120,"time_sig":"4/4"}' | json '["id"]')
  track=$(curl -fsS -X POST "$base/projects/$project/tracks" -H "$auth" -H 'Content-Type: application/json' \
    -d '{"name":"Track 1"}' | json '["id"]')
  takes_path="/projects/$project/tracks/$track/takes"
  for i in $(seq 50); do
    curl -fsS -X POST "$base$takes_path" -H "$auth" -H 'Content-Type: application/json' \
      -d "{\"take_id\":\"$(python3 -c 'import uuid; print(uuid.uuid4())')\",\"sample_rate\":48000,\"start_frame\":0,\"duration_ms\":1000}" >/dev/null
  done
}

# measure CASE ROUTE PORT...: wrk on every port at once, 32 connections shared between them.
measure() {
  local case=$1 route=$2; shift 2
  local connections=$((32 / $#)) n=0 outs=() wrks=()
  for port in "$@"; do
    n=$((n + 1))
    local args=(-t2 "-c$connections" "-d${seconds}s" --latency -H "$auth")
    [[ $route == register-take ]] && args+=(-s bench/server_register.lua)
    WRK_PROCESS=$n wrk "${args[@]}" "http://127.0.0.1:$port$takes_path" >"$work/wrk.$n" &
    wrks+=($!)
    outs+=("$work/wrk.$n")
  done
  wait "${wrks[@]}"
  local rps p99 errors
  rps=$(cat "${outs[@]}" | awk '/^Requests\/sec:/ { s += $2 } END { printf "%.0f", s }')
  p99=$(cat "${outs[@]}" | awk '$1 == "99%" { print $2 }' | sort -h | tail -1)
  errors=$(cat "${outs[@]}" | awk '/Non-2xx or 3xx responses:/ { s += $NF } END { print s + 0 }')
  echo "$rps" >"$work/$case.$route.rps"
  printf '%-28s %-14s %12s %10s %8s\n' "$case" "$route" "$rps" "$p99" "$errors"
}

database() {  # a fresh PostgreSQL database; prints its address
  local name="bench_$1_$RANDOM"
  psql -q "$VORLANE_TEST_POSTGRES" -c "CREATE DATABASE $name" >/dev/null
  echo "${VORLANE_TEST_POSTGRES%/*}/$name"
}

printf '%-28s %-14s %12s %10s %8s\n' "case (${seconds} s each)" "route" "requests/s" "p99" "non-2xx"
for case in sqlite-1 postgresql-1 postgresql-2; do
  case $case in
    sqlite-1)
      start sqlite 48101
      ports=(48101) ;;
    postgresql-1)
      url=$(database one)
      start pg-one 48111 --database "$url"
      ports=(48111) ;;
    postgresql-2)
      url=$(database two)
      mkdir -p "$work/pg-two-a" "$work/pg-two-b"
      start pg-two-a 48121 --database "$url" --objects "$work/shared-objects"
      install -m 600 "$work/pg-two-a/secret" "$work/pg-two-b/secret"
      start pg-two-b 48122 --database "$url" --objects "$work/shared-objects"
      ports=(48121 48122) ;;
  esac
  fixture "http://127.0.0.1:${ports[0]}"
  measure "$case" list-takes "${ports[@]}"
  measure "$case" register-take "${ports[@]}"
  stop_servers
done

ratio() { python3 -c "print(f'{$(cat "$work/$1.$3.rps") / $(cat "$work/$2.$3.rps"):.2f}')"; }
echo
for route in list-takes register-take; do
  echo "$route: PostgreSQL with one server at $(ratio postgresql-1 sqlite-1 "$route") of SQLite, with two at $(ratio postgresql-2 sqlite-1 "$route")"
done
