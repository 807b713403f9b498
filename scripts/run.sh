#!/usr/bin/env bash
# Sets up a fresh machine, builds Tarvik and starts it on the sample project
# in simulation. Extra arguments are passed to Tarvik.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
# Tarvik asks ./Oskenet, the network configuration tool in its working
# directory, for its version.
ln -sfn build/release/tools/netconfig/Oskenet ./Oskenet
exec ./build/release/app/Tarvik -s "$@"
