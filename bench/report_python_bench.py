"""What report=True costs build_ta_data: the same records built without and
with the report, in interleaved passes (the benchmark's random walk of
tool_bench_data, read as raw records).

    PYTHONPATH=build/bench-python/python /usr/bin/python3 \\
        bench/report_python_bench.py FILE.bin [PASSES]

Prints the medians in seconds and their ratio."""

import statistics
import sys
import time

import qoduvorizodo as q


def main():
    records = q.read_raw(sys.argv[1])
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    plain, report = [], []
    for _ in range(passes):
        start = time.perf_counter()
        q.build_ta_data(records, decimals=2)
        plain.append(time.perf_counter() - start)
        start = time.perf_counter()
        _, _, built = q.build_ta_data(records, decimals=2, report=True)
        report.append(time.perf_counter() - start)
    a, b = statistics.median(plain), statistics.median(report)
    print(f"{len(records)} records, medians of {passes} interleaved passes: "
          f"plain {a:.4f} s, report=True {b:.4f} s, ratio {b / a:.3f} "
          f"({built.counts['repaired']} repaired)")


if __name__ == "__main__":
    main()
