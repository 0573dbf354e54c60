#!/usr/bin/env bash
# Region release to the saved PNG (save) or to the editor settled on screen
# (editor), at 1920×1080 and 3840×2160, against a release build; the peer
# (flameshot for save, ksnip for editor) runs in the same X session,
# alternating with Klipta. More builds after the first (e.g. main's, as a
# "before") alternate with it too.
#   bench/preview/after-release.sh save|editor [BUILD_DIR [RUNS [ROUNDS [BUILD_DIR...]]]]
# RUNS captures per process (the first is the first after start), ROUNDS
# alternations. SIZES overrides the screen sizes ("1920x1080 3840x2160").
set -euo pipefail
cd "$(dirname "$0")/../.."

mode=${1:?save or editor}
build_dir=${2:-build}
runs=${3:-11}
rounds=${4:-2}
others=("${@:5}")
case $mode in
    save) peer=flameshot ;;
    editor) peer=ksnip ;;
    *) echo "after-release: save or editor, not $mode" >&2; exit 2 ;;
esac
builds=("$build_dir" "${others[@]}")
for build in "${builds[@]}"; do
    for needed in "$build/bench/bin/klipta_after_release_probe" "$build/bin/klipta-app"; do
        [[ -x "$needed" ]] || { echo "after-release: build $needed first" >&2; exit 1; }
    done
done
probe="$build_dir/bench/bin/klipta_after_release_probe"
echo "load: $(uptime)"
for size in ${SIZES:-1920x1080 3840x2160}; do
    KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 bash -c '
        mode=$1 runs=$2 rounds=$3 peer=$4 probe=$5
        shift 5
        for ((round = 1; round <= rounds; round++)); do
            for build in "$@"; do
                echo "== $build"
                "$build/bench/bin/klipta_after_release_probe" "$mode" "$build/bin/klipta-app" "$runs"
            done
            if command -v "$peer" >/dev/null; then
                echo "== peer ($peer)"
                "$probe" "$mode" --peer "$peer" "$runs"
            fi
            echo "load: $(cut -d" " -f1-3 /proc/loadavg)"
        done' after-release "$mode" "$runs" "$rounds" "$peer" "$probe" "${builds[@]}" 2>/dev/null
done
