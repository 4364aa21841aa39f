#!/usr/bin/env bash
# Overview peaks against a plain libsndfile float read, in time and peak memory, on 1- and
# 10-minute stereo 24-bit takes (see bench/peaks_bench.cpp for what is measured).
# usage: bench/peaks.sh [RUNS]   (timed runs of each side per length, default 7; builds
# build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target peaks_bench >/dev/null
build/bench/peaks_bench "$@"
