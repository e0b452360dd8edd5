"""The market converter on a cluster of separate processes on 127.0.0.1: a
`dask scheduler` and `dask worker --no-nanny` processes, for a table of
instruments and for a long file of many; the outputs byte for byte as
tadata's. A worker killed part-way has its tasks run again by the others
(the outputs the same); the last one killed ends the run in bounded time
with exit 2 and a summary of what was done. The workers hold their build
steps on a file (hold.py) so that each kill falls part-way. Needs TADATA
(the tool) and qoduvorizodo importable (PYTHONPATH)."""
import csv
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
TADATA = os.environ.get("TADATA", "tadata")
PY = sys.executable
CONVERTER = [PY, "-m", "qoduvorizodo.market"]
DASK = shutil.which("dask")
INSTRUMENTS = 24
# The longest that anything here may take: far beyond what it needs.
BOUND = int(os.environ.get("BOUND", 120))


def wait_for(what, seconds=BOUND):
    end = time.monotonic() + seconds
    while not what():
        assert time.monotonic() < end, "waited too long"
        time.sleep(0.02)


@pytest.fixture(scope="module")
def market(tmp_path_factory):
    """Instruments as files with a table, the same lines as one long file,
    and tadata's bars of each."""
    root = tmp_path_factory.mktemp("cluster")
    rng = random.Random(3)
    (root / "data").mkdir()
    long_lines = []
    per = {}
    for day in range(1, 29):
        for n in rng.sample(range(INSTRUMENTS), INSTRUMENTS * 2 // 3):
            price = rng.uniform(5, 50)
            line = (f"2025-02-{day:02d},{price:.2f},{price * 1.01:.2f},{price * 0.99:.2f},"
                    f"{price * rng.uniform(0.99, 1.01):.3f},{rng.randint(0, 9999)}")
            per.setdefault(f"S{n:02d}", []).append(line)
            long_lines.append(f"S{n:02d},{line}")
    header = "date,open,high,low,close,volume"
    rows = ["file,decimals,class,subclass,close_only"]
    expected = {}
    for name, lines in sorted(per.items()):
        path = root / "data" / f"{name}.csv"
        path.write_text("\n".join([header, *lines]) + "\n")
        rows.append(f"data/{name}.csv,2,0,0,0")
        done = subprocess.run([TADATA, "--decimals", "2", path], capture_output=True,
                              timeout=60, check=True)
        expected[f"{name}.csv"] = done.stdout
    (root / "table.csv").write_text("\n".join(rows) + "\n")
    (root / "long.csv").write_text("\n".join([f"ticker,{header}", *long_lines]) + "\n")
    return {"root": root, "expected": expected}


@pytest.fixture
def cluster(tmp_path):
    """Starts a scheduler and `count` workers (start(count)) whose build
    steps wait on tmp_path/hold/go; kills every process at the end."""
    hold = tmp_path / "hold"
    hold.mkdir()
    procs = []
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(count, free=0):
        info = tmp_path / "scheduler.json"
        procs.append(subprocess.Popen([DASK, "scheduler", "--scheduler-file", info,
                                       "--host", "127.0.0.1", "--port", "0",
                                       "--no-dashboard"], **quiet))
        wait_for(lambda: info.exists() and info.stat().st_size)
        address = json.loads(info.read_text())["address"]
        env = dict(os.environ, HOLD_DIR=str(hold), HOLD_FREE=str(free))
        workers = [subprocess.Popen([DASK, "worker", address, "--host", "127.0.0.1",
                                     "--nthreads", "1", "--no-nanny", "--no-dashboard",
                                     "--preload", str(HERE / "hold.py")], env=env, **quiet)
                   for _ in range(count)]
        procs.extend(workers)
        from dask.distributed import Client
        with Client(address, timeout=BOUND) as client:
            client.wait_for_workers(count, timeout=BOUND)
        return address, workers, hold

    yield start
    for proc in reversed(procs):
        proc.kill()
        proc.wait()


def started(hold):
    """The process ids of the workers holding a build step."""
    return {int(p.name.split("-")[1]) for p in hold.glob("started-*")}


def results(events):
    """Whether a topic's events hold an instrument's result: the table's
    [index, result], the long run's ["built", [key, result]]."""
    return any(isinstance(msg, (list, tuple)) and len(msg) == 2 and
               (isinstance(msg[0], int) or msg[0] == "built") for _, msg in events)


def run_args(kind, market, outdir, address):
    if kind == "table":
        return [*CONVERTER, market["root"] / "table.csv", outdir, "--scheduler", address,
                "--timeout", "5"]
    return [*CONVERTER, "--by", "ticker", market["root"] / "long.csv", outdir,
            "--scheduler", address, "--timeout", "5", "--block-size", "4000"]


def check_outputs(market, outdir):
    names = sorted(n for n in os.listdir(outdir) if n != "summary.csv")
    assert names == sorted(market["expected"])  # no temporary file left
    for name in names:
        assert (outdir / name).read_bytes() == market["expected"][name], name


@pytest.mark.parametrize("kind", ["table", "long"])
def test_worker_killed_part_way(market, tmp_path, cluster, kind):
    address, workers, hold = cluster(3)
    outdir = tmp_path / "out"
    run = subprocess.Popen(run_args(kind, market, outdir, address),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # A worker holding a build step dies.
    wait_for(lambda: started(hold) or run.poll() is not None)
    assert run.poll() is None, run.communicate()
    victim = next(w for w in workers if w.pid in started(hold))
    victim.send_signal(signal.SIGKILL)
    assert victim.wait(timeout=BOUND) == -signal.SIGKILL
    (hold / "go").touch()
    out, err = run.communicate(timeout=BOUND)
    assert run.returncode == 0, err
    check_outputs(market, outdir)
    with open(outdir / "summary.csv", newline="") as file:
        assert {row["status"] for row in csv.DictReader(file)} == {"ok"}


@pytest.mark.parametrize("kind", ["table", "long"])
def test_last_worker_killed_ends_with_a_summary(market, tmp_path, cluster, kind):
    # Each worker converts its first task whole, then holds the next.
    address, workers, hold = cluster(2, free=1)
    outdir = tmp_path / "out"
    run = subprocess.Popen(run_args(kind, market, outdir, address),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # A worker holds its second task once the scheduler has the result of
    # a first one (the run learns it from there, whatever the workers do).
    from dask.distributed import Client
    with Client(address, timeout=BOUND) as client:
        wait_for(lambda: (started(hold) and any(
            results(events) for events in client.get_events().values()))
            or run.poll() is not None)
    assert run.poll() is None, run.communicate()
    killed = time.monotonic()
    for worker in workers:
        worker.send_signal(signal.SIGKILL)
        worker.wait(timeout=BOUND)
    out, err = run.communicate(timeout=BOUND)
    took = time.monotonic() - killed
    err = err.decode()
    assert run.returncode == 2, err
    assert "has had no workers for 5 s (--timeout)" in err, err
    print(f"{kind}: ended {took:.1f} s after the last worker died")
    with open(outdir / "summary.csv", newline="") as file:
        rows = list(csv.DictReader(file))
    done = [row for row in rows if row["status"] == "ok"]
    assert len(rows) == len(market["expected"])
    assert done and len(done) < len(rows), [row["status"] for row in rows]
    assert {row["status"] for row in rows} == {"ok", "cancelled"}
    for row in done:  # what the summary says was done is there, whole
        name = Path(row["instrument"]).stem + ".csv"
        assert (outdir / name).read_bytes() == market["expected"][name]
