#!/usr/bin/env bash
# Klipta's resident memory at idle after start, and after ten region captures
# at 3840×2160 with every window closed again: each capture is the region
# shortcut, a drag, and Escape on the preview that opens. With HEAPTRACK=1 the
# application runs under heaptrack and is killed after the captures, so that
# `heaptrack_print --print-leaks 1 FILE` lists what it still held then.
#   bench/selection/memory-after-captures.sh [BUILD_DIR] [CAPTURES]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
captures=${2:-10}
app="$build_dir/bin/klipta-app"
[[ -x "$app" ]] || { echo "memory-after-captures: build $app first" >&2; exit 1; }
out=$(mktemp -d)

KLIPTA_XVFB_SCREEN=${KLIPTA_XVFB_SCREEN:-3840x2160x24} scripts/with-x11 \
    bash -s "$app" "$captures" "$out" "${HEAPTRACK:-0}" <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
captures=$2
out=$3
heaptrack=$4
xsetroot -solid '#336699'
home=$(mktemp -d)
mkdir -p "$home/.config/Klipta"
echo '{"onboarding.progress": "completed", "labs.agentCLI.enabled": false}' \
    >"$home/.config/Klipta/settings.json"
run=("$app")
[[ $heaptrack == 1 ]] && run=(heaptrack -o "$out/klipta" "$app")
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    KLIPTA_DISABLE_AGENT_IPC=1 "${run[@]}" >"$out/app.log" 2>&1 &
sleep 6
pid=$(pgrep -n -f "^$app" || pgrep -n klipta-app)
mem() { awk '/^(VmRSS|RssAnon|RssFile|RssShmem)/ { printf "%s %.1f MB  ", $1, $2 / 1024 }' "/proc/$pid/status"; }
echo "idle after start:        $(mem)"
for i in $(seq "$captures"); do
    xdotool mousemove 600 400
    xdotool key ctrl+alt+a
    sleep 1.5
    xdotool mousedown 1 mousemove 900 600 mousemove 1400 900 mouseup 1
    sleep 2.5
    xdotool key Escape
    sleep 1
done
sleep 5
if [[ ! -e /proc/$pid/status ]]; then
    xdpyinfo >/dev/null 2>&1 && x="the X server still runs" || x="the X server is gone"
    echo "memory-after-captures: klipta-app ended early; $x" >&2
    tail -3 "$out/app.log" >&2
    exit 1
fi
echo "after $captures captures:       $(mem)"
# Under heaptrack, ended at once: what the report counts as leaked is what
# was held at this moment.
[[ $heaptrack == 1 ]] && kill -KILL "$pid" || kill "$pid"
wait 2>/dev/null || true
rm -rf "$home"
SESSION
echo "logs and any heaptrack report: $out"
