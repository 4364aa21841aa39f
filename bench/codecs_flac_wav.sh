#!/usr/bin/env bash
# WAV/FLAC conversion and peaks of vorlane-cli against their peers, on 10 minutes of
# 48 kHz stereo 24-bit audio generated here:
#   convert WAV→FLAC  vs  flac -5 --blocksize=4096
#   convert FLAC→WAV  vs  flac -d
#   peaks --bins 4000 vs  reading the samples with libsndfile (bench/sndfile_read.cpp)
# Prints each ratio of medians (ours ÷ peer; targets ≤ 1.0, ≤ 1.0, ≤ 1.3) and peak memory.
# usage: bench/codecs_flac_wav.sh [ROUNDS]   (2 timed runs of each side per round, default 5
# rounds; builds build/ first; output in bench/out/)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
out=bench/out/codecs_flac_wav
mkdir -p "$out"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target vorlane-cli >/dev/null
cli=$PWD/build/vorlane-cli
c++ -O3 bench/sndfile_read.cpp -lsndfile -o "$out/sndfile_read"

take=$out/take.wav
if [[ ! -f $take ]]; then
  # Independent pink noise per channel with a moving tone on top: dense enough that FLAC
  # works about as hard as on a full mix.
  sox -n -r 48000 -c 2 -b 24 "$out/noise.wav" synth 600 pinknoise gain -14
  sox -n -r 48000 -c 2 -b 24 "$out/tone.wav" synth 600 sine 110-880 gain -12
  sox -m "$out/noise.wav" "$out/tone.wav" -b 24 "$take"
  rm "$out/noise.wav" "$out/tone.wav"
fi
flac -5 --blocksize=4096 -f -s "$take" -o "$out/take.flac"

# compare NAME OURS PEER TARGET: times both in alternating rounds (the machine is shared, so
# neither side gets all the quiet moments), then prints the ratio of medians and peak memory.
compare() {
  local name=$1 ours=$2 peer=$3 target=$4
  rm -f "$out/$name".round*.json
  for ((round = 1; round <= rounds; round++)); do
    hyperfine --style none --warmup 1 --runs 2 --export-json "$out/$name.round$round.json" \
      -n ours "$ours" -n peer "$peer" >/dev/null 2>&1
  done
  local median_ours median_peer
  median() { jq -s "[.[].results[$1].times[]] | sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end" "$out/$name".round*.json; }
  median_ours=$(median 0)
  median_peer=$(median 1)
  local mem_ours mem_peer
  mem_ours=$( { /usr/bin/time -f %M bash -c "$ours" >/dev/null 2>&1; } 2>&1 | tail -1)
  mem_peer=$( { /usr/bin/time -f %M bash -c "$peer" >/dev/null 2>&1; } 2>&1 | tail -1)
  awk -v n="$name" -v o="$median_ours" -v p="$median_peer" -v t="$target" -v mo="$mem_ours" -v mp="$mem_peer" \
    'BEGIN { r = o / p; printf "%-9s ours %6.3f s  peer %6.3f s  ratio %4.2f (target <= %s, %s)  peak memory: ours %d MB, peer %d MB\n",
             n, o, p, r, t, (r <= t ? "met" : "MISSED"), mo / 1024, mp / 1024 }'
}

compare wav-flac "$cli convert $take $out/ours.flac" \
  "flac -5 --blocksize=4096 -f -s $take -o $out/peer.flac" 1.0
compare flac-wav "$cli convert $out/take.flac $out/ours.wav" \
  "flac -d -f -s $out/take.flac -o $out/peer.wav" 1.0
compare peaks "$cli peaks $take --bins 4000" "$out/sndfile_read $take" 1.3
ls -l "$take" "$out/ours.flac" "$out/peer.flac" | awk '{ printf "%12d  %s\n", $5, $9 }'
