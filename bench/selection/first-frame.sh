#!/usr/bin/env bash
# Shortcut press to the selection overlay's first frame, at 1920×1080 and
# 3840×2160, against the application of a release build; then, when it is
# installed, the peer (flameshot gui) timed the same way in the same session.
#   bench/selection/first-frame.sh [BUILD_DIR] [RUNS] [PAUSE_MS]
# PAUSE_MS: how long the screen stays idle before each press (default 300).
# UNDER_MENU=1 (or =stopped) puts a terminal (stopped) under the menu window
# that stands in for the tray here.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
runs=${2:-11}
pause=${3:-300}
probe="$build_dir/bench/bin/klipta_overlay_first_frame"
app="$build_dir/bin/klipta-app"
for needed in "$probe" "$app"; do
    [[ -x "$needed" ]] || { echo "first-frame: build $needed first" >&2; exit 1; }
done
for size in 1920x1080 3840x2160; do
    KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 bash -c '
        "$1" "$2" "$3" "$4"
        if command -v flameshot >/dev/null; then
            echo "peer (flameshot gui):"
            "$1" --peer flameshot "$3"
        fi' probe "$probe" "$app" "$runs" "$pause" 2>/dev/null
done
