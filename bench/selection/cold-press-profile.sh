#!/usr/bin/env bash
# Where the time of the press after a real pause goes: runs the cold-press
# probe (one round) at one screen size and has perf sample the application
# and the X server from a few seconds before that press until it is painted,
# then prints the hottest symbols of each side and the page faults each took.
#   bench/selection/cold-press-profile.sh [BUILD_DIR] [SIZE] [IDLE_S]
# SIZE is WIDTHxHEIGHT (default 3840x2160), IDLE_S the pause (default 60).
# TRAY=1 runs an XEmbed tray host first; perf data stays in
# $TMPDIR/klipta-cold-press-profile.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
size=${2:-3840x2160}
idle=${3:-60}
probe="$build_dir/bench/bin/klipta_overlay_first_frame"
app="$build_dir/bin/klipta-app"
for needed in "$probe" "$app"; do
    [[ -x "$needed" ]] || { echo "cold-press-profile: build $needed first" >&2; exit 1; }
done
out="${TMPDIR:-/tmp}/klipta-cold-press-profile"
mkdir -p "$out"
echo "== $size, idle $idle s, tray ${TRAY:-0}, $(uptime | sed 's/.*load/load/')"

KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 bash -c '
    probe=$1 app=$2 idle=$3 out=$4 tray=$5
    if [[ "$tray" == 1 ]]; then
        trayer --edge top --align right --widthtype request --height 32 \
            --SetDockType true >/dev/null 2>&1 &
        sleep 1
    fi
    # No peer: the cold press follows the first one after exactly IDLE_S.
    "$probe" --cold "$idle" "$app" 1 "" >"$out/probe.txt" 2>/dev/null &
    probe_pid=$!
    for _ in $(seq 100); do
        app_pid=$(pgrep -P "$probe_pid" -x klipta-app || true)
        [[ -n "$app_pid" ]] && break
        sleep 0.1
    done
    for pid in $(pgrep -x Xvfb -u "$(id -u)"); do
        if tr "\0" " " </proc/$pid/cmdline | grep -q -- "$DISPLAY "; then xvfb_pid=$pid; fi
    done
    until grep -q "first after start" "$out/probe.txt" 2>/dev/null; do sleep 0.1; done
    sleep $((idle > 3 ? idle - 3 : 0))
    faults() { awk "{print \$10}" "/proc/$1/stat"; }
    app_faults=$(faults "$app_pid")
    x_faults=$(faults "$xvfb_pid")
    perf record -q -g -o "$out/app.data" -p "$app_pid" 2>/dev/null &
    perf_app=$!
    perf record -q -g -o "$out/xserver.data" -p "$xvfb_pid" 2>/dev/null &
    perf_x=$!
    until grep -q "cold after" "$out/probe.txt"; do sleep 0.05; done
    kill -INT "$perf_app" "$perf_x" 2>/dev/null || true
    wait "$perf_app" "$perf_x" 2>/dev/null || true
    echo "page faults over the cold press: app $(($(faults "$app_pid") - app_faults)), X server $(($(faults "$xvfb_pid") - x_faults))" \
        >"$out/faults.txt"
    wait "$probe_pid" || true
' profile "$probe" "$app" "$idle" "$out" "${TRAY:-0}"

grep -E "first after start|cold after" "$out/probe.txt"
cat "$out/faults.txt"
# The whole report is read (no early `head`): a broken pipe would end the
# script before the X server's side.
for side in app xserver; do
    echo "== $side: hottest symbols (self) =="
    perf report -i "$out/$side.data" --no-children --sort dso,symbol -g none --stdio 2>/dev/null |
        grep -E '^# Samples|^ +[0-9.]+%' | sed -E 's/ {2,}/  /g; s/ +- +- *$//' | sed -n 1,21p
done
