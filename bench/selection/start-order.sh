#!/usr/bin/env bash
# Lists the functions of klipta-app that run from start until it idles,
# without a tray host and with one, as the linker names them (mangled, one a
# line), into OUTPUT (default BUILD_DIR/start-symbols.txt). Linked with the
# list as lld's symbol ordering (-Wl,--symbol-ordering-file=OUTPUT), the
# code holding them comes first, so that an idle process keeps fewer pages
# of its executable mapped: the kernel maps 64 KB of the file around each
# page fault, and code that ran once at start, scattered among the rest,
# keeps most of the text resident. See "Start code linked first" in the
# README for what that gave and why the build does not use it.
#
# Each session runs the application under callgrind for SECONDS (default 60:
# start, the warm-ups and their 30 s lifetimes, slowed down by callgrind)
# and ends it with SIGTERM, so the quit path is in the list as well.
#   bench/selection/start-order.sh [BUILD_DIR] [SECONDS] [OUTPUT]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
seconds=${2:-60}
list=${3:-$build_dir/start-symbols.txt}
app=$(readlink -f "$build_dir/bin/klipta-app")
[[ -x "$app" ]] || { echo "start-order: build $build_dir/bin/klipta-app first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "start-order: valgrind is needed" >&2; exit 1; }
out=$(mktemp -d)

session() {
    local tray=$1
    KLIPTA_XVFB_SCREEN=${KLIPTA_XVFB_SCREEN:-3840x2160x24} scripts/with-x11 \
        bash -s "$app" "$seconds" "$out" "$tray" <<'SESSION' 2>/dev/null
set -euo pipefail
app=$1
seconds=$2
out=$3
tray=$4
tray_pid=
if [[ $tray == 1 ]]; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        >/dev/null 2>&1 &
    tray_pid=$!
    sleep 1
fi
home=$(mktemp -d)
mkdir -p "$home/.config/Klipta"
echo '{"onboarding.progress": "completed", "labs.agentCLI.enabled": false}' \
    >"$home/.config/Klipta/settings.json"
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    KLIPTA_DISABLE_AGENT_IPC=1 KLIPTA_SOCKET="$home/agent.sock" \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$out/callgrind-$tray" \
    "$app" >"$out/app-$tray.log" 2>&1 &
launched=$!
sleep "$seconds"
kill -TERM "$launched"
wait "$launched" || true
[[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null
rm -rf "$home"
SESSION
}

session 0 &
session 1 &
wait

# Every function callgrind saw run in the executable itself (its own block
# in the profile), under either session.
for profile in "$out"/callgrind-*; do
    awk -v exe="$app" '
        # Callgrind writes a name once as "(id) name", then "(id)" alone.
        function named(text, table,    id) {
            if (!match(text, /^\([0-9]+\)/)) return text
            id = substr(text, 1, RLENGTH)
            if (length(text) > RLENGTH) table[id] = substr(text, RLENGTH + 2)
            return table[id]
        }
        /^ob=/ { current = named(substr($0, 4), objects); next }
        /^cob=/ { named(substr($0, 5), objects); next }
        /^cfn=/ { named(substr($0, 5), functions); next }
        /^fn=/ {
            name = named(substr($0, 4), functions)
            if (current == exe && name !~ /^0x/) print name
        }' "$profile"
done | grep -v "[ ()]" | sort -u >"$list"
echo "start-order: $(wc -l <"$list") functions in $list"
rm -rf "$out"
