#!/usr/bin/env bash
# Klipta's resident memory at idle after start, once the warm-up buffers'
# 30 s lifetimes have passed, after a run of captures with every window
# closed again, and once the captures' buffers have had their lifetimes too.
# Each line splits the figure into anonymous, file-backed and shared memory,
# names the screen-sized shared buffers (the screen read's SysV segments and
# the windows' memfd backing stores) and counts the threads; beside it the X
# server's resident memory, so that what Klipta makes the server hold shows
# (the server's smaps before start and once Klipta is gone are kept).
# It also prints how many shared libraries the application maps and, in the
# same session once Klipta has quit, the resident memory of the peer
# `flameshot`'s idle daemon and of a bare Qt process showing one Chinese
# label (klipta_bare_label_probe, if built: the floor). At idle, for Klipta,
# the peer and the floor, the resident memory is also split by what holds it
# (Qt's libraries, other libraries, fonts, the executable, the heap, other
# anonymous and shared memory) with the largest mappings of each, so that
# what lies between them shows per mapping; the smaps of Klipta and of the
# floor are kept (`smaps-idle`, `smaps-floor`).
#
# By default each capture is the region shortcut, a drag, and Escape on the
# preview that opens. AGENT=1 makes them `klipta capture --screen` calls of
# the agent tool instead (the agent service enabled in the settings).
# After the captures and WAIT seconds (default 60) come EDITS preview edits
# (default 10; 0 for none): a region capture, the preview's rectangle tool
# chosen, a rectangle drawn on the picture, and Escape, followed by WAIT
# seconds again.
# Each reading after them also says how far it lies above idle, and the smaps
# then are kept (`smaps-after-10-captures`, `smaps-after-10-preview-edits`),
# to be compared mapping by mapping with `smaps-idle`. TRIM=1 then prints
# what each of the allocator's arenas holds and how much of it is in use
# (`malloc_stats()`), asks the allocator, from outside (gdb), to give back
# what it holds free (`malloc_trim(0)`), and prints what that changed: memory
# that comes back then was free but kept; memory that does not is held by
# something, or kept free where the trim does not reach (the top of an arena
# other than the main one).
# TRAY=1 runs an XEmbed tray host (trayer) first, so that the tray icon is
# shown. KLIPTA_XVFB_SCREEN sets the screen (default 3840x2160x24). With
# HEAPTRACK=1 the application runs under heaptrack and is killed after the
# captures, so that `heaptrack_print --print-leaks 1 FILE` lists what it
# still held then.
#   [TRAY=1] [AGENT=1] [HEAPTRACK=1] [WAIT=60] [EDITS=10] [TRIM=1] \
#       bench/selection/memory-after-captures.sh [BUILD_DIR] [CAPTURES]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
captures=${2:-10}
app="$build_dir/bin/klipta-app"
tool="$build_dir/libexec/klipta/klipta"
[[ -x "$app" ]] || { echo "memory-after-captures: build $app first" >&2; exit 1; }
if [[ ${AGENT:-0} == 1 && ! -x "$tool" ]]; then
    echo "memory-after-captures: build $tool first" >&2
    exit 1
fi
out=$(mktemp -d)

KLIPTA_XVFB_SCREEN=${KLIPTA_XVFB_SCREEN:-3840x2160x24} scripts/with-x11 \
    bash -s "$app" "$captures" "$out" "${HEAPTRACK:-0}" "${TRAY:-0}" "${AGENT:-0}" "$tool" \
    "$build_dir/bench/bin/klipta_bare_label_probe" "${WAIT:-60}" "${EDITS:-10}" "${TRIM:-0}" \
    <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
captures=$2
out=$3
heaptrack=$4
tray=$5
agent=$6
tool=$7
floor=$8
wait_after=$9
edits=${10}
trim=${11}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
tray_pid=
xsetroot -solid '#336699'
# The X server of this session.
xserver=
for candidate in $(pgrep -x Xvfb); do
    if tr '\0' ' ' <"/proc/$candidate/cmdline" | grep -q "^Xvfb $DISPLAY "; then
        xserver=$candidate
    fi
done
if [[ $tray == 1 ]]; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        >"$out/trayer.log" 2>&1 &
    tray_pid=$!
    sleep 1
fi
home=$(mktemp -d)
mkdir -p "$home/.config/Klipta"
agent_enabled=false
[[ $agent == 1 ]] && agent_enabled=true
echo "{\"onboarding.progress\": \"completed\", \"labs.agentCLI.enabled\": $agent_enabled}" \
    >"$home/.config/Klipta/settings.json"
export KLIPTA_SOCKET=$out/agent.sock
run=("$app")
[[ $heaptrack == 1 ]] && run=(heaptrack -o "$out/klipta" "$app")
ipc=()
[[ $agent == 1 ]] || ipc=(KLIPTA_DISABLE_AGENT_IPC=1)
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
xmem() {
    [[ -n $xserver ]] || return 0
    printf 'X server %s MB' "$(mb "$(awk '/^VmRSS/ { print $2 }' "/proc/$xserver/status")")"
}
echo "before start:                                     $(xmem)"
[[ -n $xserver ]] && cp "/proc/$xserver/smaps" "$out/xserver-smaps-before"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    "${ipc[@]}" "${run[@]}" >"$out/app.log" 2>&1 &
launched=$!
started=$SECONDS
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
# RSS with its split, the screen-sized shared buffers and the thread count.
mem() {
    local p=$1
    awk '/^(VmRSS|RssAnon|RssFile|RssShmem)/ { v[$1] = $2 }
        END { printf "RSS %.1f MB (anon %.1f, file %.1f, shmem %.1f)", v["VmRSS:"] / 1024,
              v["RssAnon:"] / 1024, v["RssFile:"] / 1024, v["RssShmem:"] / 1024 }' \
        "/proc/$p/status"
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 }
        /^Rss:/ { if (name ~ /^\/SYSV/) sysv += $2; else if (name ~ /^\/memfd:/) memfd += $2 }
        /^LazyFree:/ { lazy += $2 }
        END { printf ", SysV %.1f, memfd %.1f, lazy-free %.1f", sysv / 1024, memfd / 1024,
              lazy / 1024 }' "/proc/$p/smaps"
    printf ', %s threads; ' "$(ls "/proc/$p/task" | wc -l)"
    xmem
}
# Resident memory by what holds it, from smaps: one line per group with its
# three largest mappings.
by_holder() {
    awk -v exe="$2" '/^[0-9a-f]+-[0-9a-f]+ / {
            path = $6; name = path; sub(/.*\//, "", name)
            if (path == exe) group = "executable"
            else if (path ~ /\/libQt6/ || path ~ /\/libQt5/ || path ~ /\/qt[56]\/plugins\//) group = "Qt"
            else if (path ~ /\/fonts\//) group = "fonts"
            else if (path ~ /\.so/) group = "other libraries"
            else if (path == "[heap]") group = "heap"
            else if (path ~ /^\/(SYSV|memfd:)/) group = "shared buffers"
            else if (path == "" || path ~ /^\[/) group = "other anonymous"
            else group = "other files"
            if (name == "") name = "(anonymous)"
        }
        /^Rss:/ { total[group] += $2; each[group SUBSEP name] += $2 }
        END {
            for (g in total) {
                line = sprintf("  %-16s %6.1f MB:", g, total[g] / 1024)
                for (k = 0; k < 3; k++) {
                    best = ""; most = 0
                    for (key in each) {
                        split(key, part, SUBSEP)
                        if (part[1] == g && each[key] > most) { most = each[key]; best = key }
                    }
                    if (best == "" || most < 100) break
                    split(best, part, SUBSEP)
                    line = line sprintf(" %s %.1f", part[2], most / 1024)
                    delete each[best]
                }
                printf "%09.1f%s\n", total[g], line
            }
        }' "/proc/$1/smaps" | sort -r | cut -c10-
}
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
libraries() { grep -o '/[^ ]*\.so[.0-9]*$' "/proc/$1/maps" | sort -u | wc -l; }
# Waits until SECONDS has passed since `since`.
wait_until() { local left=$(($1 + $2 - SECONDS)); ((left > 0)) && sleep "$left"; true; }
echo "idle 6 s after start:                  $(mem "$pid")"
echo "shared libraries mapped: $(libraries "$pid")"
cp "/proc/$pid/smaps_rollup" "$out/smaps_rollup-start" 2>/dev/null || true
wait_until "$started" 40
echo "idle 40 s after start:                 $(mem "$pid")"
idle_kb=$(rss_kb "$pid")
by_holder "$pid" "$(readlink -f "/proc/$pid/exe")"
cp "/proc/$pid/smaps" "$out/smaps-idle" 2>/dev/null || true
alive() {
    [[ -e /proc/$pid/status ]] && return 0
    xdpyinfo >/dev/null 2>&1 && x="the X server still runs" || x="the X server is gone"
    echo "memory-after-captures: klipta-app ended early; $x" >&2
    tail -3 "$out/app.log" >&2
    exit 1
}
# One region capture: the shortcut, a drag, the preview left open.
region() {
    xdotool mousemove 600 400
    xdotool key ctrl+alt+a
    sleep 1.5
    xdotool mousedown 1 mousemove 900 600 mousemove 1400 900 mouseup 1
    sleep 2.5
}
# The preview of the drag's 800 × 500 pixels opens centred on the screen:
# its rectangle tool is chosen and a rectangle drawn in its middle.
draw_mark() {
    local w h x y
    read -r w h < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
    x=$((w / 2))
    y=$((h / 2))
    xdotool mousemove $((x + 152)) $((y - 272)) click 1
    sleep 1
    xdotool mousemove $((x - 80)) $((y - 40)) mousedown 1 mousemove $((x - 40)) $((y - 20)) \
        mousemove $((x + 40)) $((y + 40)) mouseup 1
    sleep 1
}
# The readings after a phase: 5 s and WAIT s after its end, each against idle.
after() {
    local label=$1 ended=$2
    sleep 5
    alive
    printf '%-38s %s\n' "5 s after $label:" "$(mem "$pid")"
    [[ $heaptrack == 1 ]] && return 0
    wait_until "$ended" "$wait_after"
    alive
    printf '%-38s %s\n' "$wait_after s after them:" "$(mem "$pid")"
    cp "/proc/$pid/smaps" "$out/smaps-after-${label// /-}" 2>/dev/null || true
    printf '%-38s %s MB\n' "  above idle:" "$(mb $(($(rss_kb "$pid") - idle_kb)))"
}
for i in $(seq "$captures"); do
    if [[ $agent == 1 ]]; then
        "$tool" capture --screen --output "$out/agent-$i.png" >/dev/null
    else
        region
        xdotool key Escape
        sleep 1
    fi
done
rm -f "$out"/agent-*.png
kind="captures"
[[ $agent == 1 ]] && kind="agent captures"
after "$captures $kind" "$SECONDS"
echo "shared libraries mapped: $(libraries "$pid")"
if [[ $agent != 1 && $heaptrack != 1 && $edits -gt 0 ]]; then
    for i in $(seq "$edits"); do
        region
        draw_mark
        # SHOT=1: what the first edit looks like (the read of the screen costs
        # the X server memory of its own, so not by default).
        [[ $i == 1 && ${SHOT:-0} == 1 ]] && import -window root "$out/edit.png" 2>/dev/null
        # The first Escape ends what the tool may still hold; the next closes.
        xdotool key Escape
        sleep 0.5
        xdotool key Escape
        sleep 1
    done
    after "$edits preview edits" "$SECONDS"
fi
if [[ $trim == 1 && $heaptrack != 1 ]]; then
    # malloc_stats() writes to the application's standard error.
    gdb -p "$pid" -batch -ex 'call (void) malloc_stats()' >"$out/stats.log" 2>&1 || true
    sleep 0.5
    awk '/^Arena/ { arena = $2; sub(/:/, "", arena) } /^Total/ { arena = "" }
        arena != "" && /system bytes/ { held[arena] = $4 }
        arena != "" && /in use bytes/ { used[arena] = $5 }
        END { for (a in held) printf "  allocator arena %s %.1f MB, %.1f MB of it in use\n",
              a, held[a] / 1048576, used[a] / 1048576 }' "$out/app.log" | sort
    before_kb=$(rss_kb "$pid")
    gdb -p "$pid" -batch -ex 'call (int) malloc_trim(0)' >"$out/trim.log" 2>&1 || true
    printf '%-38s %s MB back; %s\n' "malloc_trim(0) from outside:" \
        "$(mb $((before_kb - $(rss_kb "$pid"))))" "$(mem "$pid")"
fi
# Under heaptrack, ended at once: what the report counts as leaked is what
# was held at this moment.
[[ $heaptrack == 1 ]] && kill -KILL "$pid" || kill "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
echo "Klipta gone:                                      $(xmem)"
[[ -n $xserver ]] && cp "/proc/$xserver/smaps" "$out/xserver-smaps-gone"
# The peer's daemon, idle in the same session, as the figure to compare with.
if command -v flameshot >/dev/null; then
    # The peer lets one instance run per user, found through System V IPC
    # that every X session here shares: with one running in another session
    # it quits at once. Where it can, it gets IPC of its own (its idle daemon
    # shares no memory with the X server).
    isolate=()
    unshare --ipc true 2>/dev/null && isolate=(unshare --ipc)
    HOME=$home XDG_CONFIG_HOME=$home/.config "${isolate[@]}" flameshot >"$out/peer.log" 2>&1 &
    peer=$!
    sleep 6
    if kill -0 "$peer" 2>/dev/null; then
        echo "peer flameshot idle 6 s:               $(mem "$peer")"
        by_holder "$peer" "$(readlink -f "/proc/$peer/exe")"
    else
        wait "$peer" 2>/dev/null && status=0 || status=$?
        echo "peer flameshot ended within 6 s (status $status): $(tail -c 300 "$out/peer.log")"
    fi
    kill "$peer" 2>/dev/null || true
fi
# The floor: a bare Qt Widgets process showing one Chinese label.
if [[ -x $floor ]]; then
    "$floor" >"$out/floor.log" 2>&1 &
    floor_pid=$!
    sleep 6
    if kill -0 "$floor_pid" 2>/dev/null; then
        echo "bare Qt label idle 6 s:                $(mem "$floor_pid")"
        by_holder "$floor_pid" "$(readlink -f "/proc/$floor_pid/exe")"
        cp "/proc/$floor_pid/smaps" "$out/smaps-floor" 2>/dev/null || true
    fi
    kill "$floor_pid" 2>/dev/null || true
fi
[[ -n ${tray_pid:-} ]] && kill "$tray_pid" 2>/dev/null
wait 2>/dev/null || true
rm -rf "$home"
SESSION
echo "logs, smaps and any heaptrack report: $out"
