#!/usr/bin/env python3
"""Prints the medians of a benchmark JSON file as a Markdown table.

Usage: python3 bench/summary.py results.json
"""
import json
import sys

CASES = [
    ("bound/fresh_block", "bound, fresh block"),
    ("bound/preallocated", "bound, preallocated"),
    ("BuildTAData/bars", "BuildTAData bars"),
    ("BuildTAData/close", "BuildTAData close"),
    ("reference_form/resize_assign", "reference form"),
    ("NormalizeBar", "NormalizeBar"),
    ("ToPriceUnits", "ToPriceUnits x4"),
]


def main(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        parts = run["run_name"].split("/")
        case, n = "/".join(parts[:-2]), int(parts[-2])
        # A single repetition has no aggregates: take the run itself.
        if run.get("run_type") == "aggregate" or (case, n) not in runs:
            runs[(case, n)] = run
    counts = sorted({n for _, n in runs})

    print("ns per record (median); ratio = BuildTAData / fresh-block bound")
    print()
    head = ["n"] + [label for _, label in CASES]
    head += ["ratio bars", "ratio close", "bars beyond bound",
             "reference / builder", "bytes per call"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for n in counts:
        row = [f"{n:,}"]
        for case, _ in CASES:
            run = runs.get((case, n))
            row.append(f"{run['ns_per_record']:.2f}" if run else "")
        for case, key in [("BuildTAData/bars", "ratio_to_bound"),
                          ("BuildTAData/close", "ratio_to_bound"),
                          ("BuildTAData/bars", "excess_ns_per_record"),
                          ("reference_form/resize_assign", "ratio_to_builder")]:
            run = runs.get((case, n))
            row.append(f"{run[key]:.2f}" if run and key in run else "")
        run = runs.get(("BuildTAData/bars", n))
        if run:
            row.append(f"{run['allocs_per_call']:g} x {run['bytes_per_call']:,.0f}")
        else:
            row.append("")
        print("| " + " | ".join(row) + " |")
    print()
    for key, what in [("ns_per_record", "ns per record"),
                      ("excess_ns_per_record", "ns per record beyond the bound")]:
        bars = {n: runs[("BuildTAData/bars", n)].get(key)
                for n in counts if ("BuildTAData/bars", n) in runs}
        if bars.get(10000) and bars.get(10000000):
            print(f"BuildTAData bars, {what}, at 10,000,000 / at 10,000: "
                  f"{bars[10000000] / bars[10000]:.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
