#!/usr/bin/env bash
# End-to-end screen capture to a file, `klipta capture --screen` against maim,
# scrot and ImageMagick's import, on the same Xvfb display in the same run.
# Prints a Markdown table of median wall times (ms) per size and format.
#   bench/agent/capture-bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build-dev}
runs=${2:-9}
host="$build_dir/bench/bin/klipta_agent_bench_host"
tool="$build_dir/libexec/klipta/klipta"
for needed in "$host" "$tool"; do
    [[ -x "$needed" ]] || { echo "capture-bench: build $needed first" >&2; exit 1; }
done

if [[ -z "${KLIPTA_BENCH_INNER:-}" ]]; then
    echo "| screen | format | klipta | maim | scrot | import | fastest other / klipta |"
    echo "|---|---|---:|---:|---:|---:|---:|"
    for size in 1920x1080 3840x2160; do
        KLIPTA_BENCH_INNER=1 KLIPTA_BENCH_SIZE=$size KLIPTA_XVFB_SCREEN=${size}x24 \
            scripts/with-x11 "$0" "$build_dir" "$runs"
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

# Something worth compressing on the screen: a photo-like fractal background.
convert -size "$size" plasma:fractal -seed 7 "$work/background.png"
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
median_ms() {
    local times=()
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
        end=$(date +%s%N)
        times+=($(((end - start) / 1000000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

for format in png jpg; do
    klipta_format=png
    [[ $format == jpg ]] && klipta_format=jpeg
    k=$(median_ms "$tool" capture --screen --format "$klipta_format" --output "$work/k.$format")
    m=$(median_ms maim --format "$format" "$work/m.$format")
    s=$(median_ms scrot --overwrite "$work/s.$format")
    i=$(median_ms import -window root "$work/i.$format")
    fastest=$m
    ((s < fastest)) && fastest=$s
    ((i < fastest)) && fastest=$i
    ratio=$(awk -v a="$fastest" -v b="$k" 'BEGIN { printf "%.1f×", (b > 0 ? a / b : 0) }')
    echo "| $size | $format | $k | $m | $s | $i | $ratio |"
done
