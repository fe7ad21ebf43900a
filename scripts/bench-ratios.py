#!/usr/bin/env python3
"""Prints every ratio counter of the benchmark runs in one table.

Usage: bench-ratios.py <results dir>

The directory holds Google Benchmark JSON files named
<program>.<mode>.json (mode: pinned or unpinned), each from a run with
repetitions. Every counter named "ratio" or "ratio_<what>" of every
benchmark is listed once, with its minimum, median and maximum over the
repetitions in each mode. What each ratio means and its aim are written at
the top of the benchmark's source (bench/<program>.cpp).
"""
import json
import os
import re
import statistics
import sys

MODES = ("pinned", "unpinned")


def short_name(run_name):
    # The settings that every run of a benchmark shares say nothing here.
    return re.sub(r"/(iterations:\d+|manual_time|real_time|min_time:[0-9.]+s?|repeats:\d+)", "", run_name)


def load(directory):
    # (program, benchmark, counter) -> mode -> values; first-seen order kept.
    table = {}
    errors = []
    for file in sorted(os.listdir(directory)):
        m = re.match(r"(.+)\.(pinned|unpinned)\.json$", file)
        if not m:
            continue
        program, mode = m.groups()
        try:
            with open(os.path.join(directory, file)) as f:
                text = f.read()
            if not text.strip():
                continue  # a filter left nothing of this program to run
            data = json.loads(text)
        except (OSError, ValueError) as e:
            errors.append("%s (%s): no results: %s" % (program, mode, e))
            continue
        for bench in data.get("benchmarks", []):
            if bench.get("run_type") == "aggregate":
                continue
            name = short_name(bench.get("run_name", bench.get("name", "?")))
            if bench.get("error_occurred"):
                errors.append("%s %s (%s): %s" % (program, name, mode, bench.get("error_message", "error")))
                continue
            for key, value in bench.items():
                if (key == "ratio" or key.startswith("ratio_")) and isinstance(value, (int, float)):
                    table.setdefault((program, name, key), {}).setdefault(mode, []).append(float(value))
    return table, errors


def cell(values):
    if not values:
        return "-"
    return "%.3f / %.3f / %.3f" % (min(values), statistics.median(values), max(values))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table, errors = load(sys.argv[1])
    rows = [(p, b, c, cell(modes.get("pinned", [])), cell(modes.get("unpinned", [])))
            for (p, b, c), modes in table.items()]
    header = ("program", "benchmark", "ratio", "pinned min / median / max", "unpinned min / median / max")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = "  ".join("%%-%ds" % w for w in widths)
    print(line % header)
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line % r)
    for e in errors:
        print("error: " + e)
    return 1 if errors or not rows else 0


if __name__ == "__main__":
    sys.exit(main())
