#!/usr/bin/env python3
"""Turns the encoder benchmark's JSON output into the README's table.

Run the benchmark with repetitions (several runs may be given), then
summarise; the fastest repetition of each row is kept, because other work on a
shared machine only ever adds time:

    build/bench/bin/klipta_imageio_bench --benchmark_repetitions=5 \
        --benchmark_min_time=0.2 --benchmark_out=png.json --benchmark_out_format=json
    bench/imageio/summarize.py png.json [more.json ...]
"""
import json
import sys
from collections import OrderedDict


def main(paths):
    benchmarks = []
    for path in paths:
        with open(path) as f:
            benchmarks += json.load(f)["benchmarks"]
    rows = OrderedDict()
    for b in benchmarks:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].replace("/real_time", "").replace("/iterations:2", "")
        candidate, kind, size = name.split("/")
        row = rows.setdefault((candidate, kind, size), {"ms": float("inf")})
        row["ms"] = min(row["ms"], b["real_time"])
        row["cpu_ms"] = min(row.get("cpu_ms", float("inf")), b["cpu_ms"])
        row["bytes"] = b["bytes"]
        row["vs_qt"] = b["vs_qt"]
    # Generated pictures by screen size, then the files of
    # KLIPTA_BENCH_PICTURES ("file/NAME") in one table, a column each.
    sizes = sorted({k[2] for k in rows if k[1] != "file"}, key=lambda s: int(s.split("x")[0]))
    files = sorted({k[2] for k in rows if k[1] == "file"})
    tables = [(size, ["interface", "text", "photo"], lambda k, size=size: (k, size))
              for size in sizes]
    if files:
        tables.append(("files", files, lambda name: ("file", name)))
    candidates = list(OrderedDict.fromkeys(k[0] for k in rows))
    for size, kinds, place in tables:
        print(f"\n#### {size}: wall ms (all threads' CPU ms) / size vs QImageWriter\n")
        print("| candidate | " + " | ".join(kinds) + " |")
        print("|---|" + "---|" * len(kinds))
        for c in candidates:
            cells = []
            for k in kinds:
                r = rows.get((c, *place(k)))
                if not r:
                    cells.append("")
                    continue
                ratio = "" if c.startswith("qimagewriter_jpeg") else f" / {r['vs_qt']:.2f}×"
                cells.append(f"{r['ms']:.0f} ({r['cpu_ms']:.0f}){ratio}")
            print(f"| {c} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
