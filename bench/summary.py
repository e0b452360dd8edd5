#!/usr/bin/env python3
"""Prints the medians of the benchmark JSON files as Markdown tables.

Usage: python3 bench/summary.py objects.json [shared.json]
                                [--hugetlb hugetlb.json]
objects.json comes from qoDUVoriZodo_bench, shared.json from
qoDUVoriZodo_bench_shared (BuildTAData through the shared library),
hugetlb.json from qoDUVoriZodo_bench run with
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 (its rows are marked so).
"""
import json
import sys


def medians(path):
    """(case, n) -> the median aggregate, or the run itself without any."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for run in data["benchmarks"]:
        aggregate = run.get("run_type") == "aggregate"
        if aggregate and run.get("aggregate_name") != "median":
            continue
        parts = run["run_name"].split("/")
        key = ("/".join(parts[:-2]), int(parts[-2]))
        if aggregate or key not in runs:
            runs[key] = run
    return runs


def cell(runs, case, n, counter, fmt="{:.2f}"):
    run = runs.get((case, n))
    return fmt.format(run[counter]) if run and counter in run else ""


def table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()


def main(args):
    hugetlb = {}
    if "--hugetlb" in args:
        at = args.index("--hugetlb")
        hugetlb = medians(args[at + 1])
        args = args[:at] + args[at + 2:]
    paths = args
    objects = medians(paths[0])
    shared = medians(paths[1]) if len(paths) > 1 else {}
    counts = sorted({n for _, n in objects} | {n for _, n in shared})

    print("ns per record, medians; ratio = case / fresh-block bound, "
          "passes side by side")
    print()
    head = ["n", "bound, fresh block", "bound, preallocated",
            "bars", "ratio", "close", "ratio"]
    if shared:
        head += ["bars (.so)", "ratio", "close (.so)", "ratio"]
    head += ["bars beyond bound", "median pass ratio, bars",
             "allocations x bytes per call"]
    rows = []
    # (label, n, the program's runs, the shared library's runs)
    settings = [(f"{n:,}", n, objects, shared) for n in counts]
    settings += [(f"{n:,}, glibc.malloc.hugetlb=1", n, hugetlb, {})
                 for n in sorted({n for _, n in hugetlb})]
    for label, n, runs_here, shared_here in settings:
        row = [label,
               cell(runs_here, "bound/fresh_block", n, "ns_per_record"),
               cell(runs_here, "bound/preallocated", n, "ns_per_record")]
        for runs in [runs_here, shared_here] if shared else [runs_here]:
            for case in ["BuildTAData/bars", "BuildTAData/close"]:
                row += [cell(runs, case, n, "ns_per_record"),
                        cell(runs, case, n, "ratio_to_bound")]
        row.append(cell(runs_here, "BuildTAData/bars", n,
                        "excess_ns_per_record"))
        row.append(cell(runs_here, "BuildTAData/bars", n,
                        "median_pass_ratio"))
        run = runs_here.get(("BuildTAData/bars", n))
        row.append(f"{run['allocs_per_call']:g} x {run['bytes_per_call']:,.0f}"
                   if run else "")
        rows.append(row)
    table(head, rows)

    for n in counts:
        run = objects.get(("BuildTAData/bars_in_parts", n))
        if run and "ratio_to_bound" in run:
            print(f"BuildTAData bars at {n:,} in parts: into an empty vector "
                  f"{run['into_empty_ns_per_record']:.2f} ns per record "
                  f"({run['into_empty_ratio_to_bound']:.2f} x the bound), "
                  f"the former bars' release {run['release_ns_per_bar']:.2f} "
                  f"ns per bar; together {run['ratio_to_bound']:.2f} x")
    print()

    head = ["n", "NormalizeBar", "ToPriceUnits x 4", "reference form",
            "reference / BuildTAData"]
    rows = [[f"{n:,}",
             cell(objects, "NormalizeBar", n, "ns_per_record"),
             cell(objects, "ToPriceUnits", n, "ns_per_record"),
             cell(objects, "reference_form/resize_assign", n, "ns_per_record"),
             cell(objects, "reference_form/resize_assign", n,
                  "ratio_to_builder")]
            for n in counts]
    table(head, rows)

    loops = [("loop/bars/reference", "bars, reference"),
             ("loop/bars/sse2", "bars, sse2"), ("loop/bars/avx2", "bars, avx2"),
             ("loop/close/sse2", "close, sse2")]
    head = ["n"]
    for _, what in loops:
        head += [what, "ratio"]
    rows = []
    for n in counts:
        row = [f"{n:,}"]
        for case, _ in loops:
            row += [cell(objects, case, n, "ns_per_record"),
                    cell(objects, case, n, "ratio_to_bound")]
        rows.append(row)
    if any(cell(objects, case, n, "ns_per_record")
           for case, _ in loops for n in counts):
        print("The builder with each of its loops (BuildTAData runs the "
              "fastest that the processor allows)")
        print()
        table(head, rows)

    for (case, n), run in sorted(objects.items()):
        if case == "value_fill/SetValue":
            print(f"value list filled by SetValue at 0 .. {n - 1:,}: "
                  f"{run['ns_per_value']:.2f} ns per value, push_back "
                  f"{run['push_back_ns_per_value']:.2f}, ratio "
                  f"{run['ratio_to_push_back']:.2f}; allocations per fill "
                  f"{run['allocs_per_fill']:g} (push_back "
                  f"{run['push_back_allocs_per_fill']:g})")
            print()

    for runs, where in [(objects, ""), (shared, " (.so)")]:
        bars = {n: runs[("BuildTAData/bars", n)]
                for n in counts if ("BuildTAData/bars", n) in runs}
        if 10000 in bars and 10000000 in bars:
            for key, what in [("ns_per_record", "ns per record"),
                              ("excess_ns_per_record", "beyond the bound")]:
                print(f"BuildTAData bars{where}, {what}, 10,000,000 / 10,000: "
                      f"{bars[10000000][key] / bars[10000][key]:.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
