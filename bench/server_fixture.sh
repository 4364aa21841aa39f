# Sourced by the project server benchmarks: starts vorlane-server on 127.0.0.1:$1 with a fresh
# data folder (removed with the server at exit) and makes an account, a 48 kHz project and a
# track. Leaves: $work (scratch folder), $base, $auth (the Authorization header), $project,
# $track, and json (reads one member of JSON on standard input, e.g. json '["id"]').
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

start_bench_server() {
  work=$(mktemp -d)
  base="http://127.0.0.1:$1"
  build/server/vorlane-server --data "$work/data" --listen "127.0.0.1:$1" 2>"$work/server.log" &
  server_pid=$!
  trap 'kill -TERM $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; rm -rf "$work"' EXIT
  until curl -fsS "$base/health" >/dev/null 2>&1; do sleep 0.1; done

  local password="bench password $RANDOM$RANDOM"
  curl -fsS -X POST "$base/auth/signup" -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench@example.org\",\"password\":\"$password\"}" >/dev/null
  token=$(curl -fsS -X POST "$base/auth/token?grant_type=password" -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench@example.org\",\"password\":\"$password\"}" | json '["access_token"]')
  auth="Authorization: Bearer $token"
  project=$(curl -fsS -X POST "$base/projects" -H "$auth" -H 'Content-Type: application/json' \
    -d '{"name":"Bench","sample_rate":48000,"bpm":120,"time_sig":"4/4"}' | json '["id"]')
  track=$(curl -fsS -X POST "$base/projects/$project/tracks" -H "$auth" -H 'Content-Type: application/json' \
    -d '{"name":"Track 1"}' | json '["id"]')
}
