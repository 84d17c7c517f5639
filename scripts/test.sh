#!/usr/bin/env bash
# Builds Kestrel with its tests in build/ and runs the whole suite with ctest.
# Exits with ctest's status: non-zero when any test fails (or a test skips without its reason).
# Ends with the skipped tests, each with its reason.
#
# KESTREL_JOBS sets the parallel compile jobs (default 2), KESTREL_TEST_JOBS the parallel tests
# (default twice that: most tests spend their time waiting on the simulated unit's timing).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KESTREL_JOBS:-2}
test_jobs=${KESTREL_TEST_JOBS:-$((jobs * 2))}
build="$repo/build"

bash "$repo/scripts/install-deps.sh"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=ON -DKESTREL_LINE_TABLES=ON
ninja -C "$build" -j "$jobs"

# Every test carries QT_QPA_PLATFORM=offscreen in its ctest environment, so no display is needed.
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$test_jobs" || status=$?

# Every skipped test with its reason (GoogleTest's "Skipped" line and what follows it in the
# test's output). ctest names skipped tests but shows none of their output. A skip that gives no
# reason fails the run: whoever reads the result must be able to tell why something did not run.
log="$build/Testing/Temporary/LastTest.log"
if [[ -f "$log" ]]; then
    skipped=$(awk -f "$repo/scripts/skip-reasons.awk" "$log")
    if [[ -n "$skipped" ]]; then
        echo "test.sh: skipped, and why (README: \"What the test command skips\"):"
        sed 's/^/  /' <<<"$skipped"
        if grep -q '<no reason given>$' <<<"$skipped"; then
            echo "test.sh: a test skipped without saying why" >&2
            ((status != 0)) || status=1
        fi
    fi
fi
if ((status == 0)); then
    echo "test.sh: all tests passed"
else
    echo "test.sh: tests FAILED (ctest status $status)" >&2
fi
exit "$status"
