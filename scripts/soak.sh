#!/usr/bin/env bash
# Soak run: the built Tarvik program on a copy of the sample project in
# simulation at a 4 ms control cycle, for a given time, under five Ovix
# clients (the active one runs the demo program in a loop), a 100 Hz Modbus
# poller, the sample app with a gRPC client streaming the robot state, and a
# client of the position stream. At the end it reports the program's longest
# control cycle and its cycle overruns (logged by the program at shutdown),
# its last CYCLESTAT line (longest cycle of the last block, workload), the
# CPU time and the memory of the process.
#
#   scripts/soak.sh [SECONDS]        (or SOAK_SECONDS; default 600)
#
# TARVIK_BUILD_DIR names the build (default build/release, the build that
# scripts/run.sh starts; configured and built here the same way when it is
# missing); SOAK_KEEP=1 keeps the working folder. On a shared machine pin it,
# e.g. taskset -c 2-5 scripts/soak.sh. On a virtual machine it also reports the
# share of the pinned processors' time that the host took away (steal): a
# cycle during which the host stops the processor for milliseconds lasts that
# much longer, whatever the program does.
# Exit status 0 when the run had no overrun and no client failed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-${SOAK_SECONDS:-600}}
BUILD=${TARVIK_BUILD_DIR:-$ROOT/build/release}
PY=/usr/bin/python3

if [[ -z ${TARVIK_BUILD_DIR:-} && ! -x $BUILD/app/Tarvik ]]; then
    echo "soak: building $BUILD"
    (cd "$ROOT" && cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_BUILD_TESTS=OFF \
        -DTARVIK_BUILD_BENCH=OFF >/dev/null && cmake --build build/release -j "$(nproc)" >/dev/null)
fi
[[ -x $BUILD/app/Tarvik ]] || { echo "soak: $BUILD/app/Tarvik is not built" >&2; exit 2; }
# The program runs inside the working folder: its path must not be relative.
BUILD=$(cd "$BUILD" && pwd)
PROGRAM=$BUILD/app/Tarvik
PYTHON_MODULES=$BUILD/apps/python
[[ -f $PYTHON_MODULES/tarvikapp_pb2.py ]] || { echo "soak: $PYTHON_MODULES holds no app modules" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tarvik-soak.XXXXXX)
PID=
cleanup() {
    if [[ -n $PID ]] && kill -0 "$PID" 2>/dev/null; then
        kill -KILL "$PID" 2>/dev/null || true
    fi
    if [[ ${SOAK_KEEP:-0} == 1 ]]; then
        echo "soak: working folder kept in $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

cp -r "$ROOT/Data" "$WORK/Data"
cp "$ROOT/StartUp.xml" "$WORK/StartUp.xml"
cp "$PYTHON_MODULES"/tarvikapp_pb2.py "$PYTHON_MODULES"/tarvikapp_pb2_grpc.py "$WORK/Data/Apps/Demo/"

# A free port for the Modbus server (the program takes it from the project).
MODBUS_PORT=$($PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

$PY - "$WORK" "$MODBUS_PORT" <<'EOF'
import pathlib, re, sys
work, port = pathlib.Path(sys.argv[1]), sys.argv[2]
robot = work / "Data/Robots/Sim6Axis/Sim6Axis.xml"
text = robot.read_text()
text, n = re.subn(r'CycleTimeMS="[0-9]+"', 'CycleTimeMS="4"', text, count=1)
assert n == 1, "no cycle time in the robot file"
robot.write_text(text)
project = work / "Data/Projects/Grendle.prj"
text = project.read_text()
text, n = re.subn(r'<ModbusServer Active="[A-Za-z]+"([^/]*?)Port="[0-9]+"',
                  r'<ModbusServer Active="True"\1Port="%s" Interface="127.0.0.1"' % port, text, count=1)
assert n == 1, "no Modbus server in the project"
text, n = re.subn(r'<PositionInterface Enabled="[A-Za-z]+"', '<PositionInterface Enabled="True" Address="127.0.0.1"',
                  text, count=1)
assert n == 1, "no position interface in the project"
project.write_text(text)
EOF

# The console reads a pipe that stays open for the whole run.
mkfifo "$WORK/console"
exec 3<>"$WORK/console"
(cd "$WORK" && exec env PATH="/usr/bin:$PATH" "$PROGRAM" -s --port 0 <&3 >"$WORK/stdout.txt" 2>"$WORK/stderr.txt") &
PID=$!

wait_for() { # pattern, seconds
    local end=$((SECONDS + $2))
    while ((SECONDS < end)); do
        if grep -qE "$1" "$WORK/stdout.txt" 2>/dev/null; then return 0; fi
        kill -0 "$PID" 2>/dev/null || break
        sleep 0.2
    done
    echo "soak: the program did not log '$1'" >&2
    tail -50 "$WORK/stdout.txt" >&2 || true
    return 1
}
wait_for 'OvixServerManager: port [0-9]+' 60
wait_for 'gRPC-Server listening on ' 60
wait_for 'Connecting CAN bus\.\.\.' 60
wait_for 'Modbus Server started' 60
OVIX_PORT=$(grep -oE 'OvixServerManager: port [0-9]+' "$WORK/stdout.txt" | head -1 | grep -oE '[0-9]+$')
APP_ADDRESS=$(grep -oE 'gRPC-Server listening on [^ ]+' "$WORK/stdout.txt" | head -1 | awk '{print $4}')
POSITION_PORT=$((OVIX_PORT + 20))
echo "soak: Tarvik pid $PID, Ovix $OVIX_PORT, Modbus $MODBUS_PORT, app service $APP_ADDRESS," \
     "position interface $POSITION_PORT, $SECONDS_TO_RUN s at a 4 ms cycle"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
# Steal and total time of the processors this run may use, summed.
cpus=$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)
steal_and_total() {
    awk -v list="$cpus" 'BEGIN {
            n = split(list, parts, ",")
            for (i = 1; i <= n; ++i) {
                if (split(parts[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; ++c) use["cpu" c] = 1 }
                else use["cpu" parts[i]] = 1
            }
        }
        $1 in use { for (f = 2; f <= 9; ++f) total += $f; steal += $9 }
        END { print steal + 0, total + 0 }' /proc/stat
}
read -r start_steal start_total < <(steal_and_total)
start_ticks=$(cpu_ticks)
start_time=$(date +%s.%N)
rss_start=$(awk '/^VmRSS/ {print $2}' "/proc/$PID/status")

clients_status=0
(cd "$PYTHON_MODULES" && PYTHONPATH="$PYTHON_MODULES" $PY "$ROOT/scripts/soak_clients.py" \
    "$OVIX_PORT" "$MODBUS_PORT" "$APP_ADDRESS" "$POSITION_PORT" "$SECONDS_TO_RUN") || clients_status=$?

end_ticks=$(cpu_ticks)
read -r end_steal end_total < <(steal_and_total)
end_time=$(date +%s.%N)
rss_end=$(awk '/^VmRSS/ {print $2}' "/proc/$PID/status")
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$PID/status")
threads=$(ls "/proc/$PID/task" | wc -l)
fds=$(ls "/proc/$PID/fd" | wc -l)

echo exit >&3
status=0
for _ in $(seq 1 300); do
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$PID" 2>/dev/null; then
    echo "soak: the program did not end after exit" >&2
    status=1
else
    wait "$PID" || status=$?
fi
PID=

line=$(grep -oE 'RobotMaster: longest cycle [0-9.]+ ms of [0-9]+ ms, [0-9]+ overruns' "$WORK/stdout.txt" | tail -1 || true)
longest=$(sed -E 's/.*longest cycle ([0-9.]+) ms.*/\1/' <<<"$line")
overruns=$(sed -E 's/.*, ([0-9]+) overruns/\1/' <<<"$line")
cpu=$(awk -v a="$start_ticks" -v b="$end_ticks" -v t="$ticks" -v s="$start_time" -v e="$end_time" \
      'BEGIN {printf "%.1f", 100 * (b - a) / t / (e - s)}')
echo "soak: ------------------------------------------------------------"
echo "soak: longest control cycle  ${longest:-?} ms (cycle 4 ms)"
echo "soak: cycle overruns         ${overruns:-?}"
echo "soak: CPU                    $cpu % of one core (mean over the run)"
steal=$(awk -v a="$start_steal" -v b="$end_steal" -v s="$start_total" -v e="$end_total" \
        'BEGIN {printf "%.1f", (e > s ? 100 * (b - a) / (e - s) : 0)}')
echo "soak: taken by the host      $steal % of the time of processors $cpus (steal)"
echo "soak: memory (VmRSS)         ${rss_start} kB at the start, ${rss_end} kB at the end, peak ${hwm} kB"
echo "soak: threads, descriptors   $threads, $fds at the end"
echo "soak: exit status            $status; clients $clients_status"
if [[ -z $line || $overruns != 0 || $status != 0 || $clients_status != 0 ]]; then
    tail -40 "$WORK/stdout.txt" >&2 || true
    exit 1
fi
