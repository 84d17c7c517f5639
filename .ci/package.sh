#!/usr/bin/env bash
# CI stage: builds the Debian package (scripts/package.sh) and checks it.
#  1. dpkg-deb: the control fields (dependencies found from the linked libraries) and the files.
#  2. desktop-file-validate and appstreamcli validate on the files as packaged.
#  3. .ci/container.sh: the .deb installed in Debian 12 booted in systemd-nspawn, the service,
#     its watchdog and the power-down hook's cases under a real systemd.
#  4. As root, when kestrel is not installed already: apt installs the .deb on this machine,
#     the installed program starts from an empty home folder, finds a simulated UPS named in
#     ~/.local/share/kestrel/comports.ini and keeps its files there.
#  5. The service: systemd-analyze verify passes, the package made the user and its folder and
#     left the service disabled; only the program without a window links libsystemd. The
#     service's command runs as its user (through systemd where systemd runs, else as the unit
#     file says, under a notification socket of this script's that collects what sd_notify
#     sends) against the installed simulator: it says READY, a STATUS line naming the unit and
#     pings the watchdog; SIGHUP (the unit's reload) does not end it; it keeps readings in
#     /var/lib/kestrel and stops on SIGTERM.
#  6. The power-down hook: a reboot leaves it idle; a power-off without upsmon's flag does
#     nothing; `kestrel --kill-power --dry-run --force` finds the simulated unit where the service
#     last found it (lastport.ini). Then apt purges the package again, so the machine is left as
#     it was.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deb=$(bash "$repo/scripts/package.sh" | tail -n 1)
work=$(mktemp -d)
installed_here=0
sim_pid=
kestrel_pid=

service_pid=
service_started=0
notify_pid=
notify_dir=

cleanup() {
    local pid
    if ((service_started)); then
        systemctl stop kestrel.service >/dev/null 2>&1 || true
    fi
    for pid in "$service_pid" "$kestrel_pid" "$sim_pid" "$notify_pid"; do
        if [[ -n "$pid" ]]; then
            kill -TERM "$pid" 2>/dev/null || true
        fi
    done
    wait 2>/dev/null || true
    if ((installed_here)); then
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq kestrel >/dev/null ||
            echo "package: could not remove kestrel again" >&2
        [[ ! -e /var/lib/kestrel ]] || echo "package: purging left /var/lib/kestrel behind" >&2
    fi
    rm -rf "$work"
    [[ -z "$notify_dir" ]] || rm -rf "$notify_dir"
}
trap cleanup EXIT

fail() {
    echo "package: FAIL: $*" >&2
    exit 1
}

echo "package: checking $deb"
dpkg-deb -I "$deb" >"$work/info"
cat "$work/info"
grep -q '^ Package: kestrel$' "$work/info" || fail "package name"
depends=$(sed -n 's/^ Depends: //p' "$work/info")
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libsystemd0 procps; do
    grep -Eq "(^|, )${lib//+/\\+}( |,|\$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb --contents "$deb" | awk '{print $NF}' >"$work/contents"
for path in \
    ./usr/bin/kestrel \
    ./usr/bin/kestrel-upssim \
    ./usr/bin/kestrel-headless \
    ./usr/share/kestrel/help/index.html \
    ./usr/share/applications/org.example.kestrel.desktop \
    ./usr/share/metainfo/org.example.kestrel.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/org.example.kestrel.svg \
    ./usr/share/icons/hicolor/48x48/apps/org.example.kestrel.png \
    ./usr/share/icons/hicolor/256x256/apps/org.example.kestrel.png \
    ./usr/lib/systemd/system/kestrel.service \
    ./usr/lib/systemd/system-shutdown/kestrel-kill-power; do
    grep -qxF "$path" "$work/contents" || fail "missing $path"
done
dpkg-deb --contents "$deb" | grep -E '^-rwxr-xr-x .* \./usr/lib/systemd/system-shutdown/kestrel-kill-power$' >/dev/null ||
    fail "the shutdown hook is not executable"
if grep -q '^\./usr/bin/help' "$work/contents"; then
    fail "the help belongs in share/kestrel, not in bin/"
fi

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/org.example.kestrel.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.example.kestrel.metainfo.xml" ||
    fail "appstreamcli validate"
for size in 48 256; do
    file "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/org.example.kestrel.png" |
        grep -q "PNG image data, $size x $size" || fail "the ${size} px icon is not ${size} x ${size}"
done

# The package as it runs: booted in a Debian 12 container under a real systemd (skips, saying
# why, where no container can boot).
bash "$repo/.ci/container.sh" "$deb" || fail "the package under systemd in a container (above)"

if ((EUID != 0)); then
    echo "package: not root: the .deb is checked but not installed"
    exit 0
fi
if dpkg-query -W -f='${Status}' kestrel 2>/dev/null | grep -q 'install ok installed'; then
    echo "package: kestrel is installed on this machine already: not installing over it"
    exit 0
fi

echo "package: installing with apt"
env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends \
    "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get install"
}
installed_here=1
[[ -x /usr/bin/kestrel && -x /usr/bin/kestrel-upssim ]] || fail "programs not installed in /usr/bin"
if ldd /usr/bin/kestrel | grep -q 'not found'; then
    ldd /usr/bin/kestrel >&2
    fail "a library of kestrel is not installed"
fi

# The installed program, started as from a menu: in an empty home folder, no XDG_DATA_HOME.
home="$work/home"
data="$home/.local/share/kestrel"
mkdir -p "$data"
/usr/bin/kestrel-upssim >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
device=
for _ in $(seq 50); do
    device=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [[ -n "$device" ]] && break
    sleep 0.1
done
[[ -c "$device" ]] || fail "the installed simulator did not start"
printf 'COM1=%s\nCOM2=/dev/kestrel-no-such-tty\n' "$device" >"$data/comports.ini"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
(cd "$home" && exec env -u XDG_DATA_HOME HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen /usr/bin/kestrel) >"$work/kestrel.log" 2>&1 &
kestrel_pid=$!
started=$SECONDS
until [[ -f "$data/report.txt" && -f "$data/kestrel.ini" ]] || ((SECONDS - started > 30)); do
    sleep 0.5
done
sleep 8 # the search, the first pass and a few polls
kill -TERM "$kestrel_pid"
status=0
wait "$kestrel_pid" || status=$?
kestrel_pid=
((status == 0)) || {
    cat "$work/kestrel.log" >&2
    fail "kestrel ended with status $status"
}
[[ -f "$data/report.txt" ]] || fail "report.txt is not in $data"
day=$(date +%d%m%y)
[[ -f "$data/$day" ]] || fail "the day file $day is not in $data"
[[ ! -e "$home/report.txt" ]] || fail "report.txt was written into the home folder"
# Mains readings (ddd.d) in the day file: the program found the unit and polled it.
grep -aqE '[0-9]{3}\.[0-9]' "$data/$day" || fail "no readings in the day file: the simulated UPS was not polled"
echo "package: the installed program kept its files in ~/.local/share/kestrel: $(cd "$data" && printf '%s ' *)"

# The service.
unit=/usr/lib/systemd/system/kestrel.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
for setting in Type=notify WatchdogSec=30 Restart=always 'ExecReload=/bin/kill -HUP $MAINPID'; do
    grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
# sd_notify is the service's alone: the window's program does not link libsystemd itself.
readelf -d /usr/bin/kestrel-headless | grep -q 'NEEDED.*libsystemd' || fail "kestrel-headless does not link libsystemd"
if readelf -d /usr/bin/kestrel | grep -q 'NEEDED.*libsystemd'; then
    fail "the window's program links libsystemd"
fi
id -nG kestrel | tr ' ' '\n' | grep -qx dialout || fail "the user kestrel is not in the group dialout"
[[ "$(stat -c '%U %a' /var/lib/kestrel)" == "kestrel 750" ]] || fail "/var/lib/kestrel: $(stat -c '%U %a' /var/lib/kestrel)"
[[ ! -e /etc/systemd/system/multi-user.target.wants/kestrel.service ]] || fail "the service was enabled at installation"
# The simulated unit's port as a serial port is: the group dialout may open it.
chgrp dialout "$device" && chmod 660 "$device"
printf 'COM1=%s\n' "$device" >/var/lib/kestrel/comports.ini
chown kestrel:kestrel /var/lib/kestrel/comports.ini
if [[ -d /run/systemd/system ]]; then
    # Type=notify: start returns once the service said READY.
    systemctl start kestrel.service || fail "systemctl start kestrel"
    service_started=1
else
    # No systemd here (a container): the unit's own command, as its own user, with no display,
    # under a notification socket that collects READY, STATUS and WATCHDOG as systemd would.
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    user=$(sed -n 's/^User=//p' "$unit")
    watchdog=$(sed -n 's/^WatchdogSec=//p' "$unit")
    notify_dir=$(mktemp -d /tmp/kestrel-notify.XXXXXX)
    chmod 755 "$notify_dir"
    python3 - "$notify_dir/notify" "$work/notify.log" <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
with open(sys.argv[2], "a", buffering=1, encoding="utf-8") as log:
    while True:
        for line in s.recv(4096).decode("utf-8", "replace").split("\n"):
            if line:
                log.write(line + "\n")
PY
    notify_pid=$!
    for _ in $(seq 50); do
        [[ -S "$notify_dir/notify" ]] && break
        sleep 0.1
    done
    [[ -S "$notify_dir/notify" ]] || fail "the test's notification socket did not come up"
    # setpriv execs (runuser would stay as a parent that answers SIGTERM itself).
    (cd /var/lib/kestrel && exec setpriv --reuid="$user" --regid="$user" --init-groups -- \
        env -i PATH=/usr/bin:/bin NOTIFY_SOCKET="$notify_dir/notify" WATCHDOG_USEC=$((watchdog * 1000000)) \
        $exec_start) >"$work/service.log" 2>&1 &
    service_pid=$!
fi
started=$SECONDS
until grep -aqE '[0-9]{3}\.[0-9]' "/var/lib/kestrel/$day" 2>/dev/null || ((SECONDS - started > 60)); do
    sleep 1
done
if ((service_started)); then
    status_text=$(systemctl show -p StatusText --value kestrel.service)
    grep -q 'на COM1' <<<"$status_text" || fail "the service's status line names no unit: $status_text"
    main_pid=$(systemctl show -p MainPID --value kestrel.service)
    systemctl reload kestrel.service || fail "systemctl reload kestrel"
    sleep 2
    systemctl is-active --quiet kestrel.service || fail "the service ended at its reload"
    [[ "$(systemctl show -p MainPID --value kestrel.service)" == "$main_pid" ]] || fail "the reload restarted the service"
    [[ "$(systemctl show -p WatchdogUSec --value kestrel.service)" == 30s ]] || fail "no watchdog"
    echo "package: systemctl status: $status_text"
    systemctl stop kestrel.service || fail "systemctl stop kestrel"
    service_started=0
else
    started=$SECONDS
    until grep -qx 'WATCHDOG=1' "$work/notify.log" 2>/dev/null || ((SECONDS - started > 20)); do
        sleep 1
    done
    grep -qx 'READY=1' "$work/notify.log" || fail "the service did not say READY"
    grep -q '^STATUS=.* на COM1' "$work/notify.log" || fail "no STATUS line names the unit: $(cat "$work/notify.log")"
    grep -qx 'WATCHDOG=1' "$work/notify.log" || fail "the service did not ping the watchdog"
    # The unit's reload: SIGHUP re-reads server.ini and the service goes on.
    kill -HUP "$service_pid"
    sleep 2
    kill -0 "$service_pid" 2>/dev/null || fail "SIGHUP ended the service"
    grep -q 'server.ini прочитан заново' "$work/service.log" || fail "SIGHUP was not answered"
    echo "package: the service told its manager: $(grep -v '^WATCHDOG' "$work/notify.log" | tr '\n' '|')"
    kill -TERM "$service_pid"
    status=0
    wait "$service_pid" || status=$?
    service_pid=
    ((status == 0)) || {
        cat "$work/service.log" >&2
        fail "the service's program ended with status $status"
    }
    grep -q 'Найден UPS' "$work/service.log" || fail "the service said nothing on standard output"
    grep -qx 'STOPPING=1' "$work/notify.log" || fail "the service did not say STOPPING"
fi
grep -aqE '[0-9]{3}\.[0-9]' "/var/lib/kestrel/$day" || fail "no readings in /var/lib/kestrel/$day"
[[ "$(stat -c %U "/var/lib/kestrel/$day")" == kestrel ]] || fail "the day file does not belong to kestrel"
echo "package: the service kept its readings in /var/lib/kestrel: $(cd /var/lib/kestrel && printf '%s ' *)"

# The power-down hook as systemd runs it at the end of a shutdown.
hook=/usr/lib/systemd/system-shutdown/kestrel-kill-power
[[ -x "$hook" ]] || fail "$hook is not installed executable"
grep -q '/usr/bin/kestrel' "$hook" || fail "$hook does not name /usr/bin/kestrel"
out=$("$hook" reboot 2>&1) || fail "$hook reboot ended with status $?"
[[ -z "$out" ]] || fail "$hook reboot did something: $out"
grep -qxF "COM1=$device" <(tr -d '\r' </var/lib/kestrel/lastport.ini) || fail "the service did not keep the unit's port in lastport.ini"
if [[ ! -e /etc/killpower ]]; then
    out=$("$hook" poweroff 2>&1) || fail "$hook poweroff without the flag ended with status $?: $out"
    grep -q '/etc/killpower' <<<"$out" || fail "$hook poweroff without the flag did not say why it did nothing: $out"
fi
out=$(/usr/bin/kestrel --kill-power --dry-run --force --workdir /var/lib/kestrel 2>&1) ||
    fail "kestrel --kill-power --dry-run ended with status $?: $out"
grep -q 'прошлый раз' <<<"$out" || fail "kestrel --kill-power did not go to the port last found: $out"
echo "package: the shutdown hook and kestrel --kill-power --dry-run work"
echo "package: OK"
