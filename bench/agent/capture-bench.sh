#!/usr/bin/env bash
# End-to-end screen capture to a file, `klipta capture --screen` against maim,
# scrot and ImageMagick's import, on the same Xvfb display in the same run.
# Two pictures on the screen: a desktop (a wallpaper, three text terminals and
# a photo, drawn at scale 2 on the 4K screen) and a full-screen photo-like
# fractal. Prints a Markdown table of median wall times (ms) per size,
# picture and format, the size of klipta's file, klipta's time as a share of
# the fastest other program's, and the longest stall of the hosting
# process's GUI thread while klipta captured.
#   bench/agent/capture-bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
runs=${2:-9}
host="$build_dir/bench/bin/klipta_agent_bench_host"
tool="$build_dir/libexec/klipta/klipta"
for needed in "$host" "$tool"; do
    [[ -x "$needed" ]] || { echo "capture-bench: build $needed first" >&2; exit 1; }
done

if [[ -z "${KLIPTA_BENCH_INNER:-}" ]]; then
    echo "| screen | picture | format | klipta | file KB | maim | scrot | import | klipta / fastest other | GUI thread: late max ms (>16 ms) / busy max ms |"
    echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"
    for size in 1920x1080 3840x2160; do
        for picture in desktop photo; do
            KLIPTA_BENCH_INNER=1 KLIPTA_BENCH_SIZE=$size KLIPTA_BENCH_PICTURE=$picture \
                KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 "$0" "$build_dir" "$runs"
        done
    done
    exit 0
fi

size=$KLIPTA_BENCH_SIZE
work=$(mktemp -d "${TMPDIR:-/tmp}/klipta-bench.XXXXXX")
host_pid=""
show_pid=""
cleanup() {
    [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null || true
    [[ -n "$show_pid" ]] && kill "$show_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# make_desktop WxH OUT: a wallpaper (a gradient with a soft glow), three
# terminals of text (source code, a log, a file listing) and a photo in a
# frame, laid out as on a 1920x1080 desktop and drawn at scale 2 on larger
# screens.
make_desktop() {
    local w=${1%x*} h=${1#*x} out=$2
    local s=$((h / 1080))
    ((s >= 1)) || s=1
    convert -size "${w}x${h}" gradient:'#243b55-#6b8caf' \
        \( -size "${w}x${h}" radial-gradient:'rgba(255,214,170,0.55)-rgba(255,214,170,0)' \) \
        -compose over -composite "$work/wallpaper.png"
    # terminal NAME COLUMNS ROWS TEXT_FILE
    terminal() {
        local cw=$((9 * s)) lh=$((17 * s)) bar=$((28 * s))
        local tw=$(($2 * cw + 16 * s)) th=$(($3 * lh + bar + 12 * s))
        convert -size "${tw}x${th}" xc:'#1e1f22' \
            -fill '#3a3d42' -draw "rectangle 0,0 $tw,$bar" \
            -fill '#e06c75' -draw "circle $((14 * s)),$((14 * s)) $((19 * s)),$((14 * s))" \
            -fill '#e5c07b' -draw "circle $((34 * s)),$((14 * s)) $((39 * s)),$((14 * s))" \
            -fill '#98c379' -draw "circle $((54 * s)),$((14 * s)) $((59 * s)),$((14 * s))" \
            -font DejaVu-Sans-Mono -pointsize $((12 * s)) -fill '#c8ccd4' \
            -annotate +$((8 * s))+$((bar + 14 * s)) "$(sed 's/\\/\\\\/g; s/%/%%/g' "$4")" \
            "$work/$1.png"
    }
    sed -n 1,40p src/imageio/PngEncoder.cpp | cut -c1-96 >"$work/t1.txt"
    sed -n 1,40p src/agent/AgentIPCServer.cpp | cut -c1-90 >"$work/t2.txt"
    ls -l /usr/bin | sed -n 1,30p | cut -c1-80 >"$work/t3.txt"
    terminal term1 96 40 "$work/t1.txt"
    terminal term2 90 40 "$work/t2.txt"
    terminal term3 80 30 "$work/t3.txt"
    convert -size "$((640 * s))x$((420 * s))" plasma:fractal -seed 7 -blur 0x$((s * 2)) \
        -bordercolor '#3a3d42' -border "$((2 * s))" "$work/photo.png"
    convert "$work/wallpaper.png" \
        "$work/term1.png" -geometry +$((40 * s))+$((60 * s)) -composite \
        "$work/term2.png" -geometry +$((960 * s))+$((40 * s)) -composite \
        "$work/term3.png" -geometry +$((260 * s))+$((560 * s)) -composite \
        "$work/photo.png" -geometry +$((1180 * s))+$((600 * s)) -composite \
        -depth 8 "$out"
}

if [[ $KLIPTA_BENCH_PICTURE == desktop ]]; then
    make_desktop "$size" "$work/background.png"
else
    # Colour noise all over: the photo-like fractal.
    convert -size "$size" plasma:fractal -seed 7 "$work/background.png"
fi
"$host" --show "$work/background.png" >"$work/show.log" 2>&1 &
show_pid=$!
for _ in $(seq 200); do
    grep -q ready "$work/show.log" 2>/dev/null && break
    sleep 0.05
done

export KLIPTA_SOCKET="$work/agent.sock"
"$host" "$work/save" >"$work/host.log" 2>&1 &
host_pid=$!
for _ in $(seq 200); do
    grep -q ready "$work/host.log" 2>/dev/null && break
    sleep 0.05
done
grep -q ready "$work/host.log" || { cat "$work/host.log" >&2; exit 1; }

# median_ms COMMAND...: runs the command $runs times, prints the median in ms.
# The clock is the shell's own: a `date` process read around the command
# would add the start of another process to every program's time, which makes
# the fastest program's share look worse than it is.
median_ms() {
    local times=()
    for _ in $(seq "$runs"); do
        local start end
        start=${EPOCHREALTIME/./}
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
        end=${EPOCHREALTIME/./}
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# The GUI thread's longest lateness (ticks over 16 ms) and longest stretch of
# work since the last question.
stall() {
    local before
    before=$(grep -c '^stall' "$work/host.log" || true)
    kill -USR1 "$host_pid"
    for _ in $(seq 100); do
        (($(grep -c '^stall' "$work/host.log" || true) > before)) && break
        sleep 0.02
    done
    grep '^stall' "$work/host.log" | tail -n 1 |
        sed -E 's/stall max_ms=([0-9.]+) over16=([0-9]+) busy_ms=([0-9.]+).*/\1 (\2) \/ \3/'
}

for format in png jpg; do
    klipta_format=png
    [[ $format == jpg ]] && klipta_format=jpeg
    stall >/dev/null
    k=$(median_ms "$tool" capture --screen --format "$klipta_format" --output "$work/k.$format")
    gui=$(stall)
    kb=$(($(stat -c %s "$work/k.$format") / 1024))
    m=$(median_ms maim --format "$format" "$work/m.$format")
    s=$(median_ms scrot --overwrite "$work/s.$format")
    i=$(median_ms import -window root "$work/i.$format")
    fastest=$m
    ((s < fastest)) && fastest=$s
    ((i < fastest)) && fastest=$i
    ratio=$(awk -v a="$fastest" -v b="$k" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')
    echo "| $size | $KLIPTA_BENCH_PICTURE | $format | $k | $kb | $m | $s | $i | $ratio | $gui |"
done
