#!/usr/bin/env bash
# The accessibility reader on a Qt window of COUNT buttons in another
# process, in a private X session with its own accessibility bus: how many
# buttons each read records before its 0.16 s deadline, and how long the
# reads take.
#   bench/detectors/accessibility-walk.sh [BUILD_DIR] [COUNT] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
count=${2:-300}
runs=${3:-30}
probe="$build_dir/bench/bin/klipta_accessibility_walk_probe"
widgets="$build_dir/bench/bin/klipta_bench_accessible_widgets"
for needed in "$probe" "$widgets"; do
    [[ -x "$needed" ]] || { echo "accessibility-walk: build $needed first" >&2; exit 1; }
done
scripts/with-x11 "$probe" "$widgets" "$count" "$runs" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
