#!/usr/bin/env bash
# The libFuzzer targets (fuzz/): built with clang++ under AddressSanitizer + UBSan, each run for a
# bounded time on its committed seed corpus. A crash, a hang (over 5 s for one input), a broken
# promise or a sanitizer report fails the stage; the input that did it is kept in build-fuzz/findings.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KESTREL_JOBS:-2}
seconds=${KESTREL_FUZZ_SECONDS:-20}
build="$repo/build-fuzz"

bash "$repo/scripts/install-deps.sh" --fuzz
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF -DKESTREL_LINE_TABLES=ON
ninja -C "$build" -j "$jobs" fuzz_all

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings="$build/findings"
mkdir -p "$findings"
logs=$(mktemp -d)

# One fuzzer's run; its report goes to $logs/<name>.log, its verdict to $logs/<name>.failed.
fuzz_one() {
    local name=$1 seeds=$2 work
    work=$(mktemp -d)
    # New inputs go to a scratch directory; the committed seeds are only read.
    if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" "$seeds" >"$logs/$name.log" 2>&1; then
        touch "$logs/$name.failed"
    fi
    rm -rf "$work"
}

# Each fuzzer keeps one core busy: as many run at once as there are build jobs.
names=()
for seeds in "$repo"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    names+=("$name")
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    fuzz_one "$name" "$seeds" &
done
wait

failed=0
for name in "${names[@]}"; do
    echo "== fuzz_$name ($seconds s)"
    tail -n 25 "$logs/$name.log"
    if [[ -e "$logs/$name.failed" ]]; then
        echo "FAILED: fuzz_$name" >&2
        failed=1
    fi
done
rm -rf "$logs"
exit "$failed"
