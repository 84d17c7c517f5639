#!/usr/bin/env bash
# Builds Kestrel and runs it against the simulated UPS, no hardware needed.
#
#   bash scripts/demo.sh [kestrel-upssim options]    e.g.  bash scripts/demo.sh --v IWI --paced
#
# The simulator starts with --demo (its readings drift, so the gauges move), a mains failure
# every 90 s (alert messages) and a battery that has aged (--battery-age), plus any options
# given here. Kestrel runs in demo/ (comports.ini, help/, and the files it writes: report.txt,
# kestrel.ini, day files, battery.csv). Closing Kestrel stops the simulator.
# The port is demo/ups, a symbolic link to the simulator's pseudo-terminal, so a simulated cable
# pull and return (kill -USR1 / -USR2 on the simulator's pid, printed at start) brings the unit
# back under the same name, as /dev/serial/by-id/... does for a USB adapter.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KESTREL_JOBS:-2}
build="$repo/build"
demo="$repo/demo"

bash "$repo/scripts/install-deps.sh"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" -j "$jobs" kestrel kestrel-upssim kestrel-demoday

mkdir -p "$demo"
# A made-up year of day files and outages when demo/ has no battery history, for the battery page;
# then yesterday's day file, made up when there is none, for the history page to show.
if [[ ! -f "$demo/battery.csv" ]]; then
    "$build/src/kestrel-demoday" --year "$demo"
fi
"$build/src/kestrel-demoday" "$demo"
# The simulated battery was fitted on the date battery.csv records, so the unit and the history
# agree (a changed date would start the passport afresh).
fitted=$(grep -E '^[^,]*,battery_date,' "$demo/battery.csv" 2>/dev/null | tail -n 1 | awk -F, '{print $NF}' || true)
battery_age=${fitted:-12}
port_link="$demo/ups"
sim_out="$demo/upssim.out"
sim_log="$demo/upssim.log"
rm -f "$sim_out"

sim_pid=
stop_simulator() {
    if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        echo "demo: simulated UPS stopped"
    fi
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/src/kestrel-upssim" --demo --outages 90 --battery-age "$battery_age" --link "$port_link" "$@" \
    >"$sim_out" 2>"$sim_log" &
sim_pid=$!

# The first line the simulator prints is its pseudo-terminal's device path.
device=
for _ in $(seq 100); do
    if [[ -s "$sim_out" ]] && (($(wc -l <"$sim_out") >= 1)); then
        device=$(head -n 1 "$sim_out")
        break
    fi
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [[ -z "$device" || ! -c "$device" ]]; then
    echo "demo: the simulated UPS did not start; its messages:" >&2
    cat "$sim_log" >&2 || true
    exit 1
fi
echo "demo: simulated UPS on $device (pid $sim_pid, log $sim_log)"
echo "demo: pull the cable: kill -USR1 $sim_pid; put it back: kill -USR2 $sim_pid"

printf 'COM1=%s\n' "$port_link" >"$demo/comports.ini"
rm -rf "$demo/help"
cp -R "$build/src/help" "$demo/help"

kestrel=("$build/src/kestrel")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "demo: no DISPLAY or WAYLAND_DISPLAY: Kestrel runs inside a virtual X server (xvfb-run)," >&2
    echo "demo: so its window is not visible. To see it, run this script from a desktop session" >&2
    echo "demo: or over 'ssh -X'. Stop with Ctrl+C." >&2
    kestrel=(xvfb-run -a "${kestrel[@]}")
fi

echo "demo: starting Kestrel in $demo"
status=0
(cd "$demo" && exec "${kestrel[@]}") || status=$?
echo "demo: Kestrel exited with status $status"
exit "$status"
