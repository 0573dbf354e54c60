#!/usr/bin/env bash
# Peak memory and time of opening large and hostile pictures in the editor and
# importing them into the background library, one process per case:
#   bench/preview/image-peak-memory.sh [BUILD_DIR]   (default: build)
# Makes its pictures in a temporary folder (a 32000×32000 PNG of 3 MB, a
# 16384×16384 PNG at the pixel limit, a small PNG followed by 3 GB of sparse
# zeros) and prints, per case, the tool's answer, its maximum resident set
# size and its wall time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tool="$build/bench/bin/klipta_image_peak_memory"
[[ -x "$tool" ]] || { echo "build $tool first (scripts/build --target klipta_image_peak_memory)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import struct, sys, zlib
folder = sys.argv[1]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def png(path, width, height, row):
    """An 8-bit RGB PNG whose every row is `row(y)`, written a row at a time."""
    deflater = zlib.compressobj(6)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        pending = b""
        for y in range(height):
            pending += deflater.compress(b"\x00" + row(y))
            if len(pending) > 1 << 20:
                out.write(chunk(b"IDAT", pending))
                pending = b""
        pending += deflater.flush()
        out.write(chunk(b"IDAT", pending))
        out.write(chunk(b"IEND", b""))

zeros = bytes(32000 * 3)
png(f"{folder}/bomb-32000.png", 32000, 32000, lambda y: zeros)
stripes = bytes(range(256)) * (16384 * 3 // 256)
png(f"{folder}/limit-16384.png", 16384, 16384, lambda y: stripes[y % 256:] + stripes[:y % 256])
png(f"{folder}/Klipta-tail.png", 640, 480, lambda y: bytes([y % 256]) * (640 * 3))
with open(f"{folder}/Klipta-tail.png", "r+b") as f:
    f.truncate(f.seek(0, 2) + 3 * 1024 ** 3)
PY

run() {
    local mode=$1 file=$2
    local answer
    answer=$(QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%M %e" -o "$work/time" "$tool" "$mode" "$work/$file" 2>/dev/null | tail -1)
    read -r rss seconds < "$work/time"
    printf '%-7s %-18s %-40s peak %8.1f MB  %6.2f s\n' "$mode" "$file" "$answer" "$(echo "$rss / 1024" | bc -l)" "$seconds"
}
run editor bomb-32000.png
run editor limit-16384.png
run import bomb-32000.png
run import Klipta-tail.png
