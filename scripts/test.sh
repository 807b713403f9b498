#!/usr/bin/env bash
# Sets up a fresh machine, builds Tarvik with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then builds again with
# ThreadSanitizer and runs the concurrency tests; last runs the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The libraries depend in one direction; a violation fails before anything is built.
/usr/bin/python3 scripts/check-layers.py

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}"

# On a CI machine (CI=true) each build folder is removed once its tests have
# passed, so that the sanitizer, fuzzing and cross builds never take the disk
# together; a folder whose tests failed stays for a look.
done_with() {
  if [ "${CI:-}" = true ]; then
    rm -rf "$1"
  fi
}

echo "== ASan + UBSan build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300
done_with build/asan

# Tests whose names say they exercise threads, and the suites of the server,
# the interpreters, referencing and the PLC interface (all threaded), run again
# under ThreadSanitizer.
echo "== TSan build (concurrency tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=thread -DTARVIK_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 300 -R 'CanOpen|CANopen|Concurren|Thread|Timer|TcpClient|Process|Ovix|IPO|Loader|Referenc|PLC|RobotMasterProgram|ProgramPlanning|ProgramMemory|SampleProgram|AppOutput|Joystick|Panel|Mqtt|CameraSimulated|CameraClient|FairinoCycle|PositionStream|BvkDrives|RobotMasterPath|RobotMasterSample|ProgramLoad|BusStart|BusProtocols/CycleTiming|RobotMasterBlendReaction|RobotMasterEarlyReset'
done_with build/tsan

# libFuzzer targets, each for a bounded time (FUZZ_SECONDS).
bash scripts/fuzz.sh
done_with build/fuzz
echo "== all tests passed"
