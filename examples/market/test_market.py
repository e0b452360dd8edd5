"""convert_market.py against tadata on a generated market: on a local cluster,
on an existing one that loses a worker part-way, and over an existing output
folder. Needs TADATA (the tool) and qoduvorizodo importable (PYTHONPATH)."""
import csv
import json
import os
import pty
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
CONVERTER = HERE / "convert_market.py"
TADATA = os.environ.get("TADATA", "tadata")
PY = sys.executable


def convert(*args, **kwargs):
    return subprocess.run([PY, str(CONVERTER), *map(str, args)],
                          capture_output=True, timeout=120, **kwargs)


def tadata(row, table_dir):
    """tadata's bars, summary numbers or message for one table row."""
    options = ["--decimals", row["decimals"], "--class", row["class"],
               "--subclass", row["subclass"]]
    if row["close_only"] == "1":
        options.append("--close-only")
    done = subprocess.run([TADATA, *options, row["file"]], cwd=table_dir,
                          capture_output=True, timeout=60)
    err = done.stderr.decode().strip()
    if done.returncode != 0:
        return {"ok": False, "message": err}
    *warning, summary = err.splitlines()
    numbers = re.fullmatch(r"records: (\d+)  bars: (\d+)  max volume: (\S+)"
                           r"(?:  decimals: (\d+))?(?:  dropped: (\d+))?"
                           r"(?:  repaired: (\d+) \(.*\))?", summary)
    unfit = re.fullmatch(r"tadata: warning: (\d+) prices? do(?:es)? not fit .*",
                         warning[0]) if warning else None
    records, bars, volume, decimals, dropped, repaired = numbers.groups()
    return {"ok": True, "bars": done.stdout, "summary": (records, bars, volume),
            "counts": (decimals or row["decimals"], dropped or "0", repaired or "0",
                       unfit[1] if unfit else "0")}


def read_summary(outdir):
    with open(outdir / "summary.csv", newline="") as file:
        return list(csv.DictReader(file))


# Rows that must be refused before anything is read or written, with a part
# of the reason; each points at a readable CSV, so that a converter that
# follows the name would write an output.
UNSAFE = [
    ("../escape.csv", "inside the table's folder"),
    ("{abs}/data/I000.bin", "absolute"),
    ("dup/I001.csv", "also the output of"),
    ("dup/summary.csv", "name of the summary"),
    ("data/.csv", "no output name"),
]


@pytest.fixture(scope="module")
def market(tmp_path_factory):
    root = tmp_path_factory.mktemp("market")
    base = root / "base"
    subprocess.run([PY, str(HERE / "make_market.py"), base], check=True,
                   capture_output=True, timeout=120)
    with open(base / "instruments.csv", newline="") as file:
        generated = list(csv.DictReader(file))
    expected = {row["file"]: tadata(row, base) for row in generated}
    good_csv = next(row["file"] for row in generated
                    if row["file"].endswith(".csv") and expected[row["file"]]["ok"])
    text = (base / good_csv).read_bytes()
    (root / "escape.csv").write_bytes(text)
    (base / "dup").mkdir()
    for name in ("dup/I001.csv", "dup/summary.csv", "data/.csv"):
        (base / name).write_bytes(text)
    (base / "sub").mkdir()
    (base / "sub" / "deep.csv").write_bytes(text)
    extra = [f"{name.format(abs=base)},2,0,0,0" for name, _ in UNSAFE]
    # Nine decimals are too many for prices above 2.147483647: the same
    # records at 9 decimals and at auto, which takes 7.
    fine = b"1,0,12.25,12.5,12,12.25,10\n2,0,123.456789123,130,120,125,20\n"
    (base / "sub" / "auto.csv").write_bytes(fine)
    (base / "sub" / "nine.csv").write_bytes(fine)
    extra += ["sub/deep.csv,2,0,0,0", "sub/decimals.bin,x,0,0,0", "sub/flag.bin,2,0,0,2",
              "sub/auto.csv,auto,0,0,0", "sub/nine.csv,9,0,0,0"]
    with open(base / "instruments.csv", "a") as file:
        file.write("\n".join(extra) + "\n")
    for name, decimals in (("sub/deep.csv", "2"), ("sub/auto.csv", "auto"),
                           ("sub/nine.csv", "9")):
        expected[name] = tadata({"file": name, "decimals": decimals, "class": "0",
                                 "subclass": "0", "close_only": "0"}, base)
        assert expected[name]["ok"]
    assert expected["sub/nine.csv"]["counts"][3] != "0"
    assert expected["sub/auto.csv"]["counts"][0] == "7"  # 9 written, 7 fit
    assert expected["sub/auto.csv"]["counts"][3] == "0"
    return {"root": root, "table": base / "instruments.csv", "generated": generated,
            "expected": expected, "good": [f for f, e in expected.items() if e["ok"]]}


def output_name(file):
    return Path(file).stem + ".csv"


def check_outputs(market, outdir):
    """Every output as tadata's, every summary row right, nothing else."""
    summary = {row["instrument"]: row for row in read_summary(outdir)}
    assert len(summary) == len(market["generated"]) + len(UNSAFE) + 5
    for file, want in market["expected"].items():
        row = summary[file]
        out = outdir / output_name(file)
        if want["ok"]:
            assert row["status"] == "ok", row
            assert (row["records"], row["bars"], row["max_volume"]) == want["summary"], file
            assert (row["decimals"], row["dropped"], row["repaired"],
                    row["did_not_fit"]) == want["counts"], file
            assert out.read_bytes() == want["bars"], file
        else:
            assert row["status"] == "failed" and not out.exists(), row
            # The tool's message, without its own prefix ("tadata: FILE: ").
            ours = row["error"].replace("cannot read", "cannot open")
            theirs = want["message"].replace("cannot read", "cannot open")
            assert theirs.endswith(ours), (row, want)
    for name, why in UNSAFE:
        row = summary[name.format(abs=market["table"].parent)]
        assert row["status"] == "failed" and why in row["error"], row
    assert summary["sub/decimals.bin"]["error"] == "decimals 'x' is not an integer"
    assert summary["sub/flag.bin"]["error"] == "close_only 2 is outside 0 to 1"
    assert not (outdir / "escape.csv").exists()
    names = {output_name(f) for f in market["good"]} | {"summary.csv"}
    assert set(os.listdir(outdir)) == names


def test_local_cluster_matches_tadata(market, tmp_path):
    done = convert(market["table"], tmp_path / "out", "--workers", 2)
    assert done.returncode == 1, done.stderr  # the bad instruments failed
    assert done.stdout == b""  # no progress bar off a terminal
    check_outputs(market, tmp_path / "out")
    assert re.search(rb"instruments: \d+  failed: \d+  records: \d+", done.stderr)
    assert re.search(rb"warning: \d+ instruments have prices that do not fit 32-bit "
                     rb"price units at their decimals", done.stderr)


def test_all_good_exits_0(market, tmp_path):
    table = market["table"].parent / "good.csv"
    table.write_text("file,decimals,class,subclass,close_only\n"
                     "data/I000.bin,2,0,0,0\nsub/deep.csv,2,0,0,0\n")
    done = convert(table, tmp_path / "out", "--workers", 1)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out" / "deep.csv").read_bytes() == \
        market["expected"]["sub/deep.csv"]["bars"]


@pytest.mark.parametrize("args, message", [
    (["{table}", "{out}", "--workers", "0"], b"at least 1"),
    (["{table}", "{out}", "--bogus"], b"unrecognized"),
    (["{table}"], b"OUTDIR"),
    (["{root}/none.csv", "{out}"], b"cannot read: No such file"),
    (["{root}/headless.csv", "{out}"], b"the header must be"),
    (["{root}/short.csv", "{out}"], b"line 2: 2 fields"),
])
def test_bad_arguments_exit_2(market, tmp_path, args, message):
    root = market["root"]
    (root / "headless.csv").write_text("data/I000.bin,2,0,0,0\n")
    (root / "short.csv").write_text("file,decimals,class,subclass,close_only\nx,2\n")
    done = convert(*[a.format(table=market["table"], out=tmp_path / "out", root=root)
                     for a in args])
    assert done.returncode == 2 and message in done.stderr, done.stderr
    assert not (tmp_path / "out" / "summary.csv").exists()


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and two worker processes without nannies: a killed
    worker stays dead, and the scheduler re-runs its tasks elsewhere."""
    info = tmp_path / "scheduler.json"
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs = [subprocess.Popen(["dask", "scheduler", "--scheduler-file", info, "--port", "0",
                               "--no-dashboard"], **quiet)]
    try:
        for _ in range(200):
            if info.exists() and info.stat().st_size:
                break
            time.sleep(0.05)
        address = json.loads(info.read_text())["address"]
        workers = [subprocess.Popen(["dask", "worker", "--scheduler-file", info,
                                     "--nthreads", "1", "--no-nanny", "--no-dashboard"],
                                    **quiet) for _ in range(2)]
        procs += workers
        from dask.distributed import Client
        with Client(address, timeout="30s") as client:
            client.wait_for_workers(2, timeout=30)
        yield address, workers
    finally:
        for proc in reversed(procs):
            proc.kill()
            proc.wait()


def test_worker_killed_part_way(market, tmp_path, cluster):
    address, workers = cluster
    outdir = tmp_path / "out"
    run = subprocess.Popen([PY, str(CONVERTER), market["table"], outdir,
                            "--scheduler", address],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    written = 0
    deadline = time.monotonic() + 60
    while written == 0 and time.monotonic() < deadline and run.poll() is None:
        if outdir.exists():
            written = sum(n.endswith(".csv") and n != "summary.csv" for n in os.listdir(outdir))
        time.sleep(0.005)
    workers[0].send_signal(signal.SIGKILL)
    print(f"killed a worker with {written} of {len(market['good'])} outputs written")
    out, err = run.communicate(timeout=120)
    assert 0 < written < len(market["good"]), "the worker was not killed part-way"
    assert workers[0].wait() == -signal.SIGKILL
    assert run.returncode == 1, err
    check_outputs(market, outdir)  # complete and identical, no temporary files


def test_rerun_replaces_outputs_atomically(market, tmp_path):
    outdir = tmp_path / "out"
    assert convert(market["table"], outdir, "--workers", 2).returncode == 1
    good = sorted(output_name(f) for f in market["good"])
    inodes = {name: (outdir / name).stat().st_ino for name in good}
    # A reader holding the old files, a damaged output, and an output that
    # is a link to a file elsewhere, which the re-run must not write through.
    held = [(outdir / name).open("rb") for name in good[:5]]
    held_bytes = [(outdir / name).read_bytes() for name in good[:5]]
    (outdir / good[5]).write_bytes(b"garbage\n")
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"not to be written\n")
    (outdir / good[6]).unlink()
    (outdir / good[6]).symlink_to(victim)

    # On a terminal the scheduler's progress bar shows.
    master, slave = pty.openpty()
    shown = bytearray()
    reader = threading.Thread(target=lambda: drain(master, shown))
    reader.start()
    done = subprocess.run([PY, str(CONVERTER), market["table"], outdir, "--workers", "2"],
                          stdout=slave, stderr=subprocess.PIPE, timeout=120)
    os.close(slave)
    reader.join(timeout=10)
    os.close(master)
    assert done.returncode == 1, done.stderr
    assert b"% Completed" in shown

    check_outputs(market, outdir)
    assert all((outdir / name).stat().st_ino != inodes[name] for name in good)
    assert [f.read() for f in held] == held_bytes
    for f in held:
        f.close()
    assert victim.read_bytes() == b"not to be written\n"
    assert not (outdir / good[6]).is_symlink()


def drain(fd, into):
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return
        if not chunk:
            return
        into += chunk
