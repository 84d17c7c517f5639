#!/usr/bin/env bash
# How often the window's GUI thread wakes, and what the whole process costs, per exchange with
# the unit: the window on the offscreen platform polls a paced simulated UPS; after a warm-up,
# each thread's context switches (/proc/<pid>/task/<tid>/status) and CPU (/proc/<pid>/stat) are
# read over the measured span, and the exchanges are the host's bytes the simulator logged
# (one byte a command while polling).
#
#   bash bench/gui_wakeups.sh [--seconds 60] [--build DIR] [--servers]
#
# --servers: with the NUT server and the metrics page on (loopback, no client), as a service
# that also has a window.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=60
build="$repo/build"
servers=0
while (($#)); do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --servers) servers=1; shift ;;
    *) echo "usage: bash bench/gui_wakeups.sh [--seconds N] [--build DIR]" >&2; exit 2 ;;
    esac
done
kestrel="$build/src/kestrel"
upssim="$build/src/kestrel-upssim"
[[ -x "$kestrel" && -x "$upssim" ]] || { echo "build kestrel and kestrel-upssim in $build first" >&2; exit 1; }
ticks=$(getconf CLK_TCK)

work=$(mktemp -d)
cleanup() {
    kill "${pid:-}" "${sim:-}" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$upssim" --paced --verbose >"$work/sim.out" 2>"$work/sim.log" &
sim=$!
device=
for _ in $(seq 50); do
    device=$(head -n 1 "$work/sim.out" 2>/dev/null)
    [[ -n "$device" ]] && break
    sleep 0.1
done
printf 'COM1=%s\nCOM2=/dev/kestrel-no-such-tty\n' "$device" >"$work/comports.ini"
mkdir -m 700 "$work/runtime"
if ((servers)); then
    nut_port=$((20000 + RANDOM % 20000))
    printf '[nut]\nlisten = 127.0.0.1:%d\n\n[metrics]\nlisten = 127.0.0.1:%d\n' "$nut_port" "$((nut_port + 1))" \
        >"$work/server.ini"
    chmod 600 "$work/server.ini"
fi
env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$kestrel" --workdir "$work" >"$work/out.log" 2>&1 &
pid=$!
sleep 15 # the search, the first pass and the day file's start are not the steady state

switches() { awk '/ctxt_switches/ {n += $2} END {print n}' "/proc/$pid/task/$1/status"; }
link_tid() {
    local t
    for t in /proc/$pid/task/*; do
        [[ $(cat "$t/comm") == kestrel-link ]] && { basename "$t"; return; }
    done
}
host_bytes() { grep -c 'хост -> UPS' "$work/sim.log"; }
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

link=$(link_tid)
gui0=$(switches "$pid") link0=$(switches "$link") cpu0=$(cpu) bytes0=$(host_bytes)
sleep "$seconds"
gui1=$(switches "$pid") link1=$(switches "$link") cpu1=$(cpu) bytes1=$(host_bytes)

exchanges=$((bytes1 - bytes0))
((exchanges > 0)) || { echo "no exchanges in ${seconds} s" >&2; exit 1; }
awk -v g=$((gui1 - gui0)) -v l=$((link1 - link0)) -v c=$((cpu1 - cpu0)) -v e="$exchanges" -v hz="$ticks" -v s="$seconds" 'BEGIN {
    printf "exchanges            %d in %d s (%.2f/s)\n", e, s, e / s
    printf "GUI thread wake-ups  %.2f an exchange\n", g / e
    printf "link thread wake-ups %.2f an exchange\n", l / e
    printf "process CPU          %.3f ms an exchange\n", 1000 * c / hz / e
}'
