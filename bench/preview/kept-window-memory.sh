#!/usr/bin/env bash
# What the editor's kept window costs in memory: klipta-app's resident set
# (and the X server's) while a closed preview's window is kept for the next
# preview, and once it has expired. Per screen size, in one private X
# session: a region capture (Ctrl+Alt+A, a drag over the middle three
# quarters) opens the preview, which stays open until the overlay's own
# caches have expired, so that only the window expires after the close;
# Escape closes it, and readings follow while it is kept and after it went.
# CYCLES captures one after the other (the later ones show in the kept
# window); SIZES overrides the screen sizes ("1920x1080 3840x2160");
# QT_SCALE_FACTOR=2 gives the application a high-density screen. Shared
# memory (the window's backing store) counts in both processes' figures.
#   [CYCLES=2] [SIZES=...] bench/preview/kept-window-memory.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
app="$build_dir/bin/klipta-app"
[[ -x "$app" ]] || { echo "kept-window-memory: build $app first" >&2; exit 1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in ${SIZES:-1920x1080 3840x2160}; do
    echo "== $size"
    KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 \
        bash -s "$app" "$size" "${CYCLES:-2}" <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
size=$2
cycles=$3
width=${size%x*}
height=${size#*x}
xsetroot -solid '#336699'
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/Klipta"
echo '{"onboarding.progress": "completed"}' >"$home/.config/Klipta/settings.json"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$app" >"$home/app.log" 2>&1 &
pid=$!
server=$(tr -d ' ' <"/tmp/.X${DISPLAY#:}-lock")
sleep 6
[[ -e /proc/$pid/status ]] || { echo "kept-window-memory: klipta-app did not start" >&2; exit 1; }

mb() { awk -v key="$2:" '$1 == key { printf "%7.1f", $2 / 1024 }' "/proc/$1/status"; }
reading() {
    printf '%-40s app %s MB (anon %s, file %s, shmem %s)  X server %s MB\n' "$1" \
        "$(mb "$pid" VmRSS)" "$(mb "$pid" RssAnon)" "$(mb "$pid" RssFile)" \
        "$(mb "$pid" RssShmem)" "$(mb "$server" VmRSS)"
}
# Sleeps until `at` seconds after `since`.
until_after() { sleep "$(awk -v since="$1" -v at="$2" -v now="$(date +%s.%N)" \
    'BEGIN { d = since + at - now; print (d > 0 ? d : 0) }')"; }

reading "idle 6 s after start"
for ((cycle = 1; cycle <= cycles; cycle++)); do
    echo "-- capture $cycle"
    xdotool mousemove $((width / 8)) $((height / 8))
    xdotool key ctrl+alt+a
    sleep 2
    xdotool mousedown 1 mousemove $((width / 2)) $((height / 2)) \
        mousemove $((width * 7 / 8)) $((height * 7 / 8)) mouseup 1
    sleep 3
    reading "preview open"
    sleep 32
    reading "preview open, overlay caches expired"
    xdotool key Escape
    closed=$(date +%s.%N)
    for at in 2 10 20 28; do
        until_after "$closed" "$at"
        reading "closed ${at} s ago (window kept)"
    done
    for at in 33 40; do
        until_after "$closed" "$at"
        reading "closed ${at} s ago (window expired)"
    done
done
kill "$pid"
for _ in $(seq 50); do
    [[ -e /proc/$pid/status ]] || break
    sleep 0.1
done
SESSION
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
