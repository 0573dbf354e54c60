#!/usr/bin/env bash
# What `klipta-app --help` costs before it can answer: it is answered before
# Qt starts, so its time is the dynamic loader's and the static
# initialisers' (and, in a sanitized build, the sanitizers' own start and
# exit). Prints the medians of 9 runs (wall, user, system seconds), the
# loader's own statistics and the relocations the executable carries.
# Compare builds measured in the same run: on a loaded machine the wall time
# is mostly waiting for a CPU.
#   bench/shell/help-start.sh [BUILD_DIR ...]
set -euo pipefail
cd "$(dirname "$0")/../.."

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for build_dir in "${@:-build}"; do
    app="$build_dir/bin/klipta-app"
    echo "== $app ($(du -h "$app" | cut -f1), $(ldd "$app" | wc -l) shared objects)"
    times=$(mktemp)
    for _ in $(seq 9); do
        /usr/bin/time -f "%e %U %S" -a -o "$times" env -u DISPLAY "$app" --help >/dev/null
    done
    echo "wall $(cut -d' ' -f1 "$times" | median) s, user $(cut -d' ' -f2 "$times" | median) s," \
        "system $(cut -d' ' -f3 "$times" | median) s (medians of 9)"
    rm -f "$times"
    LD_DEBUG=statistics env -u DISPLAY "$app" --help 2>&1 >/dev/null |
        grep -E "total startup time|time needed for relocation|relative relocations" |
        sed 's/^ *[0-9]*: *//'
    readelf -d "$app" | awk '/RELACOUNT/ { print "relative relocations in the executable: " $3 }'
done
