#!/usr/bin/env bash
# Klipta's resident memory at idle after start, and after ten region captures
# at 3840×2160 with every window closed again: each capture is the region
# shortcut, a drag, and Escape on the preview that opens. It also prints how
# many shared libraries the application maps at idle and, in the same session
# once Klipta has quit, the resident memory of the peer `flameshot`'s idle
# daemon. TRAY=1 runs an XEmbed tray host (trayer) first, so that the tray
# icon is shown. With HEAPTRACK=1 the application runs under heaptrack and is
# killed after the captures, so that `heaptrack_print --print-leaks 1 FILE`
# lists what it still held then.
#   [TRAY=1] [HEAPTRACK=1] bench/selection/memory-after-captures.sh [BUILD_DIR] [CAPTURES]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
captures=${2:-10}
app="$build_dir/bin/klipta-app"
[[ -x "$app" ]] || { echo "memory-after-captures: build $app first" >&2; exit 1; }
out=$(mktemp -d)

KLIPTA_XVFB_SCREEN=${KLIPTA_XVFB_SCREEN:-3840x2160x24} scripts/with-x11 \
    bash -s "$app" "$captures" "$out" "${HEAPTRACK:-0}" "${TRAY:-0}" <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
captures=$2
out=$3
heaptrack=$4
tray=$5
tray_pid=
xsetroot -solid '#336699'
if [[ $tray == 1 ]]; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        >"$out/trayer.log" 2>&1 &
    tray_pid=$!
    sleep 1
fi
home=$(mktemp -d)
mkdir -p "$home/.config/Klipta"
echo '{"onboarding.progress": "completed", "labs.agentCLI.enabled": false}' \
    >"$home/.config/Klipta/settings.json"
run=("$app")
[[ $heaptrack == 1 ]] && run=(heaptrack -o "$out/klipta" "$app")
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    KLIPTA_DISABLE_AGENT_IPC=1 "${run[@]}" >"$out/app.log" 2>&1 &
launched=$!
sleep 6
# The application itself, also when heaptrack runs it (and starts it late).
find_app() {
    local candidate p
    for candidate in $(pgrep -x klipta-app); do
        p=$candidate
        while [[ -n $p && $p != 1 && $p != "$launched" ]]; do
            p=$(awk '/^PPid:/ { print $2 }' "/proc/$p/status" 2>/dev/null)
        done
        [[ $p == "$launched" ]] && { echo "$candidate"; return; }
    done
}
pid=$(find_app)
for _ in $(seq 60); do
    [[ -n $pid ]] && break
    sleep 0.5
    pid=$(find_app)
done
[[ -n $pid ]] || { echo "memory-after-captures: klipta-app did not start" >&2; exit 1; }
[[ $heaptrack == 1 ]] && sleep 10  # the application starts slowly under heaptrack
mem() { awk '/^(VmRSS|RssAnon|RssFile|RssShmem)/ { printf "%s %.1f MB  ", $1, $2 / 1024 }' "/proc/$1/status"; }
libraries() { grep -o '/[^ ]*\.so[.0-9]*$' "/proc/$1/maps" | sort -u | wc -l; }
echo "idle after start:        $(mem "$pid")"
echo "shared libraries mapped: $(libraries "$pid")"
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
echo "after $captures captures:       $(mem "$pid")"
echo "shared libraries mapped: $(libraries "$pid")"
# Under heaptrack, ended at once: what the report counts as leaked is what
# was held at this moment.
[[ $heaptrack == 1 ]] && kill -KILL "$pid" || kill "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
# The peer's daemon, idle in the same session, as the figure to compare with.
if command -v flameshot >/dev/null; then
    HOME=$home XDG_CONFIG_HOME=$home/.config flameshot >"$out/peer.log" 2>&1 &
    peer=$!
    sleep 6
    kill -0 "$peer" 2>/dev/null && echo "peer flameshot idle:     $(mem "$peer")"
    kill "$peer" 2>/dev/null || true
fi
[[ -n ${tray_pid:-} ]] && kill "$tray_pid" 2>/dev/null
wait 2>/dev/null || true
rm -rf "$home"
SESSION
echo "logs and any heaptrack report: $out"
