#!/usr/bin/env bash
# Where one `klipta capture --screen` of the desktop picture goes: the tool's
# start alone, a status request (start, socket, hop, grant probes), a whole
# capture (medians of 15), then perf's CPU profile of the hosting process
# over 25 captures.
#   bench/agent/profile-capture.sh [BUILD_DIR] [WxH]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
size=${2:-3840x2160}
if [[ -z "${KLIPTA_BENCH_INNER:-}" ]]; then
    KLIPTA_BENCH_INNER=1 KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 "$0" "$build_dir" "$size"
    exit 0
fi
host="$build_dir/bench/bin/klipta_agent_bench_host"
tool="$build_dir/libexec/klipta/klipta"
work=$(mktemp -d "${TMPDIR:-/tmp}/klipta-profile.XXXXXX")
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The desktop picture of capture-bench.sh.
source <(sed -n '/^make_desktop()/,/^}/p' bench/agent/capture-bench.sh)
make_desktop "$size" "$work/background.png"
"$host" --show "$work/background.png" >"$work/show.log" 2>&1 &
pids+=($!)
export KLIPTA_SOCKET="$work/agent.sock"
"$host" "$work/save" >"$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
for _ in $(seq 200); do
    grep -q ready "$work/host.log" 2>/dev/null && grep -q ready "$work/show.log" 2>/dev/null && break
    sleep 0.05
done

median_ms() {
    for _ in $(seq 15); do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        echo $(((end - start) / 1000000))
    done | sort -n | sed -n 8p
}
echo "tool start alone: $(median_ms "$tool" --version) ms"
echo "status: $(median_ms "$tool" status) ms"
echo "capture --screen: $(median_ms "$tool" capture --screen -o "$work/k.png") ms"
perf record -F 2000 -g -o "$work/perf.data" -p "$host_pid" -- sleep 6 >/dev/null 2>&1 &
perf_pid=$!
sleep 0.5
for _ in $(seq 25); do
    "$tool" capture --screen -o "$work/k.png" >/dev/null
done
wait "$perf_pid"
perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null |
    grep -E '^ +[0-9]' | head -25 | cut -c1-150
