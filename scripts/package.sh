#!/usr/bin/env bash
# Builds Kestrel's Debian package: a Release build of kestrel and kestrel-upssim in
# build-package/, then CPack. Prints the path of the .deb as its last line.
#
#   bash scripts/package.sh
#   sudo apt install ./build-package/kestrel_*.deb
#
# On a fresh Debian 12 machine it first installs the build dependencies and what CPack's .deb
# generator needs besides: `file`, and `dpkg-dev` for the shared-library dependencies.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KESTREL_JOBS:-2}
build="$repo/build-package"

bash "$repo/scripts/install-deps.sh" --package

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF -DKESTREL_BENCH=OFF
ninja -C "$build" -j "$jobs" kestrel kestrel-headless kestrel-upssim
rm -f "$build"/kestrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)

debs=("$build"/kestrel_*.deb)
if [[ ! -f "${debs[0]}" ]]; then
    echo "package.sh: CPack made no .deb in $build" >&2
    exit 1
fi
echo "package.sh: built ${debs[0]}"
echo "${debs[0]}"
