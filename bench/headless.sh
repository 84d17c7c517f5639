#!/usr/bin/env bash
# Kestrel with and without its window, each against its own fresh simulated UPS (paced at
# 2400 bit/s) for the same time: start to the first polled reply, CPU while polling (whole
# process, from /proc/<pid>/stat), and resident memory at the end (VmRSS, VmHWM).
#
#   bash bench/headless.sh [--seconds 60] [--build DIR]
#
# The window runs under the offscreen platform; the headless run with no display variable.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=60
build="$repo/build"
while (($#)); do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: bash bench/headless.sh [--seconds N] [--build DIR]" >&2; exit 2 ;;
    esac
done
kestrel="$build/src/kestrel"
upssim="$build/src/kestrel-upssim"
[[ -x "$kestrel" && -x "$upssim" ]] || { echo "build kestrel and kestrel-upssim in $build first" >&2; exit 1; }
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

run() {
    local mode=$1
    local work
    work=$(mktemp -d)
    "$upssim" --paced >"$work/sim.out" 2>"$work/sim.log" &
    local sim=$!
    local device=
    for _ in $(seq 50); do
        device=$(head -n 1 "$work/sim.out" 2>/dev/null)
        [[ -n "$device" ]] && break
        sleep 0.1
    done
    printf 'COM1=%s\nCOM2=/dev/kestrel-no-such-tty\n' "$device" >"$work/comports.ini"
    mkdir -m 700 "$work/runtime"
    local t0
    t0=$(date +%s.%N)
    if [[ $mode == headless ]]; then
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$kestrel" --headless --workdir "$work" \
            >"$work/out.log" 2>&1 &
    else
        env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$kestrel" --workdir "$work" \
            >"$work/out.log" 2>&1 &
    fi
    local pid=$!
    # The first polled reading in the day file's journal or the day file: the first "L".
    local first=
    for _ in $(seq 600); do
        if grep -aqE '[0-9]{3}\.[0-9]' "$work"/[0-9][0-9][0-9][0-9][0-9][0-9] "$work/readings.journal" 2>/dev/null; then
            first=$(date +%s.%N)
            break
        fi
        sleep 0.05
    done
    local c0 c1
    c0=$(cpu_ticks "$pid")
    sleep "$seconds"
    c1=$(cpu_ticks "$pid")
    local rss hwm
    rss=$(status_kb "$pid" VmRSS)
    hwm=$(status_kb "$pid" VmHWM)
    kill -TERM "$pid"
    wait "$pid"
    kill -TERM "$sim"
    wait "$sim" 2>/dev/null
    printf '%-9s start to first reading %6.2f s   CPU %6.3f %% of a core   RSS %6.1f MB (peak %6.1f MB)\n' \
        "$mode" "$(echo "${first:-0} - $t0" | bc)" \
        "$(echo "scale=6; ($c1 - $c0) * 100 / $ticks / $seconds" | bc)" \
        "$(echo "scale=1; $rss / 1024" | bc)" "$(echo "scale=1; $hwm / 1024" | bc)"
    rm -rf "$work"
}

run window
run headless
