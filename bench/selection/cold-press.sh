#!/usr/bin/env bash
# The press after a real pause (the application lets its overlay buffers go
# after 30 s idle), the first press after start and the warm press, against the
# peer (flameshot gui) in the same session, alternating; at 1920×1080 and
# 3840×2160, with the load average before and after each session.
#   bench/selection/cold-press.sh [BUILD_DIR] [IDLE_S] [ROUNDS]
# IDLE_S: seconds with nothing pressed before each cold press (default 60).
# TRAY=1 runs an XEmbed tray host (trayer) first. APP=path times another
# build's application with this build's probe. SIZES="3840x2160" limits the
# screens.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
idle=${2:-60}
rounds=${3:-3}
probe="$build_dir/bench/bin/klipta_overlay_first_frame"
app=${APP:-$build_dir/bin/klipta-app}
for needed in "$probe" "$app"; do
    [[ -x "$needed" ]] || { echo "cold-press: build $needed first" >&2; exit 1; }
done
for size in ${SIZES:-1920x1080 3840x2160}; do
    echo "== $size, tray ${TRAY:-0}, $(uptime | sed 's/.*load/load/')"
    KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 bash -c '
        if [[ "$5" == 1 ]]; then
            trayer --edge top --align right --widthtype request --height 32 \
                --SetDockType true >/dev/null 2>&1 &
            sleep 1
        fi
        "$1" --cold "$3" "$2" "$4"' probe "$probe" "$app" "$idle" "$rounds" "${TRAY:-0}" \
        2>/dev/null
    echo "== done, $(uptime | sed 's/.*load/load/')"
done
