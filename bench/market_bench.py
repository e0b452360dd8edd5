"""The market converter's convert step on one generated market, in one
process, in ProcessPoolExecutor pools and on local Dask clusters.

Usage: market_bench.py [--count N] [--repeat R] [--keep DIR]
  The package must be importable (PYTHONPATH=<build>/python), with dask.

The market is make_market.py --count N (default 500). Every row runs the
same step, qoduvorizodo.worker.convert_batch, over the same plan: the
instruments in batches of about equal size, three per process, largest
first (one batch of all in the plain loop), each writing tadata's CSV into
a fresh folder. Dask rows run the converter's own convert_on_cluster (one
client.map, one gather, an event per instrument) on the cluster that the
converter starts; rows marked "trim" give the workers the
MALLOC_TRIM_THRESHOLD_=65536 that distributed's nanny sets by default. The
start of a pool or cluster, with qoduvorizodo imported in each process, is
timed apart. Each row's figure is the best of R runs (default 3); every
run's bars must agree with the plain loop's summary fields.
"""

import argparse
import concurrent.futures
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

from qoduvorizodo.market import cluster, table, worker

HERE = Path(__file__).resolve().parent
MAKE_MARKET = HERE.parent / "examples" / "market" / "make_market.py"


def import_package():
    import qoduvorizodo  # noqa: F401  (its loading is start-up, not work)


def plan(table_path, outdir):
    """(index, arguments, weight) of every convertible row, writing into
    `outdir`."""
    rows = table.read_table(table_path)
    table_dir = Path(os.path.realpath(table_path.parent))
    jobs, taken = [], {}
    for i, row in enumerate(rows):
        try:
            source = table.source_path(row["file"], table_dir)
            arguments, known = table.plan(row, source, outdir, taken, "csv", "bench")
        except table.Refused:
            continue
        jobs.append((i, arguments, table.job_weight(int(known["input_size"] or 0),
                                                      arguments["raw"])))
    return jobs


def retarget(batches, outdir):
    return [[(i, dict(a, output=str(outdir / Path(a["output"]).name))) for i, a in batch]
            for batch in batches]


def loop(batches):
    return dict(pair for batch in batches for pair in worker.convert_batch(batch))


@contextlib.contextmanager
def process_pool(n):
    with concurrent.futures.ProcessPoolExecutor(n, initializer=import_package) as pool:
        # The processes start at the first tasks: as many as there are processes.
        list(pool.map(time.sleep, [0.05] * n))
        yield pool


@contextlib.contextmanager
def dask_cluster(n, trim):
    saved = os.environ.get(cluster.TRIM_VARIABLE)
    if trim:
        os.environ[cluster.TRIM_VARIABLE] = "65536"
    try:
        with contextlib.ExitStack() as stack:
            args = argparse.Namespace(scheduler=None, workers=n, timeout=120.0)
            client = cluster.start_client(args, stack)
            client.run(import_package)
            yield client
    finally:
        if saved is None:
            os.environ.pop(cluster.TRIM_VARIABLE, None)
        else:
            os.environ[cluster.TRIM_VARIABLE] = saved


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--keep", type=Path, help="a folder for the market (kept)")
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="market-bench-"))
    try:
        base = args.keep or work / "market"
        if not (base / "instruments.csv").exists():
            subprocess.run([sys.executable, MAKE_MARKET, base, "--count", str(args.count)],
                           check=True, capture_output=True)
        jobs = plan(base / "instruments.csv", work / "out")
        print(f"date: {time.strftime('%Y-%m-%d %H:%M %Z')}")
        print(f"uptime before: {os.popen('uptime').read().strip()}")
        print(f"cpus: {os.cpu_count()}  instruments: {len(jobs)} convertible of the market "
              f"--count {args.count}")

        want = None
        rows = [("loop", 1, None), ("pool", 4, None), ("pool", 8, None)]
        rows += [("dask", n, False) for n in (1, 2, 4, 8)]
        rows += [("dask", n, True) for n in (4, 8)]
        print("| run | processes | start-up s | best s | runs s | records/s |")
        print("|---|---|---|---|---|---|")
        for kind, n, trim in rows:
            batches = table.plan_batches(jobs, 1 if kind == "loop" else
                                          cluster.BATCHES_PER_THREAD * n)
            started = time.perf_counter()
            if kind == "loop":
                context = contextlib.nullcontext()
            elif kind == "pool":
                context = process_pool(n)
            else:
                context = dask_cluster(n, trim)
            times = []
            with context as runner:
                start_up = time.perf_counter() - started
                for _ in range(args.repeat):
                    outdir = work / f"out-{uuid.uuid4().hex[:8]}"
                    outdir.mkdir()
                    mine = retarget(batches, outdir)
                    t0 = time.perf_counter()
                    if kind == "loop":
                        results = loop(mine)
                    elif kind == "pool":
                        results = dict(p for b in runner.map(worker.convert_batch, mine)
                                       for p in b)
                    else:
                        results = cluster.convert_on_cluster(runner, mine,
                                                            uuid.uuid4().hex[:12])
                    times.append(time.perf_counter() - t0)
                    shutil.rmtree(outdir)
                    fields = {i: (r["status"], r["records"], r["bars"], r["max_volume"])
                              for i, r in results.items()}
                    want = want or fields
                    assert fields == want, f"{kind} {n}: other results"
            records = sum(int(r[1]) for r in want.values() if r[0] == "ok")
            name = {"loop": "plain loop", "pool": "ProcessPoolExecutor",
                    "dask": "Dask, nanny's trim" if trim else "Dask"}[kind]
            best = min(times)
            print(f"| {name} | {n} | {start_up if kind != 'loop' else 0:.2f} | {best:.3f} | "
                  f"{' '.join(f'{t:.2f}' for t in times)} | {records / best:,.0f} |",
                  flush=True)
        print(f"records: {records:,}")
        print(f"uptime after: {os.popen('uptime').read().strip()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
