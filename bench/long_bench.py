"""The market converter on one long CSV of many instruments (--by ticker),
against the by-hand route and a one-process loop, in one run; and the long
converter on local Dask clusters of several sizes.

Usage: long_bench.py [--instruments N] [--records M] [--workers W,...]
                     [--block-size BYTES] [--keep DIR]
  The package must be importable (PYTHONPATH=<build>/python), with dask,
  pandas and the converter's command (python3 -m qoduvorizodo.market).

The long file: N instruments (default 2,000), M records in all (default
2,000,000), one line per instrument and minute in time order (as vendors
ship a day's file), ``ticker,date,time,open,high,low,close,volume``. Rows:
- by hand: pandas read_csv of the whole file, groupby ticker and to_csv per
  instrument, a table of them, then the table converter with --workers W
  (the largest W), each step timed;
- one process: the long converter's own steps without Dask (the blocks read
  and grouped by the package's group_lines, each instrument built and
  written by long_build.build_one), in this process;
- the long converter (convert_long) on a local Dask cluster of W workers of
  one thread, for each W; its start timed apart; with each worker's peak
  resident memory.
Every route's outputs must be the same bytes as the first's.
"""

import argparse
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def make_long(path, instruments, records):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(1)
    minutes = max(1, records // instruments)
    tickers = np.array([f"T{n:04d}" for n in range(instruments)])
    count = minutes * instruments
    walk = 100 * np.exp(np.cumsum(rng.normal(0, 0.001, (minutes, instruments)), axis=0))
    minute = np.repeat(np.arange(minutes), instruments)
    close = walk.reshape(-1)
    frame = pd.DataFrame({
        "ticker": np.tile(tickers, minutes),
        "date": 20250102 + minute // 390,
        "time": 34200 + 60 * (minute % 390),
        "open": np.round(close * (1 + rng.normal(0, 0.0005, count)), 2),
        "high": np.round(close * 1.002, 2), "low": np.round(close * 0.998, 2),
        "close": np.round(close, 2), "volume": rng.integers(0, 100000, count)})
    frame.to_csv(path, index=False)
    return count


def timed(step):
    start = time.monotonic()
    value = step()
    return time.monotonic() - start, value


def by_hand(source, folder, workers):
    import pandas as pd

    folder.mkdir()
    split = folder / "split"
    split.mkdir()
    read, frame = timed(lambda: pd.read_csv(source, dtype=str, keep_default_na=False))

    def write():
        names = []
        for ticker, group in frame.groupby("ticker", sort=False):
            group.to_csv(split / f"{ticker}.csv", index=False)
            names.append(ticker)
        (folder / "table.csv").write_text("file,decimals,class,subclass,close_only\n" +
                                          "".join(f"split/{n}.csv,2,0,0,0\n" for n in names))
    grouped, _ = timed(write)
    converted, done = timed(lambda: subprocess.run(
        [sys.executable, "-m", "qoduvorizodo.market", folder / "table.csv", folder / "out",
         "--workers", str(workers)], capture_output=True))
    assert done.returncode == 0, done.stderr
    return {"read": read, "group and write": grouped, "table converter": converted}, \
        folder / "out"


def one_process(source, outdir, block_size):
    from qoduvorizodo import _core
    from qoduvorizodo.market import long_build, long_read

    outdir.mkdir()
    fields, start, _ = long_read.read_header(source)
    column = [f.decode() for f in fields].index("ticker")
    header = long_read.header_line(fields)
    settings = {"decimals": 2, "class_code": 0, "subclass_code": 0, "close_only": False}
    texts = {}
    size = os.path.getsize(source)
    with open(source, "rb") as file:
        while start < size:
            end = long_read.find_cut(file, start + block_size, size)
            file.seek(start)
            _, keys, pieces, _ = _core.group_lines(file.read(end - start), column)
            for key, piece in zip(keys, pieces):
                texts.setdefault(key, []).append(piece)
            start = end
    for key, pieces in texts.items():
        result = long_build.build_one(header + b"".join(pieces), settings,
                                      str(outdir / f"{key.decode()}.csv"), "csv", "bench")
        assert result["status"] == "ok", result


def on_dask(source, outdir, workers, block_size):
    import dask
    from dask.distributed import Client, LocalCluster

    from qoduvorizodo.market.long import convert_long

    # As the command starts it: no malloc trimming in the workers.
    with dask.config.set({"distributed.nanny.pre-spawn-environ": {}}):
        started, cluster = timed(lambda: LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True,
            dashboard_address=None, host="127.0.0.1", silence_logs=logging.ERROR,
            local_directory=str(outdir) + ".dask"))
    with cluster, Client(cluster) as client:
        client.run(lambda: __import__("qoduvorizodo.market.long_build"))
        seconds, rows = timed(lambda: convert_long([source], outdir, by="ticker",
                                                   client=client, block_size=block_size))
        assert {r["status"] for r in rows.values()} == {"ok"}
        peaks = client.run(peak_memory)
    return started, seconds, max(peaks.values())


def peak_memory():
    """This process's peak resident memory in MB (VmHWM: its own, where
    ru_maxrss keeps the forking parent's across exec)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def same_outputs(first, other):
    names = sorted(n for n in os.listdir(first) if n != "summary.csv")
    assert names == sorted(n for n in os.listdir(other) if n != "summary.csv"), other
    for name in names:
        assert (first / name).read_bytes() == (other / name).read_bytes(), (other, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instruments", type=int, default=2000)
    parser.add_argument("--records", type=int, default=2_000_000)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--block-size", type=int, default=32 << 20)
    parser.add_argument("--keep", type=Path)
    args = parser.parse_args()
    sizes = [int(w) for w in args.workers.split(",")]
    root = Path(tempfile.mkdtemp(prefix="long-bench-", dir=args.keep))
    try:
        source = root / "long.csv"
        made, count = timed(lambda: make_long(source, args.instruments, args.records))
        mb = source.stat().st_size / 1e6
        print(f"long file: {args.instruments} instruments, {count} records, {mb:.0f} MB "
              f"(made in {made:.1f} s); {os.cpu_count()} cores; "
              f"load {os.getloadavg()[0]:.1f}")
        steps, hand_out = by_hand(source, root / "hand", max(sizes))
        hand = sum(steps.values())
        print(f"by hand (pandas, then the table converter, {max(sizes)} workers): "
              f"{hand:.2f} s (" + ", ".join(f"{k} {v:.2f} s" for k, v in steps.items()) + ")")
        loop, _ = timed(lambda: one_process(source, root / "loop", args.block_size))
        same_outputs(hand_out, root / "loop")
        print(f"one process (group_lines, build_one): {loop:.2f} s, "
              f"{count / loop / 1e6:.2f} M records/s")
        for workers in sizes:
            outdir = root / f"dask{workers}"
            started, seconds, peak = on_dask(source, outdir, workers, args.block_size)
            same_outputs(hand_out, outdir)
            print(f"convert_long, {workers} workers: {seconds:.2f} s "
                  f"({count / seconds / 1e6:.2f} M records/s; {hand / seconds:.2f}x by hand, "
                  f"{loop / seconds:.2f}x one process; cluster start {started:.1f} s; "
                  f"peak worker memory {peak:.0f} MB)")
    finally:
        if args.keep is None:
            shutil.rmtree(root)


if __name__ == "__main__":
    main()
