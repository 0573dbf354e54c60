#!/usr/bin/env bash
# What a running, idle Klipta costs the X server and the other programs on it,
# at 3840×2160 with three terminal windows open:
#  - the X server's resident memory before klipta-app starts, while it runs
#    idle (its menu window up, as without a tray host), and after an overlay
#    (shortcut, Escape), at once and once idle again;
#  - another program's full-screen map and draw, with nothing redirected and
#    with every top-level window redirected (what Klipta did for as long as it
#    ran, and what a compositing manager does);
#  - a covered window read alone and a display frozen without an own window,
#    redirected on demand against always redirected.
#   bench/platform/xserver-load.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
app="$build_dir/bin/klipta-app"
bench="$build_dir/bench/bin/klipta_screen_bench"
for needed in "$app" "$bench"; do
    [[ -x "$needed" ]] || { echo "xserver-load: build $needed first" >&2; exit 1; }
done

KLIPTA_XVFB_SCREEN=${KLIPTA_XVFB_SCREEN:-3840x2160x24} scripts/with-x11 bash -s "$app" "$bench" <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
bench=$2
# The X server of this session: the one listening on its display's socket.
socket="/tmp/.X11-unix/X${DISPLAY#:}"
inode=$(awk -v a="$socket" -v b="@$socket" '$8 == a || $8 == b { print $7; exit }' /proc/net/unix)
xserver=""
for pid in $(pgrep -x Xvfb); do
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "socket:\[$inode\]"; then
        xserver=$pid
    fi
done
[[ -n "$xserver" ]] || { echo "xserver-load: no X server found" >&2; exit 1; }
rss() { awk '/VmRSS/ { printf "%.1f MB", $2 / 1024 }' "/proc/$xserver/status"; }

terminals=()
for geometry in 200x60+0+0 200x60+1200+300 200x60+2400+900; do
    xterm -geometry "$geometry" -e sleep 600 &
    terminals+=($!)
done
sleep 2
echo "X server, three terminals:             $(rss)"

home=$(mktemp -d)
mkdir -p "$home/.config/Klipta"
echo '{"onboarding.progress": "completed", "labs.agentCLI.enabled": false}' \
    >"$home/.config/Klipta/settings.json"
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    KLIPTA_DISABLE_AGENT_IPC=1 "$app" >/dev/null 2>&1 &
klipta=$!
sleep 6
echo "X server, Klipta idle for 6 s:         $(rss)"
xdotool key ctrl+alt+a
sleep 2
xdotool key Escape
sleep 1
echo "X server, 1 s after an overlay:        $(rss)"
# What a capture used goes back after half a minute without one.
sleep 34
echo "X server, 35 s after an overlay:       $(rss)"
kill "$klipta"
wait "$klipta" 2>/dev/null || true
sleep 1
echo "X server, Klipta gone:                 $(rss)"
rm -rf "$home"

"$bench" --benchmark_filter='OtherProgram|CoveredWindow|ExcludingOwn' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
kill "${terminals[@]}" 2>/dev/null || true
SESSION
