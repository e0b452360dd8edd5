"""build_ta_data from Python against BuildTAData from C++ on the same
records, and against the same rules written with numpy (numpy_form below,
checked equal to the library's bars before it is timed).

Usage: python_bench.py TOOL_BENCH_DATA [--passes-scale X] [--counts N,...]
                       [--no-threads]
  TOOL_BENCH_DATA: the C++ program bench/tool_bench_data.cpp, whose
  "build" command times BuildTAData on a raw file (built with the Python
  package: <build>/bench/tool_bench_data). The package itself must
  be importable (PYTHONPATH=<build>/python).

Data: a random walk around 100.00 with 2 decimals, about 2% of the prices
and volumes missing or unusable (NaN, 0, -1, infinity, beyond 32 bits), 1%
invalid dates, as in the C++ benchmarks; at 10 records (the fixed cost of
a call) none of them, so that no warning is timed. Each figure is the median of its
passes; C++, Python and numpy are measured three times in turn and the
medians of the three rounds' figures and ratios are reported. Then two
threads building side by side against one thread alone.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import qoduvorizodo as q

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def records_of(count, seed=1, faults=True):
    rng = np.random.default_rng(seed)
    records = np.zeros(count, dtype=q.KLINE_DTYPE)
    records["date"] = 20000101 + np.arange(count)
    records["time"] = 54000
    close = np.maximum(100 + np.cumsum(rng.normal(0, 0.3, count)), 1.0)
    records["close"] = np.round(close, 2)
    records["open"] = np.round(close + rng.normal(0, 0.2, count), 2)
    records["high"] = np.round(np.maximum(records["open"], close) + 0.1, 2)
    records["low"] = np.round(np.minimum(records["open"], close) - 0.1, 2)
    records["volume"] = rng.integers(1000, 500000, count)
    if not faults:
        return records
    faults = np.array([np.nan, 0.0, -1.0, np.inf, 1e10])
    for name in ("open", "high", "low", "close", "volume"):
        hit = rng.random(count) < 0.02
        records[name][hit] = rng.choice(faults, hit.sum())
    hit = rng.random(count) < 0.01
    records["date"][hit] = rng.choice([0, -1, INT32_MIN], hit.sum())
    return records


def to_units(prices, multiplier):
    """ToPriceUnits over an array: half away from zero on the double product."""
    product = prices * float(multiplier)
    with np.errstate(invalid="ignore"):
        total = np.where(product >= 0.0, product + 0.5, product - 0.5)
        whole = np.trunc(total)
        fits = (whole >= INT32_MIN) & (whole <= INT32_MAX)
    return np.where(fits, whole, INT32_MIN).astype(np.int32)


def numpy_form(records, decimals=2, class_code=0, subclass_code=0,
               close_only=False):
    """The builder's rules written with numpy: (bars, max_volume)."""
    multiplier = 10 ** min(max(decimals, 0), 9)
    special = class_code == 6 and subclass_code == 1

    def valid(prices):
        return prices != INT32_MIN if special else prices > 0

    kept = records[records["date"] > 0]
    bars = np.zeros(len(kept), dtype=q.BAR_DTYPE)
    bars["date"], bars["time"] = kept["date"], kept["time"]
    close = to_units(kept["close"], multiplier)
    if close_only:
        open_ = high = low = close
    else:
        open_ = to_units(kept["open"], multiplier)
        high = to_units(kept["high"], multiplier)
        low = to_units(kept["low"], multiplier)
        high = np.where((open_ > 0) & (open_ > high), open_, high)
        high = np.where((close > 0) & (close > high), close, high)
        low = np.where((open_ > 0) & ((open_ < low) | (low < 0)), open_, low)
        low = np.where((close > 0) & ((close < low) | (low < 0)), close, low)
    # The first valid close in price units stands in before the first bar.
    first = np.flatnonzero(valid(close))
    initial = close[first[0]] if len(first) else 0
    # A bar's final close is its close, else its open, else the close of the
    # bar before: a forward fill.
    source = np.where(valid(close), close, open_)
    has = valid(source)
    index = np.where(has, np.arange(len(kept)), -1)
    np.maximum.accumulate(index, out=index)
    filled = np.where(index >= 0, source[np.maximum(index, 0)], initial)
    last_close = np.concatenate(([initial], filled[:-1])).astype(np.int32)
    open_ = np.where(valid(open_), open_, last_close)
    close = np.where(valid(close), close, open_)
    high = np.where(valid(high), high, close)
    high = np.maximum.reduce([open_, high, low, close])
    low = np.where(valid(low), low, close)
    low = np.minimum.reduce([open_, high, low, close])
    bars["open"], bars["high"], bars["low"], bars["close"] = (
        open_, high, low, close)
    volume = kept["volume"]
    with np.errstate(invalid="ignore"):
        usable = (volume >= 0.0) & (volume != q.NO_VOLUME)
    bars["volume"] = np.where(usable, volume, 0.0)
    return bars, float(bars["volume"].max()) if len(bars) else -1.0


def median_seconds(call, passes, batch=1):
    """The median over `passes` of the time of one call, each pass timing
    `batch` calls in a row (short calls, next to the clock's own cost)."""
    times = []
    for _ in range(passes):
        start = time.perf_counter()
        for _ in range(batch):
            result = call()
            del result
        times.append((time.perf_counter() - start) / batch)
    return statistics.median(times)


def cpp_seconds(program, path, passes):
    out = subprocess.run([program, "build", path, str(passes)], check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def threads_seconds(records, builds, threads, passes):
    """Median wall time of `threads` threads side by side, each making
    `builds` builds, on as many CPUs (a process pinned to one CPU is given
    its neighbours for this)."""
    pinned = os.sched_getaffinity(0)
    if len(pinned) < threads:
        cpu = max(pinned)
        os.sched_setaffinity(0, {(cpu - i) % os.cpu_count()
                                 for i in range(threads)})

    def work():
        for _ in range(builds):
            q.build_ta_data(records)

    times = []
    for _ in range(passes):
        workers = [threading.Thread(target=work) for _ in range(threads)]
        start = time.perf_counter()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        times.append(time.perf_counter() - start)
    os.sched_setaffinity(0, pinned)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool_bench_data")
    parser.add_argument("--passes-scale", type=float, default=1.0)
    parser.add_argument("--counts", default="10,10000,1000000",
                        help="the record counts to time, of 10, 10000 and "
                        "1000000 (10: the fixed cost of a call)")
    parser.add_argument("--no-threads", action="store_true",
                        help="leave out the two threads side by side")
    args = parser.parse_args()
    scale = args.passes_scale
    counts = {int(c) for c in args.counts.split(",")}

    print("n,cpp_ns_per_record,python_ns_per_record,python_to_cpp,"
          "numpy_ns_per_record,numpy_to_python")
    with tempfile.TemporaryDirectory() as work:
        # (records, passes, calls timed together in a pass)
        for count, passes, batch in ((10, 400, 500), (10_000, 400, 1),
                                     (1_000_000, 15, 1)):
            if count not in counts:
                continue
            passes = max(3, int(passes * scale))
            records = records_of(count, faults=count > 10)
            path = os.path.join(work, f"{count}.bin")
            records.tofile(path)
            bars, max_volume = q.build_ta_data(records)
            reference = numpy_form(records)
            if (reference[0].tobytes() != bars.tobytes()
                    or reference[1] != max_volume):
                sys.exit(f"numpy form differs from build_ta_data at n={count}")
            cpp, python, numpy_times = [], [], []
            for _ in range(3):
                cpp.append(cpp_seconds(args.tool_bench_data, path,
                                       passes * batch))
                python.append(median_seconds(
                    lambda: q.build_ta_data(records), passes, batch))
                numpy_times.append(median_seconds(
                    lambda: numpy_form(records), max(3, passes // 4), batch))
            row = (count, statistics.median(cpp) / count * 1e9,
                   statistics.median(python) / count * 1e9,
                   statistics.median(p / c for p, c in zip(python, cpp)),
                   statistics.median(numpy_times) / count * 1e9,
                   statistics.median(n / p for n, p in
                                     zip(numpy_times, python)))
            print("%d,%.2f,%.2f,%.2f,%.1f,%.1f" % row, flush=True)
    for count, builds in () if args.no_threads else ((10_000, 200),
                                                     (1_000_000, 3)):
        records = records_of(count)
        one = threads_seconds(records, builds, 1, 5)
        two = threads_seconds(records, builds, 2, 5)
        print(f"two threads side by side, {builds} builds of {count} records "
              f"each: {two * 1e3:.1f} ms against {one * 1e3:.1f} ms for one "
              f"thread ({two / one:.2f}x)", flush=True)

if __name__ == "__main__":
    main()
