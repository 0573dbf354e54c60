#!/usr/bin/env bash
# Where one `klipta capture --screen` of the desktop picture goes: the tool's
# start alone, a status request (start, socket, hop, grant probes), a whole
# capture (medians of 15), then perf's CPU profile of the hosting process
# over 25 captures.
#   bench/agent/profile-capture.sh [BUILD_DIR] [WxH]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build}
size=${2:-3840x2160}
if [[ -z "${KLIPTA_BENCH_INNER:-}" ]]; then
    KLIPTA_BENCH_INNER=1 KLIPTA_XVFB_SCREEN=${size}x24 scripts/with-x11 "$0" "$build_dir" "$size"
    exit 0
fi
host="$build_dir/bench/bin/klipta_agent_bench_host"
tool="$build_dir/libexec/klipta/klipta"
work=$(mktemp -d "${TMPDIR:-/tmp}/klipta-profile.XXXXXX")
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The desktop picture of capture-bench.sh.
source <(sed -n '/^make_desktop()/,/^}/p' bench/agent/capture-bench.sh)
make_desktop "$size" "$work/background.png"
"$host" --show "$work/background.png" >"$work/show.log" 2>&1 &
pids+=($!)
export KLIPTA_SOCKET="$work/agent.sock"
"$host" "$work/save" >"$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
for _ in $(seq 200); do
    grep -q ready "$work/host.log" 2>/dev/null && grep -q ready "$work/show.log" 2>/dev/null && break
    sleep 0.05
done

# The shell's own clock, as in capture-bench.sh.
median_ms() {
    for _ in $(seq 15); do
        local start end
        start=${EPOCHREALTIME/./}
        "$@" >/dev/null 2>&1
        end=${EPOCHREALTIME/./}
        echo $(((end - start) / 1000))
    done | sort -n | sed -n 8p
}
echo "tool start alone: $(median_ms "$tool" --version) ms"
echo "status: $(median_ms "$tool" status) ms"
echo "capture --screen: $(median_ms "$tool" capture --screen -o "$work/k.png") ms"

# The request path of one capture, step by step, from probes at the steps'
# functions in the tool and the host (uprobes; each costs a few µs) and the
# kernel's exec and exit of the tool, over 15 captures: medians per step.
probe_group=kliptaprofile$$
events=/sys/kernel/tracing/uprobe_events
remove_probes() {
    [[ -w $events ]] || return 0
    grep -o "$probe_group/[a-z_]*" "$events" 2>/dev/null | sed 's/^/-:/' >>"$events" || true
}
trap 'remove_probes; kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
# probe BINARY EVENT SYMBOL_PATTERN [return]: a probe at the entry (or the
# return) of the first symbol of BINARY, not a .cold part, whose mangled name
# matches the pattern; placed by its file offset, so that no debug
# information moves it.
probe() {
    local offset
    offset=$(python3 - "$@" <<'PYTHON'
import re, subprocess, sys
binary, pattern = sys.argv[1], sys.argv[3]
symbols = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True).stdout
address = next(int(f[0], 16) for f in (l.split() for l in symbols.splitlines())
               if len(f) == 3 and re.search(pattern, f[2]) and not f[2].endswith(".cold"))
segments = subprocess.run(["readelf", "-lW", binary], capture_output=True, text=True).stdout
for line in segments.splitlines():
    f = line.split()
    if f and f[0] == "LOAD" and "E" in f[6:-1]:
        offset, vaddr, size = int(f[1], 16), int(f[2], 16), int(f[5], 16)
        if vaddr <= address < vaddr + size:
            print(hex(address - vaddr + offset))
PYTHON
    )
    [[ -n "$offset" ]] || { echo "profile-capture: no symbol like $3 in $1" >&2; return 1; }
    local kind=p
    [[ -z "${4:-}" ]] || kind=r
    echo "$kind:$probe_group/$2 $(realpath "$1"):$offset" >>"$events"
}
# Uprobes need tracefs, mounted and writable; without it the step table is
# left out and the rest still runs.
if [[ ! -w $events ]]; then
    echo "request path: left out ($events cannot be written)"
else
probe "$tool" tool_main '^main$'
probe "$tool" tool_send 'AgentClient12exchangeLine'
probe "$tool" tool_answered 'AgentClient12exchangeLine' return
probe "$host" request_read 'AgentIPCServer4Loop8completeE'
probe "$host" request_decoded 'AgentIPCServer4Loop6handleENS1_3JobE$'
probe "$host" gui_thread '^_ZN6klipta19AgentCaptureService13handleCaptureE'
probe "$host" worker '^_ZN6klipta19AgentCaptureService10runCaptureE'
probe "$host" grants_read '^_ZN6klipta19AgentCaptureService15readPermissionsEv$' return
probe "$host" screen_read '^_ZN6klipta16X11ScreenService13captureRegionE' return
probe "$host" screen_done '^_ZN6klipta19AgentCaptureService14captureDisplayE' return
probe "$host" encoded '^_ZN6klipta16ImageExportCodec18encodeQuickImageToE' return
probe "$host" file_placed '^_ZN6klipta10agentfiles15writeAtomicallyERKNS0_12OutputTargetERKSt8function' return
probe "$host" answer_given 'ReplyState4giveE'
probe "$host" answer_sent 'AgentIPCServer4Loop7respondE'
perf record -q -a -o "$work/steps.data" -e "$probe_group:*" \
    -e sched:sched_process_exec --filter 'filename ~ "*/libexec/klipta/klipta"' \
    -e sched:sched_process_exit --filter 'comm == "klipta"' -- \
    bash -c 'for _ in $(seq 15); do "$0" capture --screen -o "$1" >/dev/null; done' \
    "$tool" "$work/k.png" >/dev/null 2>&1
remove_probes
echo
echo "request path, medians of 15 captures (ms since the step before):"
perf script -i "$work/steps.data" -F time,event 2>/dev/null | python3 -c '
import statistics, sys
# A capture runs from the tool'"'"'s exec to its exit: the first time each
# step comes after that exec belongs to it.
steps, runs, run, last = [], [], None, 0.0
for line in sys.stdin:
    fields = line.split()
    if len(fields) < 2:
        continue
    t = float(fields[0].rstrip(":")) * 1000
    step = fields[1].rstrip(":").split(":")[-1]
    if step == "sched_process_exec":
        run, last = {}, t
        runs.append(run)
        continue
    step = "tool_exit" if step == "sched_process_exit" else step
    if run is None or step in run:
        continue
    if step not in steps:
        steps.append(step)
    run[step], last = t - last, t
total = 0.0
for step in steps:
    median = statistics.median(r[step] for r in runs if step in r)
    total += median
    print(f"  {step:<16} {median:8.2f}")
label = "exec to exit"
print(f"  {label:<16} {total:8.2f} (sum of the medians, {len(runs)} captures)")
'
fi
echo
perf record -F 2000 -g -o "$work/perf.data" -p "$host_pid" -- sleep 6 >/dev/null 2>&1 &
perf_pid=$!
sleep 0.5
for _ in $(seq 25); do
    "$tool" capture --screen -o "$work/k.png" >/dev/null
done
wait "$perf_pid"
# The whole report is read (no early `head`), so that the pipeline does not
# fail on a broken pipe.
perf report -i "$work/perf.data" --no-children --sort dso,symbol -g none --stdio 2>/dev/null |
    grep -E '^ +[0-9.]+%' | sed -n 1,25p | cut -c1-150
