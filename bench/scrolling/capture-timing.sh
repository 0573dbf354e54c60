#!/usr/bin/env bash
# A scrolling capture of a 12,900 px text page in the running application, as
# a person makes it: Ctrl+Alt+S, a drag over the page's window, then the
# application scrolls to the end and saves the stitched image. Prints per run
# the time from the end of the drag to the saved file, and what the
# application logs of its frame loop: frames, and per frame the time spent
# waiting on its timers (wheel slices, settling), taking the frame and
# stitching it, and checking the target window.
#   bench/scrolling/capture-timing.sh [BUILD_DIR] [RUNS] [LINE_STEP]
# LINE_STEP: how far one wheel line scrolls the page (a notch is three lines):
# 20 px as Qt scrolls (the default), 29 px as GTK scrolls a window this high.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
runs=${2:-3}
line_step=${3:-20}
# KLIPTA_BENCH_APP: another build of the application (a copy of klipta-app
# in the same bin folder, so that it runs from the same bundle), to compare
# two builds in one session.
app=${KLIPTA_BENCH_APP:-"$build_dir/bin/klipta-app"}
page="$build_dir/bench/bin/klipta_bench_text_page"
for needed in "$app" "$page"; do
    [[ -x "$needed" ]] || { echo "capture-timing: build $needed first" >&2; exit 1; }
done
if [[ -z "${KLIPTA_BENCH_INNER:-}" ]]; then
    KLIPTA_BENCH_INNER=1 KLIPTA_BENCH_APP="$app" exec scripts/with-x11 "$0" "$build_dir" "$runs" "$line_step"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/klipta-scrolling-bench.XXXXXX")
app_pid=""
page_pid=""
cleanup() {
    [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n "$page_pid" ]] && kill "$page_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [[ -n "${KLIPTA_BENCH_KEEP_LOG:-}" ]] && cp "$work/app.log" "$KLIPTA_BENCH_KEEP_LOG"
    rm -rf "$work"
}
trap cleanup EXIT

# The application's own home: settings that save every capture and show no
# preview, and the accessibility bus switched on (a scrolling capture needs it).
mkdir -p "$work/home/.config/Klipta" "$work/shots"
cat >"$work/home/.config/Klipta/settings.json" <<JSON
{"onboarding.progress": "completed", "labs.agentCLI.enabled": false,
 "capture.after.showPreview": false, "capture.after.copy": false,
 "capture.after.save": true, "capture.saveDirectoryPath": "$work/shots"}
JSON
busctl --user set-property org.a11y.Bus /org/a11y/bus org.a11y.Status IsEnabled b true

# KLIPTA_BENCH_MESSAGE_PATTERN and KLIPTA_BENCH_KEEP_LOG (a file to copy the
# application's log to) help to see where else the time goes. The log is
# opened for appending, so that the lines this script adds to it (the drag's
# end, the file's arrival) are not written over by the application's.
message_pattern=${KLIPTA_BENCH_MESSAGE_PATTERN:-'%{message}'}
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    KLIPTA_DISABLE_AGENT_IPC=1 QT_MESSAGE_PATTERN="$message_pattern" QT_LOGGING_RULES="${KLIPTA_BENCH_LOGGING_RULES:-app.klipta.Klipta.capture.debug=true}" \
    "$app" 2>>"$work/app.log" &
app_pid=$!

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Whether one of the application's windows covers the whole screen.
overlay_shown() {
    local screen window
    screen=$(xdotool getdisplaygeometry | tr ' ' x)
    for window in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        [[ "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')" == "$screen" ]] &&
            return 0
    done
    return 1
}

# "outside the loop": the drag's end to the saved file less the frame loop
# (which counts from the capture's start, its pause before the first frame
# included): composing the image, encoding and writing it, less the little
# by which the loop starts before this script's clock does.
echo "| run | drag to saved file (s) | frames | loop (s) | outside the loop (s) | per frame (ms) | waiting | capturing | stitching | checking | image height |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for run in $(seq "$runs"); do
    coproc PAGE { "$page" 12900 "$line_step"; }
    page_pid=$PAGE_PID
    read -r -t 20 _ x y w h <&"${PAGE[0]}" || { echo "capture-timing: no page" >&2; exit 1; }

    # The shortcut works once the application has grabbed it: press it until
    # the overlay shows.
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    for _ in $(seq 60); do
        xdotool key ctrl+alt+s
        sleep 0.5
        overlay_shown && break
    done
    sleep 0.5
    xdotool mousemove "$x" "$y" mousedown 1
    for step in $(seq 10); do
        xdotool mousemove $((x + w * step / 10)) $((y + h * step / 10))
        sleep 0.015
    done
    xdotool mouseup 1
    start=$(now_ms)
    [[ -n "${KLIPTA_BENCH_KEEP_LOG:-}" ]] && echo "$(date +%H:%M:%S.%3N) drag ended" >>"$work/app.log"
    for _ in $(seq 1200); do
        compgen -G "$work/shots/Klipta-*.png" >/dev/null && break
        sleep 0.05
    done
    end=$(now_ms)
    [[ -n "${KLIPTA_BENCH_KEEP_LOG:-}" ]] && echo "$(date +%H:%M:%S.%3N) file saved" >>"$work/app.log"
    shot=$(compgen -G "$work/shots/Klipta-*.png" | head -1) || { echo "capture-timing: nothing saved" >&2; exit 1; }
    sleep 0.2  # written atomically, but let the size settle for the header read
    height=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(struct.unpack(">I", d[20:24])[0])' "$shot")
    rm -f "$work"/shots/Klipta-*.png

    # A build without the log (older ones) leaves these columns empty.
    line=$(grep 'scrolling run:' "$work/app.log" | tail -1 || true)
    # "scrolling run: F frames in T ms; per frame P ms: waiting W ms, capturing C ms,
    # stitching S ms, checking K ms"
    frames=- loop=0 per=- waiting=- capturing=- stitching=- checking=-
    [[ -n "$line" ]] && read -r frames loop per waiting capturing stitching checking < <(echo "$line" | sed -E \
        's/.*: ([0-9]+) frames in ([0-9]+) ms; per frame ([0-9]+) ms: waiting ([0-9]+) ms, capturing ([0-9]+) ms, stitching ([0-9]+) ms, checking ([0-9]+) ms.*/\1 \2 \3 \4 \5 \6 \7/')
    outside=-
    ((loop > 0)) && outside=$(awk -v a="$start" -v b="$end" -v t="$loop" 'BEGIN { printf "%.1f", (b - a - t) / 1000 }')
    printf '| %d | %.1f | %s | %.1f | %s | %s | %s | %s | %s | %s | %s |\n' "$run" \
        "$(awk -v a="$start" -v b="$end" 'BEGIN { print (b - a) / 1000 }')" "$frames" \
        "$(awk -v t="$loop" 'BEGIN { print t / 1000 }')" "$outside" "$per" "$waiting" "$capturing" \
        "$stitching" "$checking" "$height"

    kill "$page_pid" 2>/dev/null || true
    wait "$page_pid" 2>/dev/null || true
    page_pid=""
done
