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
    -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF
ninja -C "$build" -j "$jobs" fuzz_all

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings="$build/findings"
mkdir -p "$findings"
failed=0
for seeds in "$repo"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    work=$(mktemp -d)
    echo "== fuzz_$name ($seconds s)"
    # New inputs go to a scratch directory; the committed seeds are only read.
    if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" "$seeds" 2>&1 | tail -n 25; then
        echo "FAILED: fuzz_$name" >&2
        failed=1
    fi
    rm -rf "$work"
done
exit "$failed"
