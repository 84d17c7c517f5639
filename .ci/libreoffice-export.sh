#!/usr/bin/env bash
# CI stage: installs LibreOffice (headless Calc) when it is missing and runs the test that
# converts an exported workbook with it. The README's test command skips that test when
# LibreOffice is absent; here a skip is a failure.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
jobs=${KESTREL_JOBS:-2}

if ! command -v soffice >/dev/null 2>&1; then
    as_root=()
    ((EUID == 0)) || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
        install -y --no-install-recommends libreoffice-calc-nogui
fi

cmake -S "$repo" -B "$build" -G Ninja -DKESTREL_TESTS=ON -DKESTREL_BENCH=OFF >/dev/null
ninja -C "$build" -j "$jobs" test_office
out=$("$build/tests/test_office" --gtest_filter='LibreOfficeReadBack.*' 2>&1) || {
    echo "$out"
    exit 1
}
echo "$out"
if grep -q '\[  SKIPPED \]' <<<"$out"; then
    echo "libreoffice-export: the LibreOffice test was skipped" >&2
    exit 1
fi
