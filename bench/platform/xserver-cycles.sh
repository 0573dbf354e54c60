#!/usr/bin/env bash
# The X server's resident memory over repeated starts and quits of Klipta in
# one session (3840×2160 unless KLIPTA_XVFB_SCREEN says otherwise): before the
# first start, then per cycle while Klipta idles after start, after its region
# captures (shortcut, drag, Escape on the preview) and once it has quit. What
# one cycle leaves behind in the server shows as a step that later cycles do
# not take back. Each line splits the server's memory into its heap, other
# anonymous memory and shared memory (the clients' segments).
# TRAY=1 runs an XEmbed tray host (trayer) for the whole session.
# XHEAPTRACK=1 attaches heaptrack to the X server for the whole run, so that
# `heaptrack_print --print-peaks --print-leaks FILE` names the requests whose
# memory the server still held at the end (the file is in the printed folder).
#   [TRAY=1] [XHEAPTRACK=1] bench/platform/xserver-cycles.sh [BUILD_DIR] [CYCLES] [CAPTURES]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
cycles=${2:-6}
captures=${3:-1}
app="$build_dir/bin/klipta-app"
[[ -x "$app" ]] || { echo "xserver-cycles: build $app first" >&2; exit 1; }
out=$(mktemp -d)

KLIPTA_XVFB_SCREEN=${KLIPTA_XVFB_SCREEN:-3840x2160x24} scripts/with-x11 \
    bash -s "$app" "$cycles" "$captures" "$out" "${TRAY:-0}" "${XHEAPTRACK:-0}" \
    <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
cycles=$2
captures=$3
out=$4
tray=$5
xheaptrack=$6
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
xsetroot -solid '#336699'
xserver=
for candidate in $(pgrep -x Xvfb); do
    if tr '\0' ' ' <"/proc/$candidate/cmdline" | grep -q "^Xvfb $DISPLAY "; then
        xserver=$candidate
    fi
done
[[ -n $xserver ]] || { echo "xserver-cycles: no X server found" >&2; exit 1; }
tracer=
if [[ $xheaptrack == 1 ]]; then
    heaptrack -o "$out/xserver" -p "$xserver" >"$out/heaptrack.log" 2>&1 &
    tracer=$!
    sleep 5
fi
if [[ $tray == 1 ]]; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        >"$out/trayer.log" 2>&1 &
    tray_pid=$!
    sleep 1
fi
# Resident memory of the server: total, its heap, other anonymous, shared.
xmem() {
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 }
        /^Rss:/ { total += $2
                  if (name == "[heap]") heap += $2
                  else if (name ~ /^\/(SYSV|memfd:|dev\/shm)/) shared += $2
                  else if (name == "" || name ~ /^\[/) anon += $2 }
        END { printf "X server %.1f MB (heap %.1f, other anon %.1f, shared %.1f)",
              total / 1024, heap / 1024, anon / 1024, shared / 1024 }' "/proc/$xserver/smaps"
}
home=$(mktemp -d)
mkdir -p "$home/.config/Klipta"
echo '{"onboarding.progress": "completed", "labs.agentCLI.enabled": false}' \
    >"$home/.config/Klipta/settings.json"
printf '%-28s %s\n' "before the first start:" "$(xmem)"
for cycle in $(seq "$cycles"); do
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        KLIPTA_DISABLE_AGENT_IPC=1 "$app" >>"$out/app.log" 2>&1 &
    pid=$!
    sleep 6
    printf '%-28s %s\n' "$cycle: idle 6 s after start:" "$(xmem)"
    for _ in $(seq "$captures"); do
        xdotool mousemove 600 400
        xdotool key ctrl+alt+a
        sleep 1.5
        xdotool mousedown 1 mousemove 900 600 mousemove 1400 900 mouseup 1
        sleep 2.5
        xdotool key Escape
        sleep 1
    done
    ((captures > 0)) && printf '%-28s %s\n' "$cycle: after $captures captures:" "$(xmem)"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    sleep 1
    printf '%-28s %s\n' "$cycle: Klipta gone:" "$(xmem)"
    cp "/proc/$xserver/smaps" "$out/xserver-smaps-$cycle"
done
[[ -n ${tray_pid:-} ]] && kill "$tray_pid" 2>/dev/null
if [[ -n $tracer ]]; then
    sleep 1
    kill "$tracer" 2>/dev/null || true
    wait "$tracer" 2>/dev/null || true
fi
wait 2>/dev/null || true
rm -rf "$home"
SESSION
echo "logs, the server's smaps per cycle and any heaptrack report: $out"
