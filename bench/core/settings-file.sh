#!/usr/bin/env bash
# The settings file benchmarks, one case per process so that each case's
# peak_rss_mb is its own:
#   bench/core/settings-file.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
bench="${1:-build}/bench/bin/klipta_settings_file_bench"
[[ -x "$bench" ]] || { echo "build $bench first (scripts/build --target klipta_settings_file_bench)" >&2; exit 1; }
for case in BM_StartWithSettingsFile/4 BM_StartWithSettingsFile/1000 BM_StartWithSettingsFile/31744 \
            BM_ChangeOnTheGuiThread/4 BM_ChangeOnTheGuiThread/1000; do
    QT_QPA_PLATFORM=offscreen "$bench" --benchmark_filter="^$case\$" 2>/dev/null | grep '^BM_'
done
