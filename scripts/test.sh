#!/usr/bin/env bash
# Builds the project and runs every test through ctest.
# Usage: scripts/test.sh [build-dir] [extra cmake args...]
# QUENLA_CTEST_EXCLUDE, when set, is a regular expression of test names to
# leave out (ctest -E).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build}
shift || true
# Line tables only (-g1): enough for the stacks of valgrind and the
# sanitizers, and a third less compile time than full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@"
cmake --build "$build"
exclude=()
if [[ -n ${QUENLA_CTEST_EXCLUDE:-} ]]; then exclude=(-E "$QUENLA_CTEST_EXCLUDE"); fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${exclude[@]}"
