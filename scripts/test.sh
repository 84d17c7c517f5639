#!/usr/bin/env bash
# Builds Kestrel with its tests in build/ and runs the whole suite with ctest.
# Exits with ctest's status: non-zero when any test fails.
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
if ((status == 0)); then
    echo "test.sh: all tests passed"
else
    echo "test.sh: tests FAILED (ctest status $status)" >&2
fi
exit "$status"
