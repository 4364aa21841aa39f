#!/usr/bin/env bash
# Time from a finished 10-minute recording (48 kHz stereo 24-bit) to its take being "ready" on
# a local project server: `vorlane-cli session` runs the Opus phase, then the FLAC phase, as
# the interface does after a recording. Reports each phase and the sum.
# usage: bench/upload_to_ready.sh   (builds build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vorlane-server vorlane-cli >/dev/null

source bench/server_fixture.sh
start_bench_server 47995
take=$(python3 -c 'import uuid; print(uuid.uuid4())')
sox -n -r 48000 -c 2 -b 24 "$work/take.wav" synth 600 pinknoise vol 0.3

phase() {  # command, then the extra arguments as JSON members
  local start end
  start=$(date +%s.%N)
  printf '{"id":1,"cmd":"%s","args":{"takeId":"%s","trackId":"%s","projectId":"%s","wavPath":"%s","apiUrl":"%s","authToken":"%s","sampleRate":48000%s}}\n' \
    "$1" "$take" "$track" "$project" "$work/take.wav" "$base" "$token" "$2" \
    | build/vorlane-cli session 2>/dev/null | grep -q '"ok":null' || { echo "$1 failed" >&2; exit 1; }
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.1f}')"
}
opus=$(phase upload_take_opus ',"durationMs":600000,"startFrame":0')
flac=$(phase upload_take_flac '')
status=$(curl -fsS -H "$auth" "$base/projects/$project/tracks/$track/takes" | json '[0]["upload_status"]')
echo "10-minute take: proxy_ready after ${opus} s, ready after a further ${flac} s (${status}); $(python3 -c "print(f'{$opus + $flac:.1f}')") s in all"
