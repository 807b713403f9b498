#!/usr/bin/env bash
# Sets up a fresh machine, builds Tarvik and starts it on the sample project
# in simulation, in its working folder build/run (made from the samples on
# the first run and kept afterwards; scripts/run-folder.sh). Extra arguments
# are passed to Tarvik.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
exec bash scripts/run-folder.sh build/release build/run -s "$@"
