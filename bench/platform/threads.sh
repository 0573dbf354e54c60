#!/usr/bin/env bash
# How many threads klipta-app runs, and which: at idle after start, while the
# capture overlay is open (the shortcut pressed, smart selection at work),
# with the preview open after a drag, during and after a capture by the agent
# tool, and once every pool's threads have had time to end. Each reading
# counts /proc/PID/task and lists the threads by name; the peak is sampled
# every 50 ms while a capture runs.
# TRAY=1 runs an XEmbed tray host (trayer) first, so that the tray icon shows.
#   [TRAY=1] bench/platform/threads.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
app="$build_dir/bin/klipta-app"
tool="$build_dir/libexec/klipta/klipta"
[[ -x "$app" && -x "$tool" ]] || { echo "threads: build $app and $tool first" >&2; exit 1; }
out=$(mktemp -d)

KLIPTA_XVFB_SCREEN=${KLIPTA_XVFB_SCREEN:-1920x1080x24} scripts/with-x11 \
    bash -s "$app" "$tool" "$out" "${TRAY:-0}" <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
tool=$2
out=$3
tray=$4
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
xsetroot -solid '#336699'
if [[ $tray == 1 ]]; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        >"$out/trayer.log" 2>&1 &
    sleep 1
fi
home=$(mktemp -d)
mkdir -p "$home/.config/Klipta"
echo '{"onboarding.progress": "completed", "labs.agentCLI.enabled": true}' \
    >"$home/.config/Klipta/settings.json"
export KLIPTA_SOCKET=$out/agent.sock
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "$app" >"$out/app.log" 2>&1 &
pid=$!
sleep 6
[[ -e /proc/$pid/status ]] || { echo "threads: klipta-app did not start" >&2; exit 1; }
count() { ls "/proc/$pid/task" | wc -l; }
names() {
    cat /proc/"$pid"/task/*/comm 2>/dev/null | sed 's/[0-9]*$//' | sort | uniq -c |
        awk '{ printf "%s%s×%s", sep, $2, $1; sep = ", " }'
}
reading() { printf '%-34s %3s threads: %s\n' "$1" "$(count)" "$(names)"; }
# The largest thread count while `$@` runs.
peak() {
    local most=0 n
    "$@" &
    local job=$!
    while kill -0 "$job" 2>/dev/null; do
        n=$(count)
        ((n > most)) && most=$n
        sleep 0.05
    done
    wait "$job" || true
    # Threads a short step started can outlive it: a step quicker than one
    # sample would otherwise report a peak below the count that follows it.
    n=$(count)
    ((n > most)) && most=$n
    echo "$most"
}
reading "idle 6 s after start:"
xdotool mousemove 600 400
press() { xdotool key ctrl+alt+a; sleep 2; }
most=$(peak press)
reading "overlay open (peak $most):"
drag() { xdotool mousedown 1 mousemove 700 500 mousemove 1000 700 mouseup 1; sleep 2.5; }
most=$(peak drag)
reading "preview open (peak $most):"
xdotool key Escape
sleep 1
reading "preview closed:"
agent() { "$tool" capture --screen --output "$out/agent.png" >/dev/null || true; }
most=$(peak agent)
reading "after an agent capture (peak $most):"
sleep 40
reading "40 s later:"
kill "$pid"
for _ in $(seq 50); do
    [[ -e /proc/$pid/status ]] || break
    sleep 0.1
done
SESSION
rm -rf "$out"
