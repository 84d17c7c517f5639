#!/usr/bin/env bash
# Polling cost of Kestrel next to NUT's apcsmart driver: each program polls its own fresh
# simulated UPS (kestrel-upssim --paced, 2400 bit/s), both at the same time, and the figures are
# printed side by side: exchanges per second as the simulator saw them, CPU per exchange
# (whole process, and Kestrel's link and GUI threads apart), CPU as % of a core, wake-ups per
# exchange of each thread (its voluntary context switches in /proc/<pid>/task/<tid>/status),
# and system calls per exchange. CPU is read from schedstat in one window for both programs, with
# nothing attached; system calls are counted in separate, later phases under strace, one program
# at a time, since ptrace inflates CPU.
#
# Why one window for both, and medians: on this kind of virtual machine a thread that wakes an
# idle virtual CPU pays for that wake-up in its own CPU time, and what it pays changes from one
# ten seconds to the next, even on an idle machine. NUT's driver wakes about twice an exchange,
# each time alone; in one 100 s run its CPU per exchange over 10 s slices went from 0.14 to
# 1.10 ms and back. So a whole window's mean moved fivefold from run to run. Both programs are
# measured in the same window, and the figure that compares them is the median of the window's
# 10 s slices.
#
#   bash bench/side_by_side.sh [--seconds 120] [--warmup 15] [--strace-seconds 30]
#                              [--build DIR] [--nut-driver PATH] [--build-first] [--install]
#
# Needs `apt-get install nut-server strace`; without them NUT or the system calls are skipped
# with a message. Counting system calls attaches strace to a running process: root, or
# kernel.yama.ptrace_scope=0.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/side_by_side_probes.sh
. "$repo/bench/side_by_side_probes.sh"

seconds=120
warmup=15 # Kestrel reaches its working window about 11 s after start (search, then identification)
strace_seconds=30
build="$repo/build"
nut_driver=
build_first=0
install=0

usage() {
    cat <<'EOF'
Usage: bash bench/side_by_side.sh [options]
  --seconds N         CPU window for each program, seconds (default 120)
  --warmup N          time left to start-up and identification before the window (default 15)
  --strace-seconds N  the later phase that counts system calls under strace (default 30; 0: none)
  --build DIR         build tree holding src/kestrel and src/kestrel-upssim (default <repo>/build)
  --nut-driver PATH   NUT's apcsmart driver (default /lib/nut/apcsmart)
  --build-first       build kestrel and kestrel-upssim of this repository into --build first
  --install           as root: apt-get install nut-server and strace when they are missing
EOF
}

die() {
    echo "side_by_side: $*" >&2
    exit 1
}

whole_number() {
    [[ "$2" =~ ^[0-9]+$ ]] || die "$1 needs a whole number of seconds, not '$2'"
}

while (($#)); do
    case "$1" in
    --seconds) whole_number "$1" "${2-}"; seconds=$2; shift 2 ;;
    --warmup) whole_number "$1" "${2-}"; warmup=$2; shift 2 ;;
    --strace-seconds) whole_number "$1" "${2-}"; strace_seconds=$2; shift 2 ;;
    --build) [[ -n "${2-}" ]] || die "--build needs a folder"; build=$(realpath -m "$2"); shift 2 ;;
    --nut-driver) [[ -n "${2-}" ]] || die "--nut-driver needs a path"; nut_driver=$2; shift 2 ;;
    --build-first) build_first=1; shift ;;
    --install) install=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown option '$1'" ;;
    esac
done
((seconds > 0)) || die "--seconds must be above 0"

# --- what is needed ---------------------------------------------------------------------

if ((install)); then
    missing=()
    [[ -x /lib/nut/apcsmart || -x /usr/lib/nut/apcsmart ]] || missing+=(nut-server)
    command -v strace >/dev/null || missing+=(strace)
    if ((${#missing[@]})); then
        ((EUID == 0)) || die "--install installs packages only when run as root (missing: ${missing[*]})"
        echo "== installing ${missing[*]}"
        # A fresh machine may not have read the package lists yet.
        DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null ||
            { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null; } ||
            die "apt-get install ${missing[*]} failed"
    fi
fi

if ((build_first)); then
    CMAKE_CXX_COMPILER_LAUNCHER=ccache cmake -S "$repo" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "cmake failed"
    ninja -C "$build" -j2 kestrel kestrel-upssim >/dev/null || die "the build failed"
fi

kestrel="$build/src/kestrel"
upssim="$build/src/kestrel-upssim"
for binary in "$kestrel" "$upssim"; do
    [[ -x "$binary" ]] || die "$binary is missing: build it (--build-first), or name another build with --build DIR"
done

if [[ -z "$nut_driver" ]]; then
    nut_driver=/lib/nut/apcsmart
    [[ -x "$nut_driver" ]] || [[ ! -x /usr/lib/nut/apcsmart ]] || nut_driver=/usr/lib/nut/apcsmart
fi
nut_skipped=
if [[ ! -x "$nut_driver" ]]; then
    nut_skipped="NUT skipped: $nut_driver not found (the driver comes with nut-server: apt-get install nut-server)"
fi
strace_skipped=
if ((strace_seconds == 0)); then
    strace_skipped="system calls not counted (--strace-seconds 0)"
elif ! command -v strace >/dev/null; then
    strace_skipped="system calls not counted: strace is not installed (apt-get install strace)"
fi

# --- child processes, and their end on any exit -----------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-side-by-side.XXXXXX") || die "no temporary folder"
sim_pids=()
declare -A program_pids=()
strace_pid=
sleep_pid=

cleanup() {
    local pid
    # strace first, so it detaches before the traced program goes.
    for pid in "$strace_pid" "${program_pids[@]}" "${sim_pids[@]}" "$sleep_pid"; do
        [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null
    done
    for pid in "$strace_pid" "${program_pids[@]}" "${sim_pids[@]}" "$sleep_pid"; do
        [[ -n "$pid" ]] || continue
        for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A sleep the traps can cut short (bash runs a trap only once a foreground command ends).
pause_for() {
    sleep "$1" &
    sleep_pid=$!
    wait "$sleep_pid"
    sleep_pid=
}

# Sends SIGTERM to program $1 and waits up to 10 s; sets stop_report.
stop_program() {
    local pid=${program_pids[$1]} started status
    started=$(date +%s%N)
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
    if alive "$pid"; then
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        stop_report="did not end within 10 s of SIGTERM: killed"
    else
        wait "$pid"
        status=$?
        stop_report="ended $(calc "($(date +%s%N) - $started) / 1e9" %.1f) s after SIGTERM, exit status $status"
        ((status <= 128)) || stop_report+=" (killed by signal $((status - 128)))"
    fi
    unset "program_pids[$1]"
}

# A fresh simulated unit in $1, reached through the link $1/ups; its byte log is $1/upssim.log.
start_simulator() {
    local dir=$1
    "$upssim" --paced --verbose --link "$dir/ups" >"$dir/upssim.out" 2>"$dir/upssim.log" &
    local sim_pid=$!
    sim_pids+=("$sim_pid")
    for _ in $(seq 50); do
        [[ -L "$dir/ups" ]] && return 0
        alive "$sim_pid" || break
        sleep 0.1
    done
    cat "$dir/upssim.log" >&2
    die "the simulated UPS did not start"
}

stop_simulators() {
    local pid
    for pid in "${sim_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    sim_pids=()
}

calc() {
    awk "BEGIN { printf \"$2\", $1 }"
}

# --- measuring --------------------------------------------------------------------------

declare -A R # results, keyed "<program>.<figure>"

# Sums a column of per-thread figures ("tid<TAB>value...") over the threads of one role.
sum_for_role() {
    local roles=$1 figures=$2 role=$3
    awk -F'\t' -v role="$role" 'NR == FNR { r[$1] = $2; next } r[$1] == role || role == "all" { s += $2 }
        END { printf "%.0f", s }' "$roles" "$figures"
}

# Writes "tid<TAB>role" for the program's threads in the sample $3.
thread_roles() {
    local program=$1 pid=$2 sample=$3
    if [[ $program == kestrel ]]; then
        kestrel_thread_roles "$pid" "$sample"
    else
        awk -F'\t' -v OFS='\t' '{ print $1, "process" }' "$sample"
    fi
}

# The CPU window: schedstat of every thread at its start (cpu_window_begin) and end
# (cpu_window_end), nothing attached.
cpu_window_begin() {
    local program=$1 pid=$2 dir=$3
    thread_cpu "$pid" >"$dir/cpu.before"
    thread_wakeups "$pid" >"$dir/wakeups.before"
    R[$program.ticks0]=$(process_ticks "$pid")
    R[$program.size0]=$(file_size "$dir/upssim.log")
    R[$program.t0]=$(date +%s%N)
    : >"$dir/slices"
    slice_sample "$program" "$pid" "$dir"
}

cpu_window_end() {
    local program=$1 pid=$2 dir=$3 size0 size1 t0 t1 ticks0 ticks1 commands replies
    thread_cpu "$pid" >"$dir/cpu.after"
    thread_wakeups "$pid" >"$dir/wakeups.after"
    ticks1=$(process_ticks "$pid")
    size1=$(file_size "$dir/upssim.log")
    t1=$(date +%s%N)
    ticks0=${R[$program.ticks0]} size0=${R[$program.size0]} t0=${R[$program.t0]}
    alive "$pid" || return 1

    thread_cpu_delta "$dir/cpu.before" "$dir/cpu.after" >"$dir/cpu.delta"
    thread_cpu_delta "$dir/wakeups.before" "$dir/wakeups.after" >"$dir/wakeups.delta"
    thread_roles "$program" "$pid" "$dir/cpu.after" >"$dir/roles"
    read -r commands replies < <(exchanges_in_log "$dir/upssim.log" "$size0" "$size1")
    R[$program.elapsed]=$(calc "($t1 - $t0) / 1e9" %.3f)
    R[$program.commands]=$commands
    R[$program.replies]=$replies
    store_role_sums "$program" cpu_ns gui_ns link_ns "$dir/roles" "$dir/cpu.delta"
    store_role_sums "$program" wake_all wake_gui wake_link "$dir/roles" "$dir/wakeups.delta"
    R[$program.wakeups]=$(awk -F'\t' -v n="$replies" 'NR == FNR { r[$1] = $2; next }
        { printf "%s%s %s [%s] %.2f", sep, $1, $3, r[$1] == "" ? "other" : r[$1], n ? $2 / n : 0; sep = "; " }' \
        "$dir/roles" "$dir/wakeups.delta")
    R[$program.ticks_ms]=$(calc "($ticks1 - $ticks0) * 1000 / $(getconf CLK_TCK)" %.0f)
    R[$program.threads]=$(awk -F'\t' 'NR == FNR { r[$1] = $2; next }
        { printf "%s%s %s [%s%s] %.1f ms", sep, $1, $3, r[$1] == "" ? "other" : r[$1],
                 $4 == "both" ? "" : ", " $4, $2 / 1e6; sep = "; " }' "$dir/roles" "$dir/cpu.delta")
}

# One measure summed for the whole process and, for Kestrel, for its GUI and link threads
# apart (the link thread only when it was recognised), stored under the three given names.
store_role_sums() {
    local program=$1 all=$2 gui=$3 link=$4 roles=$5 values=$6
    R[$program.$all]=$(sum_for_role "$roles" "$values" all)
    if [[ $program == kestrel ]]; then
        R[$program.$gui]=$(sum_for_role "$roles" "$values" gui)
        if grep -q $'\tlink$' "$roles"; then
            R[$program.$link]=$(sum_for_role "$roles" "$values" link)
        fi
    fi
}

# The later phase under strace -f: system calls per exchange, per thread.
count_syscalls() {
    local program=$1 pid=$2 dir=$3 size0 size1 from to commands replies
    [[ -z "$strace_skipped" ]] || return 0
    strace -f -ff -qq -ttt -o "$dir/trace" -p "$pid" 2>"$dir/strace.err" &
    strace_pid=$!
    pause_for 1 # attaching to every thread
    if ! alive "$strace_pid"; then
        wait "$strace_pid" 2>/dev/null
        strace_pid=
        R[$program.sys_note]="strace could not attach: $(head -n 1 "$dir/strace.err")"
        return 0
    fi
    from=$(date +%s.%N)
    size0=$(file_size "$dir/upssim.log")
    pause_for "$strace_seconds"
    to=$(date +%s.%N)
    size1=$(file_size "$dir/upssim.log")
    thread_cpu "$pid" >"$dir/threads.strace"
    kill -INT "$strace_pid"
    wait "$strace_pid" 2>/dev/null
    strace_pid=

    thread_roles "$program" "$pid" "$dir/threads.strace" >"$dir/roles.strace"
    syscalls_per_thread "$dir/trace" "$from" "$to" >"$dir/sys.threads"
    read -r commands replies < <(exchanges_in_log "$dir/upssim.log" "$size0" "$size1")
    R[$program.sys_elapsed]=$(calc "$to - $from" %.3f)
    R[$program.sys_replies]=$replies
    store_role_sums "$program" sys_all sys_gui sys_link "$dir/roles.strace" "$dir/sys.threads"
    R[$program.sys_top]=$(syscall_names "$dir/trace" "$from" "$to" 6 |
        awk -F'\t' -v n="$replies" '{ printf "%s%s %.1f", sep, $2, n ? $1 / n : 0; sep = ", " }')
}

# CPU (ns, every thread) and exchanges so far in the window, appended to $dir/slices.
slice_sample() {
    local program=$1 pid=$2 dir=$3 ns replies
    ns=$(thread_cpu "$pid" | awk -F'\t' '{ s += $2 } END { printf "%.0f", s }')
    read -r _ replies < <(exchanges_in_log "$dir/upssim.log" "${R[$program.size0]}" "$(file_size "$dir/upssim.log")")
    printf '%s\t%s\n' "$ns" "$replies" >>"$dir/slices"
}

# CPU ms per exchange in each slice of $1/slices (a slice without an exchange is left out).
slice_figures() {
    awk -F'\t' 'NR == 1 { ns = $1; n = $2; next }
        { if ($2 > n) printf "%.3f\n", ($1 - ns) / 1e6 / ($2 - n); ns = $1; n = $2 }' "$1/slices"
}

# The median of the numbers on standard input, "-" for none.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (!NR) print "-"; else if (NR % 2) printf "%.3f", v[(NR + 1) / 2];
        else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The programs measured, with their titles.
declare -A titles=([kestrel]=Kestrel [nut]="NUT apcsmart")
programs=()

# Warm-up, one CPU window for every program started, then each one's system-call phase and stop.
measure_all() {
    local program phases="${warmup} s warm-up, one ${seconds} s CPU window for both"
    [[ -n "$strace_skipped" ]] || phases+=", then ${strace_seconds} s under strace each"
    echo "== ${programs[*]}: $phases" >&2
    pause_for "$warmup"
    for program in "${programs[@]}"; do
        alive "${program_pids[$program]}" ||
            { tail -n 20 "$work/$program/program.err" >&2; die "${titles[$program]} ended during the warm-up"; }
    done
    for program in "${programs[@]}"; do
        cpu_window_begin "$program" "${program_pids[$program]}" "$work/$program"
    done
    # The window in slices of 10 s: CPU per exchange in each, for the median.
    local slice elapsed=0 length
    for ((slice = 0; elapsed < seconds; slice++)); do
        length=$((seconds - elapsed < 10 ? seconds - elapsed : 10))
        pause_for "$length"
        elapsed=$((elapsed + length))
        for program in "${programs[@]}"; do
            slice_sample "$program" "${program_pids[$program]}" "$work/$program"
        done
    done
    for program in "${programs[@]}"; do
        cpu_window_end "$program" "${program_pids[$program]}" "$work/$program" ||
            { tail -n 20 "$work/$program/program.err" >&2; die "${titles[$program]} ended during the CPU window"; }
        ((R[$program.replies] > 0)) ||
            { tail -n 20 "$work/$program/program.err" >&2; die "${titles[$program]} exchanged nothing with the simulated UPS in the window"; }
    done
    for program in "${programs[@]}"; do
        count_syscalls "$program" "${program_pids[$program]}" "$work/$program"
    done
    for program in "${programs[@]}"; do
        stop_program "$program"
        R[$program.stop]=$stop_report
    done
    stop_simulators
}

start_kestrel() {
    local dir=$work/kestrel
    mkdir -p "$dir/runtime" && chmod 700 "$dir/runtime"
    start_simulator "$dir"
    # A comports.ini in the folder it starts from makes that folder Kestrel's working directory.
    printf 'COM1=%s\n' "$dir/ups" >"$dir/comports.ini"
    (cd "$dir" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir/runtime" XDG_DATA_HOME="$dir" \
        exec "$kestrel" >"$dir/program.out" 2>"$dir/program.err") &
    program_pids[kestrel]=$!
    programs+=(kestrel)
}

start_nut() {
    local dir=$work/nut
    mkdir -p "$dir"
    start_simulator "$dir"
    printf '[bench]\n driver = apcsmart\n port = %s\n' "$dir/ups" >"$dir/ups.conf"
    # -F: in the foreground without debug output; no upsd is needed for the driver to poll.
    NUT_CONFPATH=$dir NUT_STATEPATH=$dir \
        "$nut_driver" -a bench -u "$(id -un)" -F >"$dir/program.out" 2>"$dir/program.err" &
    program_pids[nut]=$!
    programs+=(nut)
}

started_at=$(date -u '+%Y-%m-%d %H:%M UTC')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start_kestrel
if [[ -n "$nut_skipped" ]]; then echo "== $nut_skipped" >&2; else start_nut; fi
measure_all
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- report -----------------------------------------------------------------------------

# A figure of one program from the results named in $2 ("@replies"), or "-" where it was not
# measured or is not a number (nothing to divide by).
fig() {
    local program=$1 expr=$2 format=$3 key value
    for key in $(grep -o '@[a-z_]*' <<<"$expr" | tr -d @); do
        value=${R[$program.$key]-}
        [[ -n "$value" ]] || { echo -; return; }
        expr=${expr//@$key/$value}
    done
    value=$(awk "BEGIN { printf \"$format\", $expr }")
    if [[ "$value" =~ ^-?[0-9.]+$ ]]; then echo "$value"; else echo -; fi
}

row() {
    printf '%-40s %14s %14s\n' "$1" "$(fig kestrel "$2" "$3")" "$(fig nut "$2" "$3")"
}

echo
echo "== Polling cost side by side, $started_at, $(nproc) cores, load: $load_before (start), $load_after (end)"
echo "   each program polls its own kestrel-upssim --paced (2400 bit/s); an exchange = a reply line (CR LF) the simulator sent"
echo "   CPU: schedstat of every thread over one ${seconds} s window for both, after ${warmup} s of warm-up, nothing attached"
if [[ -z "$strace_skipped" ]]; then
    echo "   system calls: a later ${strace_seconds} s phase under strace -f for each program (its CPU is not used)"
fi
echo
printf '%-40s %14s %14s\n' "" Kestrel "NUT apcsmart"
row "exchanges/s" "@replies / @elapsed" %.2f
row "commands sent/s" "@commands / @elapsed" %.2f
row "CPU ms/exchange, whole process" "@cpu_ns / 1e6 / @replies" %.3f
for program in kestrel nut; do
    [[ -e "$work/$program/slices" ]] || continue
    R[$program.slice_median]=$(slice_figures "$work/$program" | median)
    R[$program.slice_range]=$(slice_figures "$work/$program" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%s to %s", lo, hi }')
done
row "  median of its 10 s slices" "@slice_median" %.3f
if [[ -n "${R[kestrel.link_ns]-}" ]]; then
    row "  link thread" "@link_ns / 1e6 / @replies" %.3f
fi
row "  GUI thread" "@gui_ns / 1e6 / @replies" %.3f
row "CPU % of a core while polling" "@cpu_ns / 1e7 / @elapsed" %.2f
if [[ -n "${R[kestrel.link_ns]-}" ]]; then
    row "  link thread" "@link_ns / 1e7 / @elapsed" %.2f
fi
row "  GUI thread" "@gui_ns / 1e7 / @elapsed" %.2f
row "CPU ms in window (stat ticks, check)" "@ticks_ms" %.0f
row "wake-ups/exchange, whole process" "@wake_all / @replies" %.2f
if [[ -n "${R[kestrel.link_ns]-}" ]]; then
    row "  link thread" "@wake_link / @replies" %.2f
fi
row "  GUI thread" "@wake_gui / @replies" %.2f
if [[ -z "$strace_skipped" ]]; then
    row "system calls/exchange (under strace)" "@sys_all / @sys_replies" %.1f
    if [[ -n "${R[kestrel.sys_link]-}" ]]; then
        row "  link thread" "@sys_link / @sys_replies" %.1f
    fi
    row "  GUI thread" "@sys_gui / @sys_replies" %.1f
    row "exchanges/s under strace" "@sys_replies / @sys_elapsed" %.2f
fi
echo
ratio=$(awk -v kc="${R[kestrel.cpu_ns]}" -v kr="${R[kestrel.replies]}" \
    -v nc="${R[nut.cpu_ns]-}" -v nr="${R[nut.replies]-}" \
    'BEGIN { if (nc == "" || nc == 0 || nr == 0) print "-"; else printf "%.1f", (kc / kr) / (nc / nr) }')
echo "Kestrel / NUT, CPU per exchange: $ratio"
median_ratio=$(awk -v k="${R[kestrel.slice_median]-}" -v n="${R[nut.slice_median]-}" \
    'BEGIN { if (k == "" || k == "-" || n == "" || n == "-" || n == 0) print "-"; else printf "%.1f", k / n }')
echo "Kestrel / NUT, median of the 10 s slices: $median_ratio"
echo "CPU ms/exchange per 10 s slice: Kestrel ${R[kestrel.slice_range]-"-"}; NUT ${R[nut.slice_range]-"-"}"
echo
echo "Kestrel threads (CPU in the window): ${R[kestrel.threads]}"
if [[ -z "${R[kestrel.link_ns]-}" ]]; then
    echo "   link thread not found: it has no name of its own and is not the only other thread named like the process"
elif ! grep -q 'kestrel-link' <<<"${R[kestrel.threads]}"; then
    echo "   link thread: unnamed; taken as the only thread besides the main one that carries the process's name"
fi
[[ -n "$nut_skipped" ]] || echo "NUT threads (CPU in the window): ${R[nut.threads]}"
echo "Kestrel wake-ups per exchange by thread (voluntary context switches): ${R[kestrel.wakeups]}"
[[ -n "$nut_skipped" ]] || echo "NUT wake-ups per exchange by thread: ${R[nut.wakeups]}"
if grep -q 'ended\]' <<<"${R[kestrel.threads]} ${R[nut.threads]-}"; then
    echo "   ended: the thread ended inside the window; its CPU there is in no sum above (compare the stat ticks)"
fi
for program in kestrel nut; do
    [[ -n "${R[$program.sys_top]-}" ]] && echo "$program: system calls per exchange by name: ${R[$program.sys_top]}"
    [[ -n "${R[$program.sys_note]-}" ]] && echo "$program: ${R[$program.sys_note]}"
done
[[ -n "$strace_skipped" ]] && echo "$strace_skipped"
echo "Kestrel with polling paused: not measured (polling pauses only while the Terminal page is shown, which needs the window; the program takes no outside command for it)"
echo "Kestrel: ${R[kestrel.stop]}"
if [[ -n "$nut_skipped" ]]; then
    echo "$nut_skipped"
else
    echo "NUT apcsmart: ${R[nut.stop]}"
fi
