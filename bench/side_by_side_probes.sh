# shellcheck shell=bash
# Measuring helpers for side_by_side.sh (sourced, not run): CPU per thread from /proc, the
# exchanges the simulated UPS saw, and system calls from a strace -ff trace.

# True while the process runs; a zombie has ended already.
alive() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [[ -n "$state" && "$state" != Z ]]
}

# One line per thread: tid, nanoseconds on a CPU (schedstat, ns resolution), name. A thread
# that ends while we read is left out.
thread_cpu() {
    local task ns comm
    for task in /proc/"$1"/task/*; do
        { read -r ns _ <"$task/schedstat" && comm=$(<"$task/comm"); } 2>/dev/null || continue
        printf '%s\t%s\t%s\n' "${task##*/}" "$ns" "$comm"
    done
}

# One line per thread: tid, voluntary context switches so far (each one a sleep, so each one a
# wake-up), name; the same form as thread_cpu, so thread_cpu_delta takes the difference.
thread_wakeups() {
    local task switches comm
    for task in /proc/"$1"/task/*; do
        { switches=$(awk '$1 == "voluntary_ctxt_switches:" { print $2 }' "$task/status") &&
            comm=$(<"$task/comm"); } 2>/dev/null || continue
        [[ -n "$switches" ]] || continue
        printf '%s\t%s\t%s\n' "${task##*/}" "$switches" "$comm"
    done
}

# utime+stime of the whole process in clock ticks, ended threads included: a coarse check on
# the sum over threads, which loses the last CPU of a thread that ends inside the window.
process_ticks() {
    sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# Per-thread CPU used between two thread_cpu samples: tid, ns, name, and "both", "new" (started
# in between, counted whole) or "ended" (ended in between, its CPU there unknown, counted 0).
thread_cpu_delta() {
    awk -F'\t' -v OFS='\t' '
        NR == FNR { before[$1] = $2; name[$1] = $3; next }
        { name[$1] = $3; now[$1] = $2 }
        END {
            for (t in name) {
                if ((t in before) && (t in now)) print t, now[t] - before[t], name[t], "both"
                else if (t in now) print t, now[t], name[t], "new"
                else print t, 0, name[t], "ended"
            }
        }' "$1" "$2" | sort -n
}

# Which thread of Kestrel does what: the GUI thread is the main one (tid = pid); the link
# thread is the one named kestrel-link, or else, when it carries no name of its own, the only
# other thread that shares the process's name. Prints "tid<TAB>role" for every thread.
kestrel_thread_roles() {
    local pid=$1 sample=$2
    awk -F'\t' -v OFS='\t' -v pid="$pid" '
        { tid[NR] = $1; name[NR] = $3; if ($1 == pid) main = $3 }
        $3 == "kestrel-link" { named = $1 }
        END {
            for (i = 1; i <= NR; i++)
                if (tid[i] != pid && name[i] == main) { unnamed = tid[i]; n++ }
            link = named != "" ? named : (n == 1 ? unnamed : "")
            for (i = 1; i <= NR; i++)
                print tid[i], tid[i] == pid ? "gui" : tid[i] == link ? "link" : "other"
        }' "$sample"
}

# "commands replies" in a byte range of the simulator's --verbose log. Each reply ends in
# CR LF, so a line feed from the unit is one finished exchange; alert characters are not.
exchanges_in_log() {
    local log=$1 from=$2 to=$3
    tail -c +"$((from + 1))" "$log" | head -c "$((to - from))" | awk '
        $4 == "UPS" { commands++ }
        $2 == "UPS" && $5 == "0x0A" { replies++ }
        END { print commands + 0, replies + 0 }'
}

file_size() {
    stat -c %s "$1"
}

# System calls per thread from strace -ff -ttt files (<prefix>.<tid>), only those entered
# between two wall-clock times; signals and exits are not calls. Prints "tid<TAB>count".
syscalls_per_thread() {
    local prefix=$1 from=$2 to=$3
    awk -v OFS='\t' -v from="$from" -v to="$to" '
        FNR == 1 { tid = FILENAME; sub(/.*\./, "", tid); seen[tid] = 1 }
        $1 >= from && $1 < to && $2 !~ /^(---|\+\+\+)/ { calls[tid]++ }
        END { for (t in seen) print t, calls[t] + 0 }' "$prefix".* | sort -n
}

# The most frequent system calls in the same window: "count<TAB>name", most first.
syscall_names() {
    local prefix=$1 from=$2 to=$3 top=$4
    awk -v OFS='\t' -v from="$from" -v to="$to" '
        $1 >= from && $1 < to && $2 !~ /^(---|\+\+\+)/ { name = $2; sub(/\(.*/, "", name); n[name]++ }
        END { for (c in n) print n[c], c }' "$prefix".* | sort -rn | head -n "$top"
}
