#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them for a while.
# Usage: scripts/fuzz.sh <target> [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENLA_BUILD_FUZZ=ON -DQUENLA_BUILD_TESTS=OFF -DQUENLA_BUILD_BENCH=OFF
cmake --build build-fuzz --target "$1"
mkdir -p "build-fuzz/corpus-$1"
./build-fuzz/fuzz/"$1" -max_total_time="${2:-60}" "build-fuzz/corpus-$1"
