#!/bin/sh
# Builds the benchmarks (RelWithDebInfo, in build-bench) and runs them all, printing the
# figures. The machine's load is printed with each CPU-sensitive figure: run it on a quiet
# machine, since other builds running at the same time make the timings noisy.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
benches="bench_link_idle bench_exchange bench_poll_cycle bench_records bench_display bench_gui_stall bench_actions bench_history bench_stale bench_soak bench_kill_power bench_battery bench_battery_accuracy bench_remote bench_remote_set bench_nut_crowd"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
# shellcheck disable=SC2086
ninja -C "$build" -j2 $benches kestrel kestrel-headless || exit 1

echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=""
for b in $benches; do
    echo
    echo "== $b"
    if [ "$b" = bench_records ] || [ "$b" = bench_display ] || [ "$b" = bench_history ]; then
        "$build/bench/$b" --benchmark_counters_tabular=true
    else
        "$build/bench/$b"
    fi
    rc=$?
    [ $rc -eq 0 ] || failed="$failed $b($rc)"
done
echo
if [ -n "$failed" ]; then
    echo "== goals missed or errors:$failed"
    exit 1
fi
echo "== all benchmarks ran"
