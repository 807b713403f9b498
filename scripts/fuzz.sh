#!/usr/bin/env bash
# Builds every libFuzzer target (<folder>/fuzz/*.cpp) with clang and runs each
# for a bounded time, FUZZ_SECONDS (default 30) per target. Seeds come from
# <folder>/fuzz/corpus/<target>/ when present; new inputs go to a fresh
# temporary corpus. Any crash, sanitizer report, leak or time-out fails the
# script; the input that caused it is kept under build/fuzz/artifacts/.
# Each target ends with one line: executions (and their rate), coverage
# (edges and features) and its result, ok or FAILED.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

echo "== fuzz build"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIK_FUZZ=ON -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=OFF -DTARVIK_SANITIZE=
cmake --build build/fuzz -j "$jobs" --target tarvik_fuzzers

artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t sources < <(find . -path ./build -prune -o -path '*/fuzz/*.cpp' -print | sed 's|^\./||' | sort)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets found"
  exit 1
fi

# Targets run side by side, FUZZ_PARALLEL at a time (default: half the jobs),
# each in a working folder of its own.
parallel="${FUZZ_PARALLEL:-$(( jobs / 2 > 0 ? jobs / 2 : 1 ))}"

# Extra libFuzzer options of a target. The app-service and Modbus targets
# hand each input to threads of their own (the gRPC server's workers, the
# detached program loads), which may still be starting or ending when
# libFuzzer checks an input for leaks on the side, so that check can report a
# block such a thread holds at that moment (seen in 10-minute runs, never
# reproduced by the kept input). Their leaks are checked once, when the
# target ends and the harness has stopped those threads.
extra_options() {
  case "$1" in
    AppRequestFuzz | ModbusReplyFuzz) echo "-detect_leaks=0" ;;
  esac
}

run_target() {
  local source=$1
  local folder target corpus log run
  folder=$(dirname "$(dirname "$source")")
  target=$(basename "$source" .cpp)
  corpus="$work/$target"
  run="$work/run-$target"
  mkdir -p "$corpus" "$run"
  local seeds=()
  if [ -d "$folder/fuzz/corpus/$target" ]; then
    seeds=("$root/$folder/fuzz/corpus/$target")
  fi
  # Run inside the target's own folder: the code under test writes its log
  # files into the working directory. Its console log goes to /dev/null
  # (information) and to the target's log file (errors), beside libFuzzer's
  # and the sanitizers' reports; the end of that file is shown when the
  # target fails.
  log="$root/build/fuzz/$target.log"
  local extra
  read -r -a extra <<<"$(extra_options "$target")"
  if (cd "$run" && "$root/build/fuzz/fuzzers/$target" -max_total_time="$seconds" -timeout=10 "${extra[@]}" \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}" >/dev/null 2>"$log"); then
    echo "$(summary "$target" "$log" ok)"
    touch "$work/$target.ok"
  else
    { tail -n 80 "$log"; echo "$(summary "$target" "$log" FAILED) (artifacts in $artifacts, whole report in $log)"; } \
      >"$work/$target.failed"
    cat "$work/$target.failed"
  fi
}

# One line per target: executions (and their rate) from libFuzzer's final
# statistics, coverage (edges, features) from its last status line, result.
summary() {
  local target=$1 log=$2 result=$3 execs rate cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -oE ' cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
  ft=$(grep -oE ' ft: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+' || true)
  printf '== %-28s execs %10s (%s/s)  cov %6s  ft %6s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$result"
}

echo "== fuzzing ${#sources[@]} targets for ${seconds}s each, $parallel at a time"
started=$SECONDS
running=0
for source in "${sources[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$source" &
  running=$((running + 1))
done
wait || true

failed=()
for source in "${sources[@]}"; do
  target=$(basename "$source" .cpp)
  # A target that never ran (its folders could not be made, say on a full
  # disk) left no result: that is a failure too, not a pass.
  if [ -e "$work/$target.failed" ] || [ ! -e "$work/$target.ok" ]; then
    failed+=("$target")
  fi
done

echo "== fuzzing took $((SECONDS - started)) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
echo "== fuzzing passed (${#sources[@]} targets)"
