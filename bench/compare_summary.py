"""Medians of bench/compare.sh's runs: every counter of every benchmark, and
its time, before and after, with the load averages seen at the runs' starts.

    python3 bench/compare_summary.py OUT ROUNDS
"""
import json
import statistics
import sys

out, rounds = sys.argv[1], int(sys.argv[2])
skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
        "iterations", "cpu_time", "time_unit", "family_index",
        "per_family_instance_index", "label", "aggregate_name", "aggregate_unit"}
figures = {}
for side in ("before", "after"):
    for r in range(1, rounds + 1):
        with open(f"{out}/{side}-{r}.json") as f:
            for b in json.load(f)["benchmarks"]:
                for key, value in b.items():
                    if key in skip or not isinstance(value, (int, float)):
                        continue
                    if key == "real_time":
                        key = f"time_{b['time_unit']}"
                    figures.setdefault((b["name"], key), {}).setdefault(side, []).append(value)
with open(f"{out}/loads.txt") as f:
    loads = [float(x) for x in f]
print(f"load average (1 min) at the runs' starts: {min(loads):.1f} to {max(loads):.1f}")
print(f"{'benchmark':60} {'counter':34} {'before':>12} {'after':>12}")
for (name, key), sides in sorted(figures.items()):
    cells = [f"{statistics.median(sides[s]):12.4g}" if s in sides else f"{'-':>12}"
             for s in ("before", "after")]
    print(f"{name:60} {key:34} {cells[0]} {cells[1]}")
