#!/usr/bin/env bash
# Smart selection's first outline on a real X server, at scale 1 and 2, on an
# idle machine and with every core kept busy (see FirstOutlineBench.cpp).
#   bench/detectors/first-outline.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
shift || true
bench="$build_dir/bench/bin/klipta_first_outline_bench"
[[ -x "$bench" ]] || { echo "first-outline: build $bench first" >&2; exit 1; }
scripts/with-x11 "$bench" "$@" 2> >(grep -v -e '^dbus-daemon' >&2)
