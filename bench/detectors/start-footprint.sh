#!/usr/bin/env bash
# What klipta-app maps and holds once it has started and gone idle, in a
# private X session with a fresh home and smart selection switched on: the
# shared objects it maps (mapping lines of /proc/PID/maps naming a .so, and
# distinct files), its resident and proportional set size, and the dynamic
# loader's start-up time (LD_DEBUG=statistics). Each figure is the median of
# RUNS starts.
#   bench/detectors/start-footprint.sh [BUILD_DIR] [RUNS] [IDLE_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
runs=${2:-5}
idle=${3:-5}
app="$(cd "$build_dir" && pwd)/bin/klipta-app"
[[ -x "$app" ]] || { echo "start-footprint: build $app first" >&2; exit 1; }

scripts/with-x11 bash -s "$app" "$runs" "$idle" <<'INNER'
set -euo pipefail
app=$1 runs=$2 idle=$3
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
lines=() files=() rss=() pss=() loader=()
for _ in $(seq "$runs"); do
    home=$(mktemp -d)
    mkdir -p "$home/.config/Klipta"
    printf '%s' '{"onboarding.progress": "completed", "labs.smartSelection.enabled": true,
        "labs.agentCLI.enabled": false}' >"$home/.config/Klipta/settings.json"
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
        XDG_CACHE_HOME=$home/.cache LD_DEBUG=statistics LD_DEBUG_OUTPUT=$home/ld \
        "$app" >/dev/null 2>&1 &
    pid=$!
    sleep "$idle"
    lines+=("$(grep -c '\.so' "/proc/$pid/maps")")
    files+=("$(grep '\.so' "/proc/$pid/maps" | awk '{ print $6 }' | sort -u | wc -l)")
    rss+=("$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")")
    pss+=("$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")")
    # Cycles of the loader's start-up (relocations included) as it counted them.
    loader+=("$(grep -h 'total startup time in dynamic loader' "$home"/ld.* 2>/dev/null |
        head -1 | grep -o '[0-9]\+ cycles' | grep -o '[0-9]\+' || echo 0)")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
done
printf 'so mapping lines  %s\n' "$(printf '%s\n' "${lines[@]}" | median)"
printf 'so files          %s\n' "$(printf '%s\n' "${files[@]}" | median)"
printf 'VmRSS kB          %s\n' "$(printf '%s\n' "${rss[@]}" | median)"
printf 'Pss kB            %s\n' "$(printf '%s\n' "${pss[@]}" | median)"
printf 'loader Mcycles    %s\n' "$(printf '%s\n' "${loader[@]}" | median | awk '{ printf "%.1f", $1 / 1e6 }')"
INNER
