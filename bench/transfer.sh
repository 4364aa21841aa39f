#!/usr/bin/env bash
# A 10-minute take's FLAC master (48 kHz stereo 24-bit) put to and got from a local project
# server's storage address by the native HTTP client and by curl, median of RUNS each, and
# the client's time as a share of curl's.
# usage: bench/transfer.sh [RUNS]   (default 5; builds build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vorlane-server http_transfer_bench >/dev/null

source bench/server_fixture.sh
start_bench_server 47994
take=$(python3 -c 'import uuid; print(uuid.uuid4())')
upload=$(curl -fsS -X POST "$base/projects/$project/tracks/$track/takes" -H "$auth" -H 'Content-Type: application/json' \
  -d "{\"take_id\":\"$take\",\"sample_rate\":48000}" | json '["flac_upload_url"]')

sox -n -r 48000 -c 2 -b 24 "$work/take.wav" synth 600 pinknoise vol 0.3
flac --silent -o "$work/take.flac" "$work/take.wav"
rm "$work/take.wav"
size=$(stat -c %s "$work/take.flac")

median_curl() {  # curl's arguments; the body goes to a file, as the client's does
  for _ in $(seq "$runs"); do
    rm -f "$work/curl.out"
    curl -fsS -o "$work/curl.out" -w '%{time_total}\n' "$@"
  done | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

ours_put=$(build/bench/http_transfer_bench put "$upload" "$work/take.flac" audio/flac "$runs")
curl_put=$(median_curl -X PUT -T "$work/take.flac" -H 'Content-Type: audio/flac' "$upload")
download=$(curl -fsS "$base/takes/$take/download-url?format=flac" -H "$auth" | json '["download_url"]')
ours_get=$(build/bench/http_transfer_bench get "$download" "$work/got.flac" "$runs")
curl_get=$(median_curl "$download")
cmp "$work/take.flac" "$work/got.flac"

printf 'FLAC master of 10 minutes: %d MiB\n' $((size >> 20))
printf '%-6s %10s %10s %8s\n' "" "client s" "curl s" "ratio"
for row in "put $ours_put $curl_put" "get $ours_get $curl_get"; do
  set -- $row
  printf '%-6s %10s %10s %8s\n' "$1" "$2" "$3" "$(python3 -c "print(f'{$2/$3:.2f}')")"
done
