#!/usr/bin/env bash
# Shortcut press to the selection overlay's first frame, at 1920×1080 and
# 3840×2160, against the application of a release build.
#   bench/selection/first-frame.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
runs=${2:-11}
probe="$build_dir/bench/bin/klipta_overlay_first_frame"
app="$build_dir/bin/klipta-app"
for needed in "$probe" "$app"; do
    [[ -x "$needed" ]] || { echo "first-frame: build $needed first" >&2; exit 1; }
done
for size in 1920x1080 3840x2160; do
    KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 "$probe" "$app" "$runs" 2>/dev/null
done
