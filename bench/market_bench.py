"""The market converter as whole commands, each timed from its start to
its end (interpreter, imports, workers and conversions), on one generated
market.

Usage: market_bench.py [--count N] [--repeat R] [--keep DIR] [--before SITE]
  The package must be importable (PYTHONPATH=<build or install>/...), and
  TADATA name the tool (default: tadata on PATH). --before SITE times the
  command also from another install of the package (its site folder), in
  the same run.

The market is make_market.py --count N (default 400). Every command writes
tadata's CSV of every convertible instrument into a fresh folder:
  loop      a script converting each row in turn (convert_instrument)
  pool N    a script converting the rows in a ProcessPoolExecutor(N), the
            largest first
  threads N the same in a ThreadPoolExecutor(N)
  market N  qoduvorizodo-market --workers N --force (python3 -m)
and on a table of one instrument (the largest CSV), `tadata` on it
against the command. Each figure is the best of R runs (default 5), with
the spread; every command's outputs must be the same bytes. Under
`taskset -c CPUS` the commands run on those CPUs alone; the bench prints
them and the CPU time that other work took on them meanwhile.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
MAKE_MARKET = HERE.parent / "examples" / "market" / "make_market.py"

# A script as a user would write it: the table read with the csv module and
# each row converted by the package's worker step.
SCRIPT = r"""
import concurrent.futures, csv, os, sys
from pathlib import Path
from qoduvorizodo.market import convert_instrument

table, outdir, kind, workers = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], int(sys.argv[4])
outdir.mkdir()
jobs = []
with open(table, newline="") as file:
    for row in csv.DictReader(file):
        source = table.parent / row["file"]
        if not source.is_file():
            continue
        jobs.append(dict(source=str(source), output=str(outdir / (Path(row["file"]).stem + ".csv")),
                         decimals="auto" if row["decimals"] == "auto" else int(row["decimals"]),
                         class_code=int(row["class"]), subclass_code=int(row["subclass"]),
                         close_only=row["close_only"] == "1"))
jobs.sort(key=lambda job: -os.stat(job["source"]).st_size)
def convert(job):
    return convert_instrument(**job)
if kind == "loop":
    results = [convert(job) for job in jobs]
else:
    executor = (concurrent.futures.ProcessPoolExecutor if kind == "pool"
                else concurrent.futures.ThreadPoolExecutor)
    with executor(workers) as pool:
        results = list(pool.map(convert, jobs))
print(sum(r["status"] == "ok" for r in results))
"""


def timed(command, env):
    start = time.perf_counter()
    done = subprocess.run(command, env=env, capture_output=True)
    seconds = time.perf_counter() - start
    if done.returncode not in (0, 1):
        sys.exit(f"{command}: exit {done.returncode}: {done.stderr.decode()[-2000:]}")
    return seconds


def busy_seconds(cpus):
    """The CPU seconds that `cpus` have spent busy since boot (/proc/stat)."""
    busy = 0
    with open("/proc/stat") as file:
        for line in file:
            name, *ticks = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in cpus:
                ticks = list(map(int, ticks))
                busy += sum(ticks) - ticks[3] - ticks[4]  # all but idle and iowait
    return busy / os.sysconf("SC_CLK_TCK")


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def outputs(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.name != "summary.csv"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=400)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--keep", type=Path, help="a folder for the market (kept)")
    parser.add_argument("--before", help="another install's site folder, timed too")
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="market-bench-"))
    tadata = os.environ.get("TADATA", "tadata")
    python = sys.executable
    try:
        base = args.keep or work / "market"
        if not (base / "instruments.csv").exists():
            subprocess.run([python, MAKE_MARKET, base, "--count", str(args.count)],
                           check=True, capture_output=True)
        table = base / "instruments.csv"
        csvs = [p for p in (base / "data").glob("*.csv")]
        one = max(csvs, key=lambda p: p.stat().st_size)
        with open(table) as file:
            lines = file.read().splitlines()
        row = next(line for line in lines[1:] if line.startswith(f"data/{one.name},"))
        decimals, class_code, subclass, close_only = row.split(",")[1:]
        one_table = base / "one.csv"
        one_table.write_text(lines[0] + "\n" + row + "\n")
        tool = [tadata, "--decimals", decimals, "--class", class_code, "--subclass", subclass,
                *(["--close-only"] if close_only == "1" else []), "-o"]

        env = dict(os.environ)
        sites = {"": env.get("PYTHONPATH", "")}
        if args.before:
            sites["before "] = args.before
        commands = [("loop", "", 0), ("pool 4", "", 4), ("pool 8", "", 8),
                     ("threads 4", "", 4), ("threads 8", "", 8)]
        for name in sites:
            commands += [(f"{name}market {n}", name, n) for n in (1, 4, 8)]
        one_commands = [("tadata", "", None)] + [(f"{name}market", name, 1) for name in sites]

        print(f"date: {time.strftime('%Y-%m-%d %H:%M %Z')}")
        print(f"uptime before: {os.popen('uptime').read().strip()}")
        mine = sorted(os.sched_getaffinity(0))
        print(f"cpus: {os.cpu_count()}, this run on {len(mine)} "
              f"({','.join(map(str, mine))})  market: make_market.py --count {args.count}; "
              f"one instrument: {one.name}, {one.stat().st_size:,} bytes")
        times = {}
        want = None
        started = (time.perf_counter(), busy_seconds(mine), children_seconds())
        for repeat in range(args.repeat):
            for name, site, n in commands:
                out = work / f"out-{len(times)}-{repeat}"
                run_env = dict(env, PYTHONPATH=sites[site])
                if name.split()[0] in ("loop", "pool", "threads"):
                    command = [python, "-c", SCRIPT, table, out, name.split()[0], str(n)]
                else:
                    command = [python, "-m", "qoduvorizodo.market", table, out,
                               "--workers", str(n), "--force"]
                times.setdefault(name, []).append(timed(command, run_env))
                found = outputs(out)
                want = want or found
                assert found == want, f"{name}: other outputs"
                shutil.rmtree(out)
            for name, site, n in one_commands:
                out = work / f"one-{repeat}"
                out.mkdir()
                if name == "tadata":
                    command = tool + [out / (one.stem + ".csv"), one]
                else:
                    command = [python, "-m", "qoduvorizodo.market", one_table, out,
                               "--workers", "1", "--force"]
                times.setdefault("one: " + name, []).append(
                    timed(command, dict(env, PYTHONPATH=sites[site])))
                shutil.rmtree(out)
        print("| command | best s | runs s |")
        print("|---|---|---|")
        for name, runs in times.items():
            print(f"| {name} | {min(runs):.3f} | {' '.join(f'{t:.2f}' for t in runs)} |")
        best = {name: min(runs) for name, runs in times.items()}
        for name in sites:
            print(f"{name}market 4 / pool 4: {best[name + 'market 4'] / best['pool 4']:.2f}; "
                  f"loop / {name}market 8: {best['loop'] / best[name + 'market 8']:.2f}; "
                  f"one instrument, {name}market - tadata: "
                  f"{best['one: ' + name + 'market'] - best['one: tadata']:.3f} s")
        seconds = time.perf_counter() - started[0]
        other = busy_seconds(mine) - started[1] - (children_seconds() - started[2])
        print(f"other work on this run's CPUs: {max(other, 0.0):.1f} CPU s in "
              f"{seconds:.1f} s (on average {max(other, 0.0) / seconds:.2f} of "
              f"{len(mine)} CPUs)")
        print(f"uptime after: {os.popen('uptime').read().strip()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
