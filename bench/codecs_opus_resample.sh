#!/usr/bin/env bash
# Ogg Opus and sample-rate conversion side by side with the peer tools, on 10 minutes of
# generated 24-bit stereo audio:
#   WAV -> Ogg Opus, 128 kbit/s      vorlane-cli convert   against  opusenc --bitrate 128 --framesize 20
#   Ogg Opus -> WAV                  vorlane-cli convert   against  opusdec
#   WAV 44.1 kHz -> 48 kHz (float)   vorlane-cli convert   against  sox ... rate -h
# For each: the ratio of median times (ours / peer; the target is at most 1.0) and the peak
# memory of both; then the real bitrate of both Opus files and the quality of both resamplers.
#
# Usage: bench/codecs_opus_resample.sh [BUILD_DIR]   (default build/; RUNS=n sets the timed runs)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cli=$build/vorlane-cli
out=bench/out/codecs_opus_resample
runs=${RUNS:-5}
mkdir -p "$out"
[[ -x $cli ]] || { echo "build vorlane-cli first (cmake --build $build)" >&2; exit 1; }

# Sweeping tones, one per channel, over pink noise, slowly amplitude-modulated: music-like
# enough for the encoder to work as it does on takes.
generate() {  # RATE FILE
  [[ -f $2 ]] || sox -n -r "$1" -b 24 -c 2 "$2" synth 600 sine 110-880 sine 165-1320 \
    synth 600 pinknoise mix synth 600 sine amod 0.3 40 gain -3
}
generate 48000 "$out/in48.wav"
generate 44100 "$out/in44.wav"
"$cli" convert "$out/in48.wav" "$out/ours.opus" 2>/dev/null
opusenc --quiet --bitrate 128 --framesize 20 "$out/in48.wav" "$out/opusenc.opus" 2>/dev/null

# compare NAME OURS PEER: times both with hyperfine, then measures each one's peak memory.
compare() {
  hyperfine --style none --warmup 1 --runs "$runs" --export-json "$out/$1.json" -n ours "$2" -n peer "$3" \
    > /dev/null 2>&1
  local ours peer ratio mem_ours mem_peer
  ours=$(jq '.results[0].median' "$out/$1.json")
  peer=$(jq '.results[1].median' "$out/$1.json")
  ratio=$(echo "$ours / $peer" | bc -l)
  mem_ours=$(/usr/bin/time -f %M bash -c "$2" 2>&1 >/dev/null | tail -1)
  mem_peer=$(/usr/bin/time -f %M bash -c "$3" 2>&1 >/dev/null | tail -1)
  printf '%-26s ours %7.3f s  peer %7.3f s  ratio %5.3f   peak memory ours %6d KB  peer %6d KB\n' \
    "$1" "$ours" "$peer" "$ratio" "$mem_ours" "$mem_peer"
}

echo "median of $runs runs each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
compare "wav->opus 128k" \
  "$cli convert $out/in48.wav $out/t.opus 2>/dev/null" \
  "opusenc --quiet --bitrate 128 --framesize 20 $out/in48.wav $out/t.opus"
compare "opus->wav" \
  "$cli convert $out/ours.opus $out/t.wav 2>/dev/null" \
  "opusdec --quiet $out/ours.opus $out/t.wav"
compare "wav 44.1k->48k" \
  "$cli convert $out/in44.wav $out/t48.wav --rate 48000 2>/dev/null" \
  "sox $out/in44.wav -e floating-point -b 32 $out/t48.wav rate -h 48000"

for f in ours opusenc; do
  printf 'real bitrate, %-8s %6.1f kbit/s\n' "$f:" \
    "$(echo "$(stat -c %s "$out/$f.opus") * 8 / 600 / 1000" | bc -l)"
done

g++ -std=c++20 -O2 -o "$out/resample_quality" bench/resample_quality.cpp -lsndfile
mkdir -p "$out/quality"
echo "quality, vorlane-cli convert (64 taps):"
"$out/resample_quality" "$out/quality" "$cli convert {in} {out} --rate {rate}" | sed 's/^/  /'
echo "quality, sox rate -h:"
"$out/resample_quality" "$out/quality" "sox {in} -e floating-point -b 32 {out} rate -h {rate}" | sed 's/^/  /'
