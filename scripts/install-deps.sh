#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrel needs to build, test and run its demo.
# Quick no-op when everything is present; apt-get runs only for what is missing.
#
#   bash scripts/install-deps.sh                # build, tests, benchmarks, demo
#   bash scripts/install-deps.sh --screenshots  # also ImageMagick, for screenshots
#   bash scripts/install-deps.sh --package      # also what building and checking the .deb needs
#   bash scripts/install-deps.sh --fuzz         # also clang and libFuzzer, for fuzz/
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libqt6opengl6-dev qt6-charts-dev
    libgtest-dev libgmock-dev libfreexl-dev
    xvfb xauth fonts-dejavu-core
    libbenchmark-dev
    prometheus dbus # promtool checks the metrics page; dbus-run-session for the notifications
    nut-client      # upsc and upsmon, the real clients of the NUT server tests
    nut-server      # upsd and its apcsmart driver: the test that compares replies with upsd
    strace          # kill-power's test that it opens no file for writing
    libsystemd-dev  # sd_notify for the service (kestrel-headless only)
)

for arg in "$@"; do
    case "$arg" in
    --screenshots) packages+=(imagemagick) ;;
    # python3: the check's notification socket; systemd-container, debootstrap, zstd: the
    # package booted in a container (.ci/container.sh)
    --package) packages+=(file dpkg-dev desktop-file-utils appstream systemd python3 systemd-container debootstrap zstd) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;; # libFuzzer for fuzz/ and .ci/fuzz.sh
    -h | --help)
        sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "install-deps: unknown option $arg" >&2
        exit 2
        ;;
    esac
done

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "install-deps: this script is for Debian 12 (dpkg/apt); install the packages by hand:" >&2
    echo "  ${packages[*]}" >&2
    exit 1
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

if ((EUID == 0)); then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: run this script as root, or install sudo" >&2
    exit 1
fi

echo "install-deps: installing ${missing[*]}"
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
# Without systemd as PID 1 (a container, a chroot) the packages' init scripts would start their
# daemons here (nut-server's upsd, udev): a policy-rc.d that refuses every start keeps them off
# while apt runs. The tests start the upsd they need themselves, on ports of their own.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -d /run/systemd/system && ! -e "$policy" ]]; then
    printf '#!/bin/sh\n# install-deps.sh: no daemon starts while it installs\nexit 101\n' |
        "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    own_policy=1
    trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
"${apt_get[@]}" update
"${apt_get[@]}" install -y "${missing[@]}"
if ((own_policy)); then
    "${as_root[@]}" rm -f "$policy"
    trap - EXIT
fi
