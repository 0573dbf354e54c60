#!/usr/bin/env bash
# GUI-thread stalls of the running application, step by step: a capture
# start, opening the settings window, switching its pages, an open
# permissions page (refreshed once a second), "显示文件夹" (the save folder's
# button) and a settings change. The application runs as klipta-app builds
# it (klipta_gui_stall_host steers it in-process) with the stall probe on, in
# two sessions: a healthy one, and a wedged one whose accessibility bus and
# file manager take calls and never answer (as a hung desktop service does).
#
#   bench/shell/gui-stalls.sh [BUILD_DIR]      (default: build)
#
# Prints a Markdown table; per step and session:
#   late   the longest lateness of the GUI thread's 4 ms timer (ms),
#   slept  the part of that gap the thread spent neither running nor waiting
#          for a core: blocked in a call (an X round trip, a D-Bus call),
#   >16    how many gaps were over 16 ms late,
#   cpu    the thread's own CPU time in the step's late gaps (ms): the work
#          done on it in pieces long enough to be felt, which the load of
#          the machine changes far less than `late`,
#   slice  the most CPU time the thread spent in one late gap (ms): the
#          longest single piece of work, which is what `late` comes to on
#          an idle machine (work split over turns of the event loop shows
#          here as several small pieces, where `cpu` adds them up).
# Compare builds of two commits in the same run (the machine is shared).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=$(realpath "${1:-build}")
host="$build_dir/bench/bin/klipta_gui_stall_host"
wedged="$build_dir/bench/bin/klipta_wedged_service"
for needed in "$host" "$wedged"; do
    [[ -x "$needed" ]] || {
        echo "gui-stalls: build $needed first (scripts/build --target $(basename "$needed"))" >&2
        exit 1
    }
done

if [[ -z "${KLIPTA_BENCH_INNER:-}" ]]; then
    echo "| step | healthy: late ms | slept ms | >16 | cpu ms | slice ms | wedged: late ms | slept ms | >16 | cpu ms | slice ms |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    healthy=$(mktemp)
    stuck=$(mktemp)
    trap 'rm -f "$healthy" "$stuck"' EXIT
    KLIPTA_BENCH_INNER=healthy scripts/with-x11 "$0" "$build_dir" >"$healthy"
    KLIPTA_BENCH_INNER=wedged scripts/with-x11 "$0" "$build_dir" >"$stuck"
    join -j1 -o 1.1,1.2,1.3,1.4,1.5,1.6,2.2,2.3,2.4,2.5,2.6 <(sort "$healthy") <(sort "$stuck") |
        awk '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11 }'
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/klipta-stalls.XXXXXX")
service_pid=""
host_pid=""
cleanup() {
    if [[ -n "$host_pid" ]]; then kill "$host_pid" 2>/dev/null || true; fi
    if [[ -n "$service_pid" ]]; then
        kill -CONT "$service_pid" 2>/dev/null || true
        kill "$service_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The host runs from a tree laid out as the application's (bin, libexec,
# share), so that it finds its bundle marker and tools as klipta-app does.
# A profile needs the host where it ran: then it lives in KLIPTA_STALL_KEEP.
root="${KLIPTA_STALL_KEEP:-$work}/root"
mkdir -p "$root/bin"
cp "$host" "$root/bin/"
ln -sfn "$build_dir/share" "$root/share"
ln -sfn "$build_dir/libexec" "$root/libexec"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$work/home/Pictures"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

if [[ $KLIPTA_BENCH_INNER == wedged ]]; then
    "$wedged" org.a11y.Bus org.freedesktop.FileManager1 >"$work/service.log" 2>&1 &
    service_pid=$!
    for _ in $(seq 200); do
        grep -q ready "$work/service.log" 2>/dev/null && break
        sleep 0.05
    done
    grep -q ready "$work/service.log" || { cat "$work/service.log" >&2; exit 1; }
fi

# gui-stall-profile.sh runs the host under a tracer (KLIPTA_STALL_WRAPPER, a
# command prefix) and keeps the logs in KLIPTA_STALL_KEEP.
read -r -a wrapper <<<"${KLIPTA_STALL_WRAPPER:-}"
KLIPTA_STALL_LOG="$work/stalls.log" "${wrapper[@]}" "$root/bin/klipta_gui_stall_host" \
    >"$work/host.log" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 1200); do
    grep -q '^done' "$work/host.log" 2>/dev/null && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^done' "$work/host.log" || {
    echo "gui-stalls: the host did not finish" >&2
    cat "$work/host.err" >&2
    exit 1
}
touch "$work/stalls.log"
if [[ -n "${KLIPTA_STALL_KEEP:-}" ]]; then
    # The tracer writes its file as the host ends.
    wait "$host_pid" || true
    host_pid=""
    cp "$work/stalls.log" "$work/host.log" "$work/host.err" "$KLIPTA_STALL_KEEP/"
fi

# One line per step: its name, then the figures of the stalls that ended in
# the step's window. The order number keeps the steps in their order once
# the two sessions are joined.
n=0
grep '^step ' "$work/host.log" | while read -r _ name first last; do
    n=$((n + 1))
    awk -v first="$first" -v last="$last" -v name="$(printf '%02d-%s' "$n" "$name")" '
        $1 >= first && $1 < last {
            slept = $2 - $3 - $4
            if ($2 > late) late = $2
            if (slept > most) most = slept
            if ($2 > 16) over++
            cpu += $3
            if ($3 > slice) slice = $3
        }
        END { printf "%s %.1f %.1f %d %.1f %.1f\n", name, late, most, over, cpu, slice }' "$work/stalls.log"
done
