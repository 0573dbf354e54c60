#!/usr/bin/env bash
# Where the GUI thread's time goes in one step of gui-stalls.sh: the host runs
# the healthy session once under a tracer that follows only the GUI thread,
# and what the tracer saw in the step's window is printed.
#
#   bench/shell/gui-stall-profile.sh BUILD_DIR STEP[,STEP...] [perf|strace]
#
#   perf    (default) on-CPU profile (perf record --call-graph dwarf on the
#           main thread only): the functions the thread spent the step's time
#           in, with what they called (inclusive), then the callers of the
#           hottest,
#   offcpu  where the thread went to sleep (perf record -e sched:sched_switch
#           with the call graph, main thread only): each sleep that left it
#           off a core for over 2 ms, with the stack it slept in,
#   strace  the thread's system calls with their times (-T), slowest first,
#           then in order: where it waits (a poll on the X connection, a futex
#           on Qt's reader thread).
# STEP is a name of gui-stalls.sh's table without its number (capture-start,
# settings-open, page-labs, theme-dark, ...). Set KEEP=DIR to keep the raw
# files (perf.data, strace.log, stalls.log, host.log); REUSE=1 then reports
# other steps of that run without running it again.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=$(realpath "${1:?build dir}")
IFS=, read -r -a steps <<<"${2:?step name}"
tool=${3:-perf}
keep=${KEEP:-$(mktemp -d "${TMPDIR:-/tmp}/klipta-profile.XXXXXX")}
mkdir -p "$keep"
keep=$(realpath "$keep")
[[ -n "${KEEP:-}" ]] || trap 'rm -rf "$keep"' EXIT

case "$tool" in
    # --no-inherit: the main thread only, not the threads it starts. The
    # monotonic clock lets the step's wall-clock window be mapped.
    perf) wrapper="perf record -o $keep/perf.data --no-inherit -k CLOCK_MONOTONIC -F 2000 -g --call-graph dwarf,32768 --no-buildid-cache -q --" ;;
    offcpu) wrapper="perf record -o $keep/perf.data --no-inherit -k CLOCK_MONOTONIC -e sched:sched_switch -g --call-graph dwarf,32768 --no-buildid-cache -q --" ;;
    # Without -f strace follows only the thread it started: the GUI thread.
    strace) wrapper="strace -T -ttt -o $keep/strace.log" ;;
    *) echo "gui-stall-profile: tool is perf, offcpu or strace" >&2; exit 2 ;;
esac

# REUSE=1 with KEEP reports other steps of a kept run without running again.
if [[ -z "${REUSE:-}" ]]; then
    python3 -c 'import time; print(time.time(), time.monotonic())' >"$keep/clocks"
    KLIPTA_BENCH_INNER=healthy KLIPTA_STALL_WRAPPER="$wrapper" KLIPTA_STALL_KEEP="$keep" \
        scripts/with-x11 bench/shell/gui-stalls.sh "$build_dir" >"$keep/table.txt"
fi
read -r wall0 mono0 <"$keep/clocks"
for step in "${steps[@]}"; do
    read -r _ _ first last < <(grep "^step $step " "$keep/host.log") || {
        echo "gui-stall-profile: no step $step in the host's log" >&2
        exit 1
    }
    echo "== step $step: $(grep -- "-$step " "$keep/table.txt" | cut -d' ' -f2-) (late ms, slept ms, gaps >16 ms, cpu ms, slice ms)"
    echo "stalls over 8 ms in the window (wall ms, late, cpu, run-queue wait):"
    awk -v a="$first" -v b="$last" '$1 >= a && $1 < b && $2 > 8' "$keep/stalls.log"

    case "$tool" in
        perf)
            range=$(python3 -c "print('%.6f,%.6f' % ($first / 1000 - $wall0 + $mono0, $last / 1000 - $wall0 + $mono0))")
            perf report -i "$keep/perf.data" --time "$range" --stdio --children --sort sym \
                -g none --percent-limit "${PERCENT:-4}" 2>/dev/null | grep -v '^#' | grep -v '^$' |
                sed -n "1,${LINES_OUT:-60}p"
            ;;
        offcpu)
            # The thread's own switches only: a sleep lasts until the switch
            # that follows it, less the time it then ran (close to nothing
            # for a thread that sleeps again at once).
            range=$(python3 -c "print('%.6f,%.6f' % ($first / 1000 - $wall0 + $mono0, $last / 1000 - $wall0 + $mono0))")
            # Sleeps in the event loop's own poll are the thread being idle,
            # not a stall: left out.
            perf script -i "$keep/perf.data" --time "$range" -F time,trace,ip,sym 2>/dev/null |
                awk -v limit="${SLEEP_MS:-2}" '
                    function flush() {
                        if (start != "" && (t - start) * 1000 > limit && stack !~ /^\n *__GI___poll \(inlined\)\n *g_main_context/)
                            printf "slept up to %.1f ms (%s)%s\n", (t - start) * 1000, state, stack
                    }
                    /prev_comm=/ {
                        t = $1 + 0; flush()
                        start = t; state = ""; stack = ""; frames = 0
                        if (match($0, /prev_state=[A-Z+]+/)) state = substr($0, RSTART + 11, RLENGTH - 11)
                        next
                    }
                    # What the kernel did to put the thread to sleep is the
                    # same every time: the stack starts at the system call.
                    /entry_SYSCALL|asm_exc|asm_sysvec/ { stack = ""; frames = 0; next }
                    NF >= 2 && frames < 12 && $2 !~ /^\[unknown/ {
                        line = $0; sub(/^[ \t]*[0-9a-f]+ /, "", line)
                        stack = stack "\n      " line; frames++
                    }'
            ;;
        strace)
            awk -v a="$first" -v b="$last" '{ t = $1 * 1000 } t >= a && t < b' "$keep/strace.log" \
                >"$keep/$step.strace"
            echo "slowest calls:"
            # sed rather than head: every stage reads its input whole, so
            # that no broken pipe ends the script before the next step.
            sed -n 's/.*<\([0-9.]*\)>$/\1 &/p' "$keep/$step.strace" | sort -rn | sed -n 1,15p |
                cut -d' ' -f2-
            ;;
    esac
done
