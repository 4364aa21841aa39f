#!/usr/bin/env bash
# The offline mixdown of vorlane-cli against its peers, on 32 tracks of 60 s of 48 kHz stereo
# 24-bit audio generated here (a sine on the left, pink noise on the right, at levels from
# -36 to -47 dB, so that the sum never clips: sox saturates each partial sum, where we clip
# once at the end), each mixing all of them into one 24-bit WAV. The files have plain PCM
# headers (sox's "wavpcm"): ecasound reads no extensible ones.
#   ours      `vorlane-cli session`: init_audio_engine, 32 × load_audio_file, render_mixdown
#   setup     the same session without render_mixdown, so the render's own time is
#             ours − setup (loading computes each file's waveform, which reads it whole)
#   sox       sox -m with `-v 1` before every input: sox -m divides by the number of inputs
#             unless told otherwise, and we add the tracks at unity as playback does
#   ecasound  one chain per file into one output, -z:mixmode,sum for the same reason
# Prints the medians and the ratios of ours (the render alone, and the whole session) to the
# faster peer; the aim for the render is at most 0.5.
#
# The engine needs an output device even though the mixdown never plays through it: the
# session runs against a private JACK server with the dummy driver, so no sound card is needed.
# usage: bench/mixdown.sh [RUNS]   (timed runs of each side, default 5; needs build/vorlane-cli;
# the material lives in a temporary folder that goes at the end)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
for tool in sox ecasound jackd jack_wait hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "bench/mixdown.sh needs $tool" >&2; exit 1; }
done
cli=$PWD/build/vorlane-cli
[[ -x $cli ]] || { echo "build vorlane-cli first (build/vorlane-cli)" >&2; exit 1; }

work=$(mktemp -d)
jack_name=vorlane-bench-$$
jack_pid=
cleanup() {
  if [[ -n $jack_pid ]]; then kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

tracks=32
inputs=()
for ((i = 1; i <= tracks; i++)); do
  file=$work/track$i.wav
  sox -n -r 48000 -c 2 -b 24 -t wavpcm "$file" synth 60 sine $((110 + 37 * i)) pinknoise gain -$((36 + i % 12))
  inputs+=("$file")
done

jackd --no-realtime -n "$jack_name" -d dummy -r 48000 -p 512 -C 2 -P 2 >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait -s "$jack_name" -w -t 10 >/dev/null 2>&1
export JACK_DEFAULT_SERVER=$jack_name

# The session's requests: the store goes to the temporary folder, not the user's.
session_input() {
  local render=$1
  echo '{"id":0,"cmd":"init_audio_engine","args":{"sampleRate":48000,"bufferSize":512}}'
  for ((i = 1; i <= tracks; i++)); do
    printf '{"id":%d,"cmd":"load_audio_file","args":{"trackId":"00000000-0000-4000-8000-%012d","filePath":"%s","peakBins":1}}\n' \
      "$i" "$i" "${inputs[i - 1]}"
  done
  if [[ $render == yes ]]; then
    printf '{"id":99,"cmd":"render_mixdown","args":{"path":"%s","format":"wav","loopOnly":false}}\n' "$work/ours.wav"
  fi
}
session_input yes >"$work/render.jsonl"
session_input no >"$work/setup.jsonl"
mkdir -p "$work/home"
session="env HOME=$work/home XDG_CONFIG_HOME=$work/home $cli session"

# Every answer must be "ok"; the render's must name the whole minute.
$session <"$work/render.jsonl" >"$work/answers.jsonl" 2>/dev/null
if jq -e 'select(.error != null)' "$work/answers.jsonl" >/dev/null; then
  echo "the session failed:" >&2
  jq -c 'select(.error != null)' "$work/answers.jsonl" >&2
  exit 1
fi
if ! jq -e 'select(.id == 99) | .ok.frames == 2880000' "$work/answers.jsonl" >/dev/null; then
  echo "the mixdown did not render the whole minute" >&2
  exit 1
fi

sox_args=()
eca_args=()
for ((i = 1; i <= tracks; i++)); do
  sox_args+=(-v 1 "${inputs[i - 1]}")
  eca_args+=("-a:$i" "-i:${inputs[i - 1]}")
done
sox_cmd="sox -V1 -m ${sox_args[*]} -b 24 $work/sox.wav"
eca_cmd="ecasound -q -z:mixmode,sum ${eca_args[*]} -a:all -f:s24_le,2,48000 -o:$work/ecasound.wav"

hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n ours "$session <$work/render.jsonl >/dev/null 2>&1" \
  -n setup "$session <$work/setup.jsonl >/dev/null 2>&1" \
  -n sox "$sox_cmd" \
  -n ecasound "$eca_cmd >/dev/null" >/dev/null 2>&1

# The three outputs hold the same mix; the largest difference (in 24-bit steps) shows it.
for peer in sox ecasound; do
  sox -V1 -m -v 1 "$work/ours.wav" -v -1 "$work/$peer.wav" -n stat 2>&1 |
    awk -v p="$peer" '/Maximum amplitude/ { printf "largest difference to %s: %.1f steps of 24 bits\n", p, $3 * 8388608 }'
done
jq -r '.results[] | "\(.command) \(.median)"' "$work/times.json" | awk '
  { t[$1] = $2 }
  END {
    render = t["ours"] - t["setup"]
    peer = t["sox"] < t["ecasound"] ? t["sox"] : t["ecasound"]
    name = t["sox"] < t["ecasound"] ? "sox" : "ecasound"
    printf "medians: ours %.3f s, setup %.3f s, render %.3f s, sox %.3f s, ecasound %.3f s\n",
           t["ours"], t["setup"], render, t["sox"], t["ecasound"]
    printf "render ÷ %s: %.2f (aim <= 0.5, %s); whole session ÷ %s: %.2f\n",
           name, render / peer, (render / peer <= 0.5 ? "met" : "MISSED"), name, t["ours"] / peer
  }'
