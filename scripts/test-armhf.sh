#!/usr/bin/env bash
# Cross-builds Tarvik for 32-bit ARM hard-float boards (arm-linux-gnueabihf)
# in build/armhf and runs the test suites under qemu-user.
#
#   bash scripts/test-armhf.sh            every test suite
#   bash scripts/test-armhf.sh --subset   the foundation, kinematics, hardware
#                                         frame, program and server suites
#                                         (the CI stage)
#
# JOBS sets the parallel build and test jobs (default: the number of cores).
# Each test keeps its usual time-out (ctest). Tests that need what qemu-user
# cannot give are skipped; the list with the reason of each is printed first.
set -euo pipefail
cd "$(dirname "$0")/.."

subset=0
for arg in "$@"; do
  case "$arg" in
    --subset) subset=1 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "test-armhf: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh --armhf

jobs="${JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
build=build/armhf

# Tests qemu-user cannot run, as "ctest name regex|reason". A test that starts
# a built program starts it through its launcher (<program>.emulated), so
# only what the emulator itself lacks is listed here.
skips=(
  "^[A-Za-z]*DeathTest\\.|a thread-safe death test re-executes the test program from within it, and qemu-user (without binfmt_misc) cannot start an ARM program from an emulated one"
  "^ProcessRunnerTest\\.StartFailuresNameTheirCause\$|qemu-user runs the child of posix_spawn as a plain fork without shared memory, so a failure in the child before exec (a working directory that cannot be entered) never reaches the parent"
  "^MemoryLock\\.WithThePrivilegeTouchedPagesStayLocked\$|qemu-user reserves the guest's address space before the program locks its memory, so the kernel's count of locked pages does not follow the guest's allocations (the same test runs natively in the plain build)"
  "^[A-Za-z]*Kill[A-Za-z]*\\.|a kill test runs each save in a new process of the test program, and qemu-user (without binfmt_misc) cannot start an ARM program from an emulated one (the same tests run natively in every sanitizer pass)"
)

echo "== armhf cross build ($build)"
start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake" \
      -DTARVIK_BUILD_BENCH=OFF
targets=()
if [ "$subset" -eq 1 ]; then
  targets=(--target Tarvik Oskenet foundation_tests kinematics_tests hardware_tests programs_tests interface_tests)
fi
cmake --build "$build" -j "$jobs" "${targets[@]}"
echo "== armhf build took $(( $(date +%s) - start )) s"

# The programs are 32-bit ARM hard-float executables.
for program in "$build/app/Tarvik" "$build/tools/netconfig/Oskenet"; do
  file "$program"
  if ! readelf -h "$program" | grep -q 'Machine: *ARM' ||
     ! readelf -A "$program" | grep -q 'Tag_ABI_VFP_args: VFP registers'; then
    echo "test-armhf: $program is not an ARM hard-float executable" >&2
    exit 1
  fi
done

exclude=""
if [ ${#skips[@]} -gt 0 ]; then
  echo "== skipped under qemu-user:"
  for entry in "${skips[@]}"; do
    echo "   ${entry%%|*}: ${entry#*|}"
    exclude="${exclude:+$exclude|}${entry%%|*}"
  done
fi

selection=()
if [ "$subset" -eq 1 ]; then
  # foundation, kinematics, the hardware frames, the robot programs and the servers
  selection=(-L '^(foundation|kinematics|hardware|programs|interface)_tests$')
  echo "== subset: foundation, kinematics, hardware, programs, interface (servers); the rest with: bash scripts/test-armhf.sh"
fi

echo "== armhf tests under qemu-user"
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${exclude:+-E "$exclude"} "${selection[@]}"
echo "== armhf tests took $(( $(date +%s) - start )) s"
echo "== armhf: all tests passed"
