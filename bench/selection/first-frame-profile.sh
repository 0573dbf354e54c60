#!/usr/bin/env bash
# Where the time of shortcut → overlay on screen goes: runs the first-frame
# probe (klipta_overlay_first_frame) at one screen size while perf samples
# the application and the X server, then prints the hottest symbols of each.
#   bench/selection/first-frame-profile.sh [BUILD_DIR] [SIZE] [RUNS]
# SIZE is WIDTHxHEIGHT (default 3840x2160); perf data stays in
# $TMPDIR/klipta-first-frame-profile.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
size=${2:-3840x2160}
runs=${3:-21}
probe="$build_dir/bench/bin/klipta_overlay_first_frame"
app="$build_dir/bin/klipta-app"
for needed in "$probe" "$app"; do
    [[ -x "$needed" ]] || { echo "first-frame-profile: build $needed first" >&2; exit 1; }
done
out="${TMPDIR:-/tmp}/klipta-first-frame-profile"
mkdir -p "$out"

KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 bash -c '
    probe=$1 app=$2 runs=$3 out=$4
    "$probe" "$app" "$runs" 2>/dev/null &
    probe_pid=$!
    # The application is the probe'"'"'s child; the X server is this session'"'"'s.
    for _ in $(seq 50); do
        app_pid=$(pgrep -P "$probe_pid" -x klipta-app || true)
        [[ -n "$app_pid" ]] && break
        sleep 0.1
    done
    xvfb_pid=$(pgrep -n -x Xvfb -u "$(id -u)" || true)
    for pid in $(pgrep -x Xvfb -u "$(id -u)"); do
        if tr "\0" " " </proc/$pid/cmdline | grep -q -- "$DISPLAY "; then xvfb_pid=$pid; fi
    done
    perf record -q -g -o "$out/app.data" -p "$app_pid" 2>/dev/null &
    perf_app=$!
    perf record -q -g -o "$out/xserver.data" -p "$xvfb_pid" 2>/dev/null &
    perf_x=$!
    wait "$probe_pid"
    kill -INT "$perf_app" "$perf_x" 2>/dev/null || true
    wait "$perf_app" "$perf_x" 2>/dev/null || true
' profile "$probe" "$app" "$runs" "$out"

# The whole report is read (no early `head`): a broken pipe would end the
# script before the X server's side.
for side in app xserver; do
    echo "== $side: hottest symbols (self) =="
    perf report -i "$out/$side.data" --no-children --sort symbol -g none --stdio 2>/dev/null |
        grep -E '^ +[0-9.]+%' | sed -n 1,25p
done
