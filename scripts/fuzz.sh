#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a while.
# Usage: scripts/fuzz.sh <target> [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENLA_BUILD_FUZZ=ON -DQUENLA_BUILD_TESTS=OFF -DQUENLA_BUILD_BENCH=OFF
cmake --build build-fuzz --target "$1"
mkdir -p "build-fuzz/corpus-$1"
# Seeds under fuzz/seeds/<target>/ start the corpus; fuzz/<name>.dict (the
# target's name without "_fuzz"; the C interface and the plix parsers read
# the filter's markup) is the dictionary.
[ -d "fuzz/seeds/$1" ] && cp -n fuzz/seeds/"$1"/* "build-fuzz/corpus-$1/"
dict="fuzz/${1%_fuzz}.dict"
[[ "$1" = ffi_fuzz || "$1" = plix_fuzz ]] && dict=fuzz/filter.dict
args=()
[ -f "$dict" ] && args+=("-dict=$dict")
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./build-fuzz/fuzz/"$1" -max_total_time="${2:-60}" \
  -timeout=10 -artifact_prefix="build-fuzz/$1-" "${args[@]}" "build-fuzz/corpus-$1"
