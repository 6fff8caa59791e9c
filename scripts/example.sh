#!/usr/bin/env bash
# Builds the library and runs the streaming example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target stream_example
./build/examples/stream_example
