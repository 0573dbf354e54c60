#!/usr/bin/env bash
# The gallery of the running application over a save folder of 5000
# screenshots: Ctrl+Alt+G to the last visible thumbnail, first open and
# reopen, the files opened meanwhile, and the resident memory before, open and
# after closing. Against the application of a release build.
#   bench/quickbar/gallery.sh [BUILD_DIR] [FILES]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
files=${2:-5000}
probe="$build_dir/bench/bin/klipta_gallery_probe"
app="$build_dir/bin/klipta-app"
for needed in "$probe" "$app"; do
    [[ -x "$needed" ]] || { echo "gallery: build $needed first" >&2; exit 1; }
done
scripts/with-x11 "$probe" "$app" "$files" 2>/dev/null
