#!/usr/bin/env bash
# The package as it runs: Debian 12 booted in systemd-nspawn with a real systemd as PID 1, the
# .deb installed, the simulated unit (kestrel-upssim, outside the container, on a pseudo-terminal
# bound in as /dev/ttyS0) as the UPS, the service enabled with its NUT server on.
#
#   bash .ci/container.sh build-package/kestrel_<version>_<arch>.deb
#
# It checks, in the first boot: the service active with its status line, upsc against it,
# `systemctl reload` keeping the PID, the watchdog restarting a stopped (SIGSTOP) process. Then
# the power-down cases, one boot each, judged by the bytes the simulated unit received after the
# shutdown hooks started: on battery with upsmon's default flag /etc/killpower ("S"), on battery
# with a flag of its own named in server.ini as the README sets it up ("S"), on mains ("@000"),
# a reboot with the flag (nothing), a power-off without the flag (nothing).
# It prints what it measured: start to READY, the hook's start to the unit's confirmation in
# each case, the watchdog's restart.
#
# It skips, with the reason, where the container cannot be made or booted here (not root, no
# systemd-nspawn or debootstrap, no Debian archive, a container without the privileges).
# The minimal root file system (debootstrap minbase, systemd, dbus, nut-client and the .deb's
# dependencies) is kept as a tarball in /var/cache/kestrel-ci (KESTREL_CI_CACHE), named after
# its package list, so a second run does not download it again.
set -euo pipefail

deb=$(realpath "${1:?usage: container.sh KESTREL.deb}")
cache=${KESTREL_CI_CACHE:-/var/cache/kestrel-ci}
suite=bookworm
work=
nspawn_pid=
sim_pid=
sim_reader=

say() { echo "container: $*"; }
skip() {
    say "SKIPPED: $*"
    exit 0
}
fail() {
    echo "container: FAIL: $*" >&2
    exit 1
}

stop_sim() {
    if [[ -n "$sim_pid" ]]; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
    if [[ -n "$sim_reader" ]]; then
        wait "$sim_reader" 2>/dev/null || true
        sim_reader=
    fi
}

stop_container() {
    if [[ -n "$nspawn_pid" ]]; then
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$nspawn_pid" 2>/dev/null || true
        wait "$nspawn_pid" 2>/dev/null || true
        nspawn_pid=
    fi
}

cleanup() {
    stop_container
    stop_sim
    [[ -z "$work" ]] || rm -rf "$work"
}
trap cleanup EXIT

((EUID == 0)) || skip "not root: systemd-nspawn and debootstrap need root"
for tool in systemd-nspawn debootstrap nsenter python3 zstd; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh --package installs it)"
done
[[ -f "$deb" ]] || fail "no package at $deb"

work=$(mktemp -d /var/tmp/kestrel-container.XXXXXX)
chmod 755 "$work"

# --- The root file system, from the cache or made anew --------------------------------------

# The mirror apt uses here (deb.debian.org when none is found).
mirror=$(
    {
        sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
        sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\)[[:space:]]\+bookworm[[:space:]].*/\2/p' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    } | tr ' ' '\n' | grep -E '/debian/?$' | head -n 1 || true
)
mirror=${mirror:-http://deb.debian.org/debian}

# The .deb's dependencies (the first of each alternative, without versions).
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep -v '^$')
packages=$(printf '%s\n' systemd systemd-sysv dbus nut-client $depends | sort -u | tr '\n' ',' | sed 's/,$//')
key=$(printf '%s %s minbase %s\n' "$suite" "$mirror" "$packages" | sha256sum | cut -c1-16)
tarball="$cache/rootfs-$suite-$key.tar.zst"
root="$work/root"
mkdir -p "$root"

if [[ ! -f "$tarball" ]]; then
    say "making the root file system ($packages) from $mirror"
    mkdir -p "$cache"
    started=$SECONDS
    if ! timeout 1200 debootstrap --variant=minbase --include="$packages" "$suite" "$work/boot" "$mirror" \
        >"$work/debootstrap.log" 2>&1; then
        tail -n 20 "$work/debootstrap.log" >&2
        skip "debootstrap from $mirror failed (above): the container is not made"
    fi
    # What a booted container needs and debootstrap leaves out.
    rm -f "$work/boot/var/cache/apt/archives/"*.deb
    tar --numeric-owner --zstd -C "$work/boot" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf "$work/boot"
    # One root file system is kept: those of other package lists go.
    find "$cache" -maxdepth 1 -name 'rootfs-*.tar.zst' ! -name "$(basename "$tarball")" -delete
    say "root file system made in $((SECONDS - started)) s: $tarball ($(du -h "$tarball" | cut -f1))"
fi
if ! out=$(tar --numeric-owner --zstd -C "$root" -xpf "$tarball" 2>&1); then
    skip "the root file system cannot be unpacked here (no privileges to make its owners?): $(head -n 3 <<<"$out")"
fi

# Can nspawn start a container here at all? (Not, for example, inside a container without the
# privileges to make namespaces and mounts.)
if ! out=$(timeout 60 systemd-nspawn --quiet --keep-unit --register=no --private-network -D "$root" \
    /bin/true </dev/null 2>&1); then
    skip "systemd-nspawn cannot start a container here: $out"
fi

# The package and the set-up the README describes.
cp "$deb" "$root/tmp/kestrel.deb"
if ! chroot "$root" dpkg -i /tmp/kestrel.deb >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log" >&2
    fail "dpkg -i in the container (a dependency missing from the root file system?)"
fi
rm -f "$root/tmp/kestrel.deb"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
echo kestrel-ci >"$root/etc/hostname"
printf 'COM1=/dev/ttyS0\n' >"$root/var/lib/kestrel/comports.ini"
chroot "$root" chown kestrel:kestrel /var/lib/kestrel/comports.ini
chroot "$root" systemctl enable kestrel.service >/dev/null 2>&1 || fail "systemctl enable kestrel in the container"
# upsmon is not configured here: its unit would only fail.
chroot "$root" systemctl mask nut-monitor.service >/dev/null 2>&1 || true
# Marks the moment the shutdown hooks start (they run in parallel), on the clock the host shares.
mkdir -p "$root/ci"
cat >"$root/usr/lib/systemd/system-shutdown/00-kestrel-ci-mark" <<'EOF'
#!/bin/sh
echo "$(date +%s.%N) $1" >/ci/mark
EOF
chmod 755 "$root/usr/lib/systemd/system-shutdown/00-kestrel-ci-mark"

# --- One boot -----------------------------------------------------------------------------

# start_sim NAME: a fresh simulated unit; $device is its pseudo-terminal, $sim_t0 the moment it
# started (epoch seconds), its byte trace goes to $work/NAME.bytes, its output lines to NAME.out.
start_sim() {
    local name=$1 fifo="$work/$1.fifo" fd
    rm -f "$fifo" "$work/ups.ctl"
    mkfifo "$fifo"
    "$work/pkg/usr/bin/kestrel-upssim" --verbose --set p=005 --set r=001 --control "$work/ups.ctl" \
        >"$fifo" 2>"$work/$name.bytes" &
    sim_pid=$!
    exec {fd}<"$fifo"
    device=
    read -r -t 10 device <&"$fd" || true
    sim_t0=$EPOCHREALTIME
    cat <&"$fd" >"$work/$name.out" &
    sim_reader=$!
    exec {fd}<&-
    [[ -c "$device" ]] || fail "the simulated unit did not start: $(cat "$work/$name.bytes")"
    # As a serial port is: the group dialout (the same number inside) may open it.
    chgrp dialout "$device"
    chmod 660 "$device"
}

control() {
    python3 - "$work/ups.ctl" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall((sys.argv[2] + "\n").encode())
print(s.makefile().readline().strip())
PY
}

in_ct() {
    local leader
    leader=$(pgrep -P "$nspawn_pid" | head -n 1)
    [[ -n "$leader" ]] || return 1
    nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd -- "$@"
}

# boot NAME: boots the container on the simulated unit NAME and waits until it is up.
boot() {
    local name=$1 state=
    rm -f "$root/ci/mark"
    # The container's /dev has no kernel log: a file of the check's stands in for it, so what
    # the hook writes there can be read afterwards.
    : >"$work/$name.kmsg"
    systemd-nspawn --quiet --keep-unit --register=no --private-network --boot --console=pipe \
        -D "$root" --bind="$device:/dev/ttyS0" --bind="$root/ci:/ci" --bind="$work/$name.kmsg:/dev/kmsg" \
        </dev/null >"$work/$name.console" 2>&1 &
    nspawn_pid=$!
    local started=$SECONDS
    while ((SECONDS - started < 90)); do
        kill -0 "$nspawn_pid" 2>/dev/null || break
        state=$(in_ct timeout 5 systemctl is-system-running 2>/dev/null || true)
        [[ "$state" == running || "$state" == degraded ]] && break
        sleep 0.5
    done
    if [[ "$state" != running && "$state" != degraded ]]; then
        tail -n 30 "$work/$name.console" >&2
        if ((first_boot)); then
            skip "the container did not boot here (its console above; state '${state:-none}')"
        fi
        fail "the container did not boot (state '${state:-none}')"
    fi
    first_boot=0
    [[ "$state" == running ]] || say "$name: booted degraded: $(in_ct systemctl --failed --no-legend --plain | tr '\n' ' ')"
}

# power_off NAME VERB: powers the container off (VERB poweroff or reboot) and waits until it ended.
power_off() {
    local name=$1 verb=$2
    # Its answer may be lost as the manager goes down ("Connection reset by peer"): the end of
    # the container is what counts.
    in_ct systemctl --no-block "$verb" >"$work/$name.systemctl" 2>&1 || true
    local started=$SECONDS
    while kill -0 "$nspawn_pid" 2>/dev/null && ((SECONDS - started < 90)); do
        sleep 0.2
    done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
        tail -n 30 "$work/$name.console" "$work/$name.systemctl" >&2
        fail "$name: the container did not end within 90 s of $verb"
    fi
    wait "$nspawn_pid" 2>/dev/null || true
    nspawn_pid=
}

# The moment the hooks started, in ms of the simulated unit's own clock.
mark_ms() {
    [[ -f "$root/ci/mark" ]] || fail "$1: the shutdown hooks did not run (no mark)"
    awk -v t0="$sim_t0" '{ printf "%.0f", ($1 - t0) * 1000 }' "$root/ci/mark"
}

# The byte trace's lines: "  1234.5 хост -> UPS 0x53 S" (ms since the unit started).
hex_awk='function byte(h,  i, v) { h = tolower(substr(h, 3)); v = 0; for (i = 1; i <= length(h); ++i) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return sprintf("%c", v) }'

# sent_after NAME MS: what the host sent the unit after MS, as text.
sent_after() {
    awk -v from="$2" "$hex_awk"' $1 >= from && $2 == "хост" { printf "%s", byte($5) }' "$work/$1.bytes"
}

# confirmed_ms NAME MS COMMAND: ms from MS to the unit's "OK" (or "*") that follows COMMAND's
# last byte sent after MS; empty when it never came.
confirmed_ms() {
    awk -v from="$2" -v cmd="$3" "$hex_awk"'
        $1 < from { next }
        $2 == "хост" { sent = sent byte($5); if (substr(sent, length(sent) - length(cmd) + 1) == cmd) { armed = 1; reply = "" }; next }
        armed && $2 == "UPS" { reply = reply byte($5); if (reply ~ /^(OK|\*)/) { printf "%.0f", $1 - from; exit } }
    ' "$work/$1.bytes"
}

dpkg-deb -x "$deb" "$work/pkg"
first_boot=1
declare -A figures

# The service's server.ini for every case but the custom flag: the NUT server on, upsmon's user,
# the flag where upsmon puts it by default; the service's own file, as the README makes it.
default_server_ini() {
    install -o 0 -m 600 /dev/stdin "$root/var/lib/kestrel/server.ini" <<'EOF'
[nut]
listen = 127.0.0.1:3493
[user monuser]
password = secret
primary = true
EOF
    chroot "$root" chown kestrel:kestrel /var/lib/kestrel/server.ini
}

# --- Boot 1: the service, then on battery with upsmon's default flag -------------------------

start_sim battery-default-flag
say "booting Debian 12 with $(basename "$deb") (unit on $device as /dev/ttyS0)"
default_server_ini
boot battery-default-flag

in_ct systemctl is-active --quiet kestrel.service || fail "kestrel.service is not active: $(in_ct systemctl status kestrel.service --no-pager 2>&1 || true)"
ready_us=$(in_ct systemctl show -p ExecMainStartTimestampMonotonic -p ActiveEnterTimestampMonotonic kestrel.service |
    awk -F= '{ v[$1] = $2 } END { print v["ActiveEnterTimestampMonotonic"] - v["ExecMainStartTimestampMonotonic"] }')
figures[ready]=$(awk -v us="$ready_us" 'BEGIN { printf "%.2f s", us / 1e6 }')
# The status line follows the unit once it is found.
status=
for _ in $(seq 60); do
    status=$(in_ct systemctl status kestrel.service --no-pager 2>&1 | sed -n 's/^ *Status: //p' || true)
    [[ "$status" == *"на COM1"* ]] && break
    sleep 0.5
done
[[ "$status" == *"на COM1 (/dev/ttyS0)"* ]] || fail "systemctl status shows no status line naming the unit: '$status'"
say "systemctl status: Status: $status"
upsc=$(in_ct timeout 10 upsc kestrel@localhost 2>&1) || fail "upsc kestrel@localhost: $upsc"
grep -q '^ups.status: OL' <<<"$upsc" || fail "upsc shows no ups.status OL: $upsc"
grep -q '^input.voltage: ' <<<"$upsc" || fail "upsc shows no input.voltage: $upsc"
say "upsc kestrel@localhost: $(grep -E '^(ups.model|ups.status|battery.charge):' <<<"$upsc" | tr '\n' ' ')"

main_pid=$(in_ct systemctl show -p MainPID --value kestrel.service)
in_ct systemctl reload kestrel.service || fail "systemctl reload kestrel"
sleep 2
in_ct systemctl is-active --quiet kestrel.service || fail "the service ended at its reload"
[[ "$(in_ct systemctl show -p MainPID --value kestrel.service)" == "$main_pid" ]] || fail "the reload restarted the service"
in_ct timeout 10 upsc kestrel@localhost ups.status >/dev/null 2>&1 || fail "upsc after the reload"
say "systemctl reload kept PID $main_pid"

# The watchdog: a stopped process pings no more, systemd restarts the service.
in_ct kill -STOP "$main_pid" || fail "could not stop the service's process $main_pid"
stopped_at=$EPOCHREALTIME
new_pid=
while awk -v t="$stopped_at" -v now="$EPOCHREALTIME" 'BEGIN { exit !(now - t < 120) }'; do
    new_pid=$(in_ct systemctl show -p MainPID --value kestrel.service 2>/dev/null || true)
    if [[ -n "$new_pid" && "$new_pid" != 0 && "$new_pid" != "$main_pid" ]] &&
        in_ct systemctl is-active --quiet kestrel.service; then
        break
    fi
    new_pid=
    sleep 0.5
done
[[ -n "$new_pid" ]] || fail "the watchdog did not restart the stopped service within 120 s"
figures[watchdog]=$(awk -v t="$stopped_at" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", now - t }')
in_ct journalctl -u kestrel.service --no-pager -b 2>/dev/null | grep -qi 'watchdog timeout' ||
    fail "the journal does not say the watchdog ended it"
say "the watchdog restarted the stopped service (PID $main_pid -> $new_pid) after ${figures[watchdog]}"

# set_case NAME MAINS FLAG: the mains of the simulated unit and the flag file for one case.
set_case() {
    local name=$1 mains=$2 flag=$3
    [[ "$(control "mains $mains")" == OK ]] || fail "$name: the simulated unit did not take 'mains $mains'"
    in_ct rm -f /etc/killpower /run/nut/killpower
    if [[ -n "$flag" ]]; then
        in_ct sh -c "mkdir -p \"\$(dirname $flag)\" && touch $flag" || fail "$name: could not make $flag"
    fi
    # The service sees the mains as the hook will.
    sleep 1
}

# judge NAME EXPECTED: the bytes sent after the hooks started, against EXPECTED
# (an extended regular expression over them; '^$' for nothing).
failures=()
judge() {
    local name=$1 expected=$2 from sent ok=1 confirm
    from=$(mark_ms "$name")
    sent=$(sent_after "$name" "$from")
    [[ "$sent" =~ $expected ]] || ok=0
    case "$sent" in
    *S*) confirm=$(confirmed_ms "$name" "$from" S) ;;
    *@000*) confirm=$(confirmed_ms "$name" "$from" @000) ;;
    *) confirm= ;;
    esac
    [[ -z "$confirm" ]] || figures[$name]="$confirm ms"
    if ((ok)); then
        say "$name: sent after the hook started: '${sent}'${confirm:+, confirmed $confirm ms after the hook started}"
    else
        failures+=("$name: sent '${sent}' after the hook started, wanted /$expected/")
    fi
}

# output_off NAME: the simulated unit's output goes off (the grace delay is 5 s).
output_off() {
    local name=$1
    for _ in $(seq 40); do
        grep -q 'Выход ИБП выключен' "$work/$name.out" && return 0
        sleep 0.25
    done
    failures+=("$name: the simulated unit's output did not go off within 10 s")
}

# heard NAME: the hook's lines reached the kernel log (each "kestrel: ..." there).
heard() {
    local name=$1 lines
    lines=$(grep -a 'kestrel' "$work/$name.kmsg" || true)
    if [[ -n "$lines" ]]; then
        say "$name: the hook's lines in the kernel log: $(tr '\n' '|' <<<"$lines")"
    else
        failures+=("$name: the hook wrote nothing to /dev/kmsg")
    fi
}

set_case battery-default-flag off /etc/killpower
power_off battery-default-flag poweroff
# Y finds the unit, Q reads "on battery", S is the command; then the delays are read.
judge battery-default-flag '^YQSpre$'
heard battery-default-flag
output_off battery-default-flag
stop_sim

# --- The other power-down cases, one boot each ---------------------------------------------

# On battery, the flag where server.ini names it, the file made as the README says.
start_sim battery-custom-flag
boot battery-custom-flag
in_ct sh -c 'install -o kestrel -g kestrel -m 600 /dev/stdin /var/lib/kestrel/server.ini <<EOF
[nut]
listen = 127.0.0.1:3493
[user monuser]
password = secret
primary = true
[shutdown]
flag = /run/nut/killpower
EOF
systemctl reload kestrel.service' || fail "battery-custom-flag: could not write server.ini"
set_case battery-custom-flag off /run/nut/killpower
power_off battery-custom-flag poweroff
judge battery-custom-flag '^YQSpre$'
heard battery-custom-flag
output_off battery-custom-flag
stop_sim
# Back to the default flag for the cases that follow.
default_server_ini

start_sim mains
boot mains
set_case mains on /etc/killpower
power_off mains poweroff
# On mains "@000": off after the grace delay, back after the wake-up delay; never the K pair.
judge mains '^YQ@000pre$'
heard mains
output_off mains
stop_sim

start_sim reboot
boot reboot
set_case reboot off /etc/killpower
power_off reboot reboot
judge reboot '^$'
stop_sim

start_sim no-flag
boot no-flag
set_case no-flag off ''
power_off no-flag poweroff
judge no-flag '^$'
# It says why it did nothing.
heard no-flag
stop_sim

say "figures: start to READY ${figures[ready]}; watchdog restart ${figures[watchdog]};" \
    "hook start to the unit's confirmation: battery, default flag ${figures[battery-default-flag]:-none};" \
    "battery, custom flag ${figures[battery-custom-flag]:-none}; mains ${figures[mains]:-none}"
if ((${#failures[@]})); then
    printf 'container: FAIL: %s\n' "${failures[@]}" >&2
    exit 1
fi
say "OK"
