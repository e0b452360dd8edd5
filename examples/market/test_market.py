"""The market converter (python3 -m qoduvorizodo.market) against tadata on a
generated market: on a local cluster, on an existing one that loses a worker
part-way, over an existing output folder, as a re-run that converts only
what changed, interrupted part-way, and in the npy format; and what it
refuses: outputs over its inputs, files outside the table's folder or not
regular, clusters that cannot work, summaries that cannot be written. Needs
TADATA (the tool) and qoduvorizodo importable (PYTHONPATH)."""
import contextlib
import csv
import glob
import gzip
import json
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import warnings
import zipfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
TADATA = os.environ.get("TADATA", "tadata")
PY = sys.executable
CONVERTER = [PY, "-m", "qoduvorizodo.market"]
PROG = "qoduvorizodo-market"


def convert(*args, **kwargs):
    kwargs.setdefault("timeout", 120)
    return subprocess.run([*CONVERTER, *map(str, args)], capture_output=True, **kwargs)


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
    lines = err.splitlines()
    summary = lines[-1]
    warning = [line for line in lines if line.startswith("tadata: warning: ")]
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


# Rows that must be refused, with a part of the reason; each but the FIFOs
# leads to a readable file, so that a converter that follows the name would
# write an output. A FIFO would block a converter that opens it.
UNSAFE = [
    ("../escape.csv", "inside the table's folder"),
    ("{abs}/data/I000.bin", "absolute"),
    ("dup/I001.csv", "also the output of"),
    ("dup/summary.csv", "name of the summary"),
    ("data/.csv", "no output name"),
    ("outside.csv", "leads outside the table's folder"),  # a link to ../escape.csv
    ("far/far.csv", "leads outside the table's folder"),  # far: a link to a folder outside
    ("zero.bin", "leads outside the table's folder"),  # a link to /dev/zero
    ("fifo.csv", "cannot read: not a regular file"),
    ("fifolink.csv", "cannot read: not a regular file"),  # a link to fifo.csv
]
# Numbers the tool does not take: only ASCII decimal digits and a '-'.
NOT_INTEGERS = ["1_0", "\u0663", " 2", "2 ", "+2", "0x5", ""]
# Good instruments beside the generated ones, each a copy of (or a link to)
# one good CSV: names that a spreadsheet would read as a formula, a CR, a
# link inside the folder, an output name of 255 bytes.
EXTRA_GOOD = ["sub/deep.csv", "=SUM(1).csv", "+1.csv", "-x.csv", "@y.csv", "cr\rlf.csv",
              "inlink.csv", "sub/" + "L" * 251 + ".csv"]


@pytest.fixture(scope="module")
def market(tmp_path_factory):
    root = tmp_path_factory.mktemp("market")
    base = root / "base"
    subprocess.run([PY, str(HERE / "make_market.py"), base], check=True,
                   capture_output=True, timeout=120)
    table = base / "instruments.csv"
    with open(table, newline="") as file:
        generated = list(csv.DictReader(file))
    expected = {row["file"]: tadata(row, base) for row in generated}
    good_csv = next(row["file"] for row in generated
                    if row["file"].endswith(".csv") and expected[row["file"]]["ok"])
    text = (base / good_csv).read_bytes()
    (root / "escape.csv").write_bytes(text)
    (root / "far").mkdir()
    (root / "far" / "far.csv").write_bytes(text)
    for name in ("dup", "sub"):
        (base / name).mkdir()
    for name in ("dup/I001.csv", "dup/summary.csv", "data/.csv"):
        (base / name).write_bytes(text)
    (base / "outside.csv").symlink_to("../escape.csv")
    (base / "far").symlink_to(root / "far")
    (base / "zero.bin").symlink_to("/dev/zero")
    os.mkfifo(base / "fifo.csv")
    (base / "fifolink.csv").symlink_to("fifo.csv")
    for name in EXTRA_GOOD:
        if name != "inlink.csv":
            (base / name).write_bytes(text)
    (base / "inlink.csv").symlink_to("sub/deep.csv")
    # Nine decimals are too many for prices above 2.147483647: the same
    # records at 9 decimals and at auto, which takes 7.
    fine = b"1,0,12.25,12.5,12,12.25,10\n2,0,123.456789123,130,120,125,20\n"
    (base / "sub" / "auto.csv").write_bytes(fine)
    (base / "sub" / "nine.csv").write_bytes(fine)
    rows = [[name.format(abs=base), 2, 0, 0, 0] for name, _ in UNSAFE]
    rows += [[f"sub/n{i}.bin", text, 0, 0, 0] for i, text in enumerate(NOT_INTEGERS)]
    rows += [["sub/decimals.bin", "x", 0, 0, 0], ["sub/flag.bin", 2, 0, 0, 2]]
    rows += [[name, 2, 0, 0, 0] for name in EXTRA_GOOD]
    rows += [["sub/auto.csv", "auto", 0, 0, 0], ["sub/nine.csv", 9, 0, 0, 0]]
    with open(table, "a", newline="") as file:
        # Quoted, the CR too (the csv module leaves a bare CR unquoted).
        csv.writer(file, lineterminator="\n", quoting=csv.QUOTE_ALL).writerows(rows)
    # A byte order mark, as some editors write, is no part of the header.
    table.write_bytes(b"\xef\xbb\xbf" + table.read_bytes())
    deep = tadata({"file": "sub/deep.csv", "decimals": "2", "class": "0", "subclass": "0",
                   "close_only": "0"}, base)
    assert deep["ok"]
    expected.update((name, deep) for name in EXTRA_GOOD)
    for name, decimals in (("sub/auto.csv", "auto"), ("sub/nine.csv", "9")):
        expected[name] = tadata({"file": name, "decimals": decimals, "class": "0",
                                 "subclass": "0", "close_only": "0"}, base)
        assert expected[name]["ok"]
    assert expected["sub/nine.csv"]["counts"][3] != "0"
    assert expected["sub/auto.csv"]["counts"][0] == "7"  # 9 written, 7 fit
    assert expected["sub/auto.csv"]["counts"][3] == "0"
    return {"root": root, "table": table, "generated": generated, "rows": len(generated) + len(rows),
            "expected": expected, "good": [f for f, e in expected.items() if e["ok"]]}


def output_name(file):
    return Path(file).stem + ".csv"


def summary_name(file):
    """A name as the summary gives it: text that starts as a formula does
    behind a quote, for spreadsheets."""
    return "'" + file if file[:1] in "=+-@" else file


def check_outputs(market, outdir, done=("ok",)):
    """Every output as tadata's, every summary row right (a good one with a
    status in `done`), nothing else."""
    summary = {row["instrument"]: row for row in read_summary(outdir)}
    assert len(summary) == market["rows"]
    for file, want in market["expected"].items():
        row = summary[summary_name(file)]
        out = outdir / output_name(file)
        if want["ok"]:
            assert row["status"] in done, row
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
    for i, text in enumerate(NOT_INTEGERS):
        assert summary[f"sub/n{i}.bin"]["error"] == f"decimals {text!r} is not an integer"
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
    assert re.search(rb"instruments: \d+  converted: \d+  unchanged: 0  failed: \d+  "
                     rb"records: \d+", done.stderr)
    assert re.search(rb"warning: \d+ instruments have prices that do not fit 32-bit "
                     rb"price units at their decimals", done.stderr)


def test_all_good_exits_0(market, tmp_path):
    # Through the example's former name, which runs the module.
    table = market["table"].parent / "good.csv"
    table.write_text("file,decimals,class,subclass,close_only\n"
                     "data/I000.bin,2,0,0,0\nsub/deep.csv,2,0,0,0\n")
    done = subprocess.run([PY, HERE / "convert_market.py", table, tmp_path / "out",
                           "--workers", "1"], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out" / "deep.csv").read_bytes() == \
        market["expected"]["sub/deep.csv"]["bars"]


def test_gzip_inputs_give_the_plain_files_outputs(market, tmp_path):
    plain = (market["table"].parent / "sub" / "deep.csv").read_bytes()
    root = tmp_path / "in"
    (root / "sub").mkdir(parents=True)
    (root / "sub" / "deep2.csv.gz").write_bytes(gzip.compress(plain))
    table = root / "packed.csv"
    raw = market["table"].parent / "data" / "I000.bin"
    (root / "sub" / "I000.bin.gz").write_bytes(gzip.compress(raw.read_bytes()))
    with zipfile.ZipFile(root / "sub" / "deep3.csv.zip", "w") as packed:
        packed.writestr("deep.csv", plain)
    table.write_text("file,decimals,class,subclass,close_only\n"
                     "sub/deep2.csv.gz,2,0,0,0\nsub/I000.bin.gz,2,0,0,0\n"
                     "sub/deep3.csv.zip,2,0,0,0\n")
    done = convert(table, tmp_path / "out", "--workers", "1")
    assert done.returncode == 0, done.stderr
    row = {"decimals": "2", "class": "0", "subclass": "0", "close_only": "0"}
    assert (tmp_path / "out" / "I000.csv").read_bytes() == \
        tadata({**row, "file": "data/I000.bin"}, market["table"].parent)["bars"]
    bars = (tmp_path / "out" / "deep2.csv").read_bytes()
    assert bars == market["expected"]["sub/deep.csv"]["bars"]
    assert (tmp_path / "out" / "deep3.csv").read_bytes() == bars
    assert bars == tadata({"decimals": "2", "class": "0", "subclass": "0",
                           "close_only": "0", "file": "sub/deep2.csv.gz"},
                          root)["bars"]


@pytest.mark.parametrize("args, message", [
    (["{table}", "{out}", "--workers", "0"], b"at least 1"),
    (["{table}", "{out}", "--bogus"], b"unrecognized"),
    (["{table}"], b"OUTDIR"),
    (["{root}/none.csv", "{out}"], b"cannot read: No such file"),
    (["{root}/headless.csv", "{out}"], b"the header must be"),
    (["{root}/short.csv", "{out}"], b"line 2: 2 fields"),
    (["{root}/fifo-table.csv", "{out}"], b"cannot read: not a regular file"),
])
def test_bad_arguments_exit_2(market, tmp_path, args, message):
    root = market["root"]
    (root / "headless.csv").write_text("data/I000.bin,2,0,0,0\n")
    (root / "short.csv").write_text("file,decimals,class,subclass,close_only\nx,2\n")
    if not (root / "fifo-table.csv").exists():
        os.mkfifo(root / "fifo-table.csv")
    done = convert(*[a.format(table=market["table"], out=tmp_path / "out", root=root)
                     for a in args])
    assert done.returncode == 2 and message in done.stderr, done.stderr
    assert not (tmp_path / "out" / "summary.csv").exists()


@contextlib.contextmanager
def dask_cluster(tmp_path, count=2, env=None):
    """A scheduler and `count` worker processes without nannies (a killed
    worker stays dead, and the scheduler re-runs its tasks elsewhere), the
    workers with the environment `env`: (address, worker processes)."""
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
                                    env=env, **quiet) for _ in range(count)]
        procs += workers
        from dask.distributed import Client
        with Client(address, timeout="30s") as client:
            client.wait_for_workers(count, timeout=30)
        yield address, workers
    finally:
        for proc in reversed(procs):
            proc.kill()
            proc.wait()


@pytest.fixture
def cluster(tmp_path):
    with dask_cluster(tmp_path) as found:
        yield found


# Loaded into each worker (a local run's: into the run, before it forks
# them): one instrument converted, then each next one
# waits for the file $RELEASE, so that a run cannot end before the test
# has killed what it kills, however slow the test is to see the output.
HOLD = """\
import os, time
from qoduvorizodo.market import worker
def hold(convert):
    done = []
    def held(*args, **kwargs):
        while done and not os.path.exists(os.environ["RELEASE"]):
            time.sleep(0.01)
        done.append(True)
        return convert(*args, **kwargs)
    # Its name, for a local pool to send it by.
    held.__module__, held.__qualname__ = convert.__module__, convert.__qualname__
    held.unheld = convert
    return held
# A worker's preload can run this twice: the step is wrapped once.
worker.convert_instrument = hold(getattr(worker.convert_instrument, "unheld",
                                         worker.convert_instrument))
from qoduvorizodo.market import local  # a local run's pool sends it by name
local.convert_instrument = worker.convert_instrument
"""


@pytest.fixture
def held_cluster(tmp_path):
    """A cluster (see dask_cluster) whose workers wait after their first
    instrument: (address, worker processes, the file that releases them)."""
    (tmp_path / "hold.py").write_text(HOLD)
    release = tmp_path / "release"
    env = dict(os.environ, RELEASE=str(release),
               DASK_DISTRIBUTED__WORKER__PRELOAD=repr([str(tmp_path / "hold.py")]))
    with dask_cluster(tmp_path, env=env) as (address, workers):
        yield address, workers, release


def test_worker_killed_part_way(market, tmp_path, held_cluster):
    address, workers, release = held_cluster
    outdir = tmp_path / "out"
    run = subprocess.Popen([*CONVERTER, market["table"], outdir, "--scheduler", address],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    written = 0
    deadline = time.monotonic() + 60
    while written == 0 and time.monotonic() < deadline and run.poll() is None:
        if outdir.exists():
            written = sum(n.endswith(".csv") and n != "summary.csv" for n in os.listdir(outdir))
        time.sleep(0.005)
    workers[0].send_signal(signal.SIGKILL)
    release.touch()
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
    old_summary = (outdir / "summary.csv").stat().st_ino
    done = subprocess.Popen([*CONVERTER, market["table"], outdir, "--workers", "2", "--force"],
                            stdout=slave, stderr=subprocess.PIPE)
    # Were the run stopped at any point (SIGINT, a full disk), no summary
    # could describe outputs already replaced: the old one goes first.
    replaced = []
    while done.poll() is None and not replaced:
        replaced = [n for n in good[7:] if (outdir / n).stat().st_ino != inodes[n]]
        if replaced:
            summary = outdir / "summary.csv"
            assert not summary.exists() or summary.stat().st_ino != old_summary, replaced
    _, err = done.communicate(timeout=120)
    os.close(slave)
    reader.join(timeout=10)
    os.close(master)
    assert replaced, "the run ended before an output was seen replaced"
    assert done.returncode == 1, err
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


def one_line(done):
    """The refusal's message: exit 2, one line, nothing on standard output."""
    assert done.returncode == 2, done.stderr
    assert done.stdout == b""
    lines = done.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"{PROG}: "), lines
    return lines[0]


def tree(root):
    """Every file and link under `root`: its bytes or where it leads."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(folder, name)
            if path.is_symlink():
                found[str(path)] = ("link", os.readlink(path))
            elif path.is_file():
                found[str(path)] = ("file", path.read_bytes(), path.stat().st_ino)
    return found


TABLE = "file,decimals,class,subclass,close_only\n"


@pytest.mark.parametrize("table, outdir, prepare, message", [
    ("top-table.csv", "folder", None, "folder/top.csv: would replace the input top.csv"),
    ("instruments.csv", "folder", None, "folder/instruments.csv: would replace the table"),
    ("top-table.csv", "link", None, "link/top.csv: would replace the input top.csv"),
    ("top-table.csv", "out", lambda t: os.link(t / "folder/top.csv", t / "out/top.csv"),
     "out/top.csv: would replace the input top.csv"),
    ("top-table.csv", "out",
     lambda t: (t / "out/summary.csv").symlink_to(t / "folder/top-table.csv"),
     "out/summary.csv: would replace the table"),
    ("top-table.csv", "", None, None),
])
def test_outputs_never_replace_an_input(market, tmp_path, table, outdir, prepare, message):
    # The table's folder as OUTDIR (also through a link, or '' from within
    # it), or an OUTDIR holding links to an input: refused before anything
    # is written. The row raw/instruments.bin would write instruments.csv.
    folder = tmp_path / "folder"
    (folder / "raw").mkdir(parents=True)
    shutil.copy(market["table"].parent / "sub" / "deep.csv", folder / "top.csv")
    shutil.copy(market["table"].parent / "data" / "I000.bin",
                folder / "raw" / "instruments.bin")
    (folder / "instruments.csv").write_text(TABLE + "raw/instruments.bin,2,0,0,0\n")
    (folder / "top-table.csv").write_text(TABLE + "top.csv,2,0,0,0\n")
    (tmp_path / "link").symlink_to("folder")
    (tmp_path / "out").mkdir()
    if prepare:
        prepare(tmp_path)
    before = tree(tmp_path)
    done = convert(folder / table, tmp_path / outdir if outdir else "", cwd=folder)
    want = (f"{tmp_path}/{message}; choose another OUTDIR" if message
            else "OUTDIR: an empty name")
    assert one_line(done) == f"{PROG}: {want}"
    assert tree(tmp_path) == before


def limit_file_size():
    # Python ignores SIGXFSZ: a write past the limit fails with EFBIG.
    resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))


@pytest.mark.parametrize("how", ["old summary a folder", "full disk"])
def test_summary_that_cannot_be_written(market, tmp_path, how):
    outdir = tmp_path / "out"
    outdir.mkdir()
    table = tmp_path / "one.csv"
    table.write_text(TABLE + "sub/deep.csv,2,0,0,0\n")
    shutil.copytree(market["table"].parent / "sub", tmp_path / "sub",
                    ignore=lambda d, names: [n for n in names if n != "deep.csv"])
    if how == "full disk":
        (outdir / "summary.csv").write_text("an old summary\n")
        done = convert(table, outdir, "--workers", 1, preexec_fn=limit_file_size)
        assert "summary.csv: cannot write: File too large" in one_line(done)
        # The output failed too, and no summary describes the old outputs.
        assert os.listdir(outdir) == []
    else:
        (outdir / "summary.csv").mkdir()
        (outdir / "summary.csv" / "x").write_text("")
        done = convert(table, outdir, "--workers", 1)
        assert "summary.csv: cannot remove the old summary" in one_line(done)
        assert sorted(os.listdir(outdir)) == ["summary.csv"]  # nothing written


@pytest.fixture
def bare_scheduler(tmp_path):
    """A scheduler without workers."""
    info = tmp_path / "scheduler.json"
    proc = subprocess.Popen(["dask", "scheduler", "--scheduler-file", info, "--port", "0",
                             "--host", "127.0.0.1", "--no-dashboard"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(400):
            if info.exists() and info.stat().st_size:
                break
            time.sleep(0.05)
        yield json.loads(info.read_text())["address"]
    finally:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("address, message", [
    ("", "--scheduler: an empty address"),
    ("notaurl", "--scheduler 'notaurl': missing port number"),
    ("foo://bar", "--scheduler 'foo://bar': unknown address scheme 'foo'"),
    ("tls://127.0.0.1:1", "--scheduler 'tls://127.0.0.1:1': cannot connect: TypeError: TLS"),
    ("ucx://127.0.0.1:1", "--scheduler 'ucx://127.0.0.1:1': cannot connect: "),
    (None, "has no workers after 2 s (--timeout)"),
])
def test_scheduler_that_cannot_work(market, tmp_path, request, address, message):
    if address is None:
        address = request.getfixturevalue("bare_scheduler")
    done = convert(market["table"], tmp_path / "out", "--scheduler", address,
                   "--timeout", "2", timeout=60)
    assert message in one_line(done)
    assert not (tmp_path / "out" / "summary.csv").exists()


def listening_sockets(pids):
    """(local address, port) of every TCP socket on which one of `pids`
    listens, read from the system's tables."""
    owned = set()
    for pid in pids:
        for fd in glob.glob(f"/proc/{pid}/fd/*"):
            with contextlib.suppress(OSError):
                target = os.readlink(fd)
                if target.startswith("socket:["):
                    owned.add(target[8:-1])
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as file:
            for line in file.read().splitlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in owned:  # LISTEN
                    address, port = fields[1].split(":")
                    found.append((address, int(port, 16)))
    return found


def alive(pid):
    """Whether the process runs (a zombie, whose parent has not reaped it,
    does not)."""
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children(pid):
    found = []
    for path in glob.glob("/proc/[0-9]*/stat"):
        with contextlib.suppress(OSError):
            with open(path) as file:
                if int(file.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(path.split("/")[2]))
    return found


def test_local_workers_are_forked_in_sessions_of_their_own(market, tmp_path):
    # A local run starts no server: its workers are its own processes, each
    # out of the terminal's process group (a Ctrl+C reaches the run alone)
    # and gone when the run is.
    from qoduvorizodo.market import local

    base = market["table"].parent
    jobs = [(n, {"source": str(base / "sub" / "deep.csv"), "output": str(tmp_path / f"{n}.csv"),
                 "place": False}, 1) for n in range(4)]
    seen = {}

    def on_result(index, result):
        if not seen:
            workers = [p.pid for p in __import__("multiprocessing").active_children()]
            seen["workers"] = workers
            seen["sessions"] = {pid: os.getsid(pid) for pid in workers}
            seen["sockets"] = listening_sockets([os.getpid()] + workers)
        seen[index] = result

    with local.Workers(2) as workers:
        local.convert_locally(jobs, workers, on_result)
        # A worker with nothing left to do ends by itself, before the run
        # ends the rest.
        deadline = time.monotonic() + 60
        while any(alive(pid) for pid in seen["workers"]) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert not any(alive(pid) for pid in seen["workers"])
    assert sorted(k for k in seen if isinstance(k, int)) == [0, 1, 2, 3]
    assert len(seen["workers"]) == 2
    assert seen["sessions"] == {pid: pid for pid in seen["workers"]}
    assert seen["sockets"] == []
    assert not any(alive(pid) for pid in seen["workers"])
    for n in range(4):
        Path(seen[n]["temporary"]).unlink()


def test_local_workers_that_die_or_raise(market, tmp_path, monkeypatch):
    # The workers are forked from this process: a step replaced here is
    # theirs. A job that kills its worker every time fails once the
    # workers were started again for it, and the others are each done once,
    # also those sent to its worker with it (small ones go several at a time).
    from qoduvorizodo.market import local

    source = str(market["table"].parent / "sub" / "deep.csv")
    step = local.convert_instrument

    def dies_on_7(**arguments):
        if arguments["output"].endswith("/7.csv"):
            os._exit(9)
        return step(**arguments)

    monkeypatch.setattr(local, "convert_instrument", dies_on_7)
    jobs = [(n, {"source": source, "output": str(tmp_path / f"{n}.csv"), "place": False},
             10**8 if n < 3 else 0) for n in range(40)]
    seen = []
    with local.Workers(3) as workers:
        local.convert_locally(jobs, workers, lambda index, result: seen.append((index, result)))
    assert sorted(index for index, _ in seen) == list(range(40))
    results = dict(seen)
    assert results.pop(7)["error"] == "its worker process died (killed, or out of memory)"
    assert {result["status"] for result in results.values()} == {"ok"}
    # What the step raises, the run raises.
    monkeypatch.setattr(local, "convert_instrument", step)
    with local.Workers(2) as workers, pytest.raises(ValueError, match="format: 'tsv'"):
        local.convert_locally([(0, dict(jobs[0][1], format="tsv"), 1)], workers,
                              lambda index, result: None)


def statuses(outdir):
    return {row["instrument"]: row["status"] for row in read_summary(outdir)}


def test_rerun_converts_only_what_changed(market, tmp_path):
    # A part of the market, beside its table: the generated rows that
    # tadata converts, and one that it does not.
    base = market["table"].parent
    rows = [r for r in market["generated"] if market["expected"][r["file"]]["ok"]][:6]
    bad = next(r for r in market["generated"] if not market["expected"][r["file"]]["ok"])
    table = base / "part.csv"

    def write_table(rows):
        with open(table, "w", newline="") as file:
            writer = csv.DictWriter(file, fieldnames=list(rows[0]), lineterminator="\n")
            writer.writeheader()
            writer.writerows(rows)

    write_table(rows + [bad])
    outdir = tmp_path / "out"
    outputs = [outdir / output_name(r["file"]) for r in rows]

    def rerun(*options, status=1):
        inodes = [out.stat().st_ino if out.exists() else None for out in outputs]
        done = convert(table, outdir, "--workers", 1, *options)
        assert done.returncode == status, done.stderr
        found = statuses(outdir)
        assert found.pop(bad["file"]) == "failed"  # tried again, every time
        changed = [out.stat().st_ino != inode for out, inode in zip(outputs, inodes)]
        assert changed == [found[r["file"]] == "ok" for r in rows], found
        return {name for name, status in found.items() if status == "ok"}, done.stderr

    assert len(rerun()[0]) == len(rows)
    converted, err = rerun()
    assert converted == set() and b"converted: 0  unchanged: 6  failed: 1" in err
    os.utime(base / rows[1]["file"])  # touched: a new modification time
    outputs[2].unlink()
    assert rerun()[0] == {rows[1]["file"], rows[2]["file"]}
    # An output rewritten at the same size, as a new file.
    text = outputs[0].read_bytes()
    outputs[0].unlink()
    outputs[0].write_bytes(text[:-2] + b"9\n")
    assert rerun()[0] == {rows[0]["file"]}
    assert outputs[0].read_bytes() == text
    # Changed rows: other decimals, another class code, another subclass.
    changed = [dict(rows[3], decimals=str((int(rows[3]["decimals"]) + 1) % 10)),
               dict(rows[5], **{"class": "6" if rows[5]["class"] != "6" else "1"}),
               dict(rows[4], subclass="1" if rows[4]["subclass"] != "1" else "0")]
    write_table(rows[:3] + [changed[0], changed[2], changed[1], bad])
    assert rerun()[0] == {rows[3]["file"], rows[4]["file"], rows[5]["file"]}
    write_table(rows + [bad])
    assert rerun("--force")[0] == {r["file"] for r in rows}
    # Every output the tool's, whichever run wrote it.
    for row, out in zip(rows, outputs):
        assert out.read_bytes() == market["expected"][row["file"]]["bars"], row
    # A summary that is not this converter's, or none: everything converted.
    (outdir / "summary.csv").write_text("instrument,status\n" + rows[0]["file"] + ",ok\n")
    assert len(rerun()[0]) == len(rows)
    write_table(rows)
    done = convert(table, outdir, "--workers", 1)
    assert done.returncode == 0 and set(statuses(outdir).values()) == {"unchanged"}, done.stderr


def test_class_codes_are_32_bit_signed(market, tmp_path):
    # As tadata's --class and --subclass: every 32-bit code, the most
    # negative one too; one beyond is refused.
    base = market["table"].parent
    codes = [("-2147483648", "0"), ("2147483647", "-2147483648"), ("6", "1")]
    table = base / "codes.csv"
    with open(table, "w", newline="") as file:
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(["file", "decimals", "class", "subclass", "close_only"])
        for n, (code, sub) in enumerate(codes):
            shutil.copy(base / "sub" / "deep.csv", base / "sub" / f"code{n}.csv")
            writer.writerow([f"sub/code{n}.csv", 2, code, sub, 0])
        writer.writerow(["sub/deep.csv", 2, "-2147483649", 0, 0])
        writer.writerow(["sub/auto.csv", 2, 0, "2147483648", 0])
    outdir = tmp_path / "out"
    done = convert(table, outdir, "--workers", 1)
    assert done.returncode == 1, done.stderr
    summary = {row["instrument"]: row for row in read_summary(outdir)}
    for n, (code, sub) in enumerate(codes):
        want = tadata({"file": f"sub/code{n}.csv", "decimals": "2", "class": code,
                       "subclass": sub, "close_only": "0"}, base)
        assert summary[f"sub/code{n}.csv"]["status"] == "ok"
        assert summary[f"sub/code{n}.csv"]["options"] == \
            f"decimals=2 class={code} subclass={sub} close_only=0"
        assert (outdir / f"code{n}.csv").read_bytes() == want["bars"], code
    assert "class" in summary["sub/deep.csv"]["error"]
    assert "-2147483649" in summary["sub/deep.csv"]["error"]
    assert "subclass" in summary["sub/auto.csv"]["error"]
    assert "2147483648" in summary["sub/auto.csv"]["error"]
    assert not (outdir / "deep.csv").exists() and not (outdir / "auto.csv").exists()


def test_npy_outputs_are_the_builders_arrays(market, tmp_path):
    import numpy as np
    import qoduvorizodo as q

    outdir = tmp_path / "out"
    done = convert(market["table"], outdir, "--workers", 2, "--format", "npy")
    assert done.returncode == 1, done.stderr
    summary = {row["instrument"]: row for row in read_summary(outdir)}
    base = market["table"].parent
    for row in market["generated"]:
        out = outdir / (Path(row["file"]).stem + ".npy")
        if not market["expected"][row["file"]]["ok"]:
            assert summary[row["file"]]["status"] == "failed" and not out.exists()
            continue
        source = base / row["file"]
        close_only = row["close_only"] == "1"
        records = (q.read_raw(source) if row["file"].endswith(".bin")
                   else q.read_csv(source, close_only=close_only))
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always", q.PriceFitWarning)
            bars, _ = q.build_ta_data(records, decimals=int(row["decimals"]),
                                      class_code=int(row["class"]),
                                      subclass_code=int(row["subclass"]),
                                      close_only=close_only)
        # The package's fit warning tells what the summary's did_not_fit does.
        unfit = [int(m.group(1)) for w in seen
                 if (m := re.match(r"(\d+) prices? do(?:es)? not fit", str(w.message)))]
        assert sum(unfit) == int(summary[row["file"]]["did_not_fit"]), row
        loaded = np.load(out, mmap_mode="r")
        assert isinstance(loaded, np.memmap) and loaded.dtype == q.BAR_DTYPE
        assert loaded.tobytes() == bars.tobytes(), row
        assert summary[row["file"]]["format"] == "npy"
        assert summary[row["file"]]["bars"] == str(len(bars))
    assert not [n for n in os.listdir(outdir) if n.startswith(".")]


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_interrupted_run_then_rerun(market, tmp_path, signum):
    # SIGINT as a terminal's Ctrl+C sends it, to the whole process group.
    outdir = tmp_path / "out"
    run = subprocess.Popen([*CONVERTER, market["table"], outdir, "--workers", "2"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           start_new_session=True)
    written, workers = 0, set()
    deadline = time.monotonic() + 60
    while written < 3 and time.monotonic() < deadline and run.poll() is None:
        workers.update(children(run.pid))
        if outdir.exists():
            written = sum(not n.startswith(".") and n != "summary.csv"
                          for n in os.listdir(outdir))
        time.sleep(0.002)
    if signum == signal.SIGINT:
        os.killpg(run.pid, signum)
    else:
        run.send_signal(signum)
    _, err = run.communicate(timeout=120)
    assert 0 < written < len(market["good"]), "the run was not interrupted part-way"
    assert run.returncode == 128 + signum, err
    assert f"{signal.Signals(signum).name}: ".encode() in err
    assert workers and not any(alive(pid) for pid in workers)
    first = statuses(outdir)
    assert len(first) == market["rows"]
    cancelled = {name for name, status in first.items() if status == "cancelled"}
    assert cancelled and set(first.values()) <= {"ok", "failed", "cancelled"}
    # What is there is complete, and nothing half-written.
    names = {output_name(f) for f in market["good"]} | {"summary.csv"}
    assert set(os.listdir(outdir)) <= names
    for file in market["good"]:
        if first[summary_name(file)] == "ok":
            assert (outdir / output_name(file)).read_bytes() == market["expected"][file]["bars"]

    done = convert(market["table"], outdir, "--workers", 2)
    assert done.returncode == 1, done.stderr
    second = statuses(outdir)
    # Converted now: just those cancelled (the bad ones among them fail).
    assert {n for n, s in second.items() if s == "ok"} <= cancelled
    assert {second[n] for n in cancelled} <= {"ok", "failed"}
    assert {n for n, s in first.items() if s == "ok"} == \
        {n for n, s in second.items() if s == "unchanged"}
    check_outputs(market, outdir, done=("ok", "unchanged"))


def small_market(market, folder, count=6):
    """A table of `count` good generated instruments (copies, so that a test
    may change them) in `folder`: (table, rows, outputs in OUTDIR)."""
    base = market["table"].parent
    rows = [dict(r) for r in market["generated"] if market["expected"][r["file"]]["ok"]][:count]
    for row in rows:
        (folder / row["file"]).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(base / row["file"], folder / row["file"])
    table = folder / "table.csv"
    with open(table, "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    return table, rows


def test_an_output_never_replaces_its_source_in_the_worker_step(market, tmp_path):
    # The public steps check what the command checks: the same file by
    # device and inode, under its own name or through a link.
    from qoduvorizodo.market import convert_batch, convert_instrument

    source = tmp_path / "in.csv"
    shutil.copy(market["table"].parent / "sub" / "deep.csv", source)
    text = source.read_bytes()
    (tmp_path / "link.csv").symlink_to("in.csv")
    for output in (source, tmp_path / "link.csv"):
        result = convert_instrument(source, output)
        assert result["status"] == "failed" and "would replace the input" in result["error"]
    other = tmp_path / "other.csv"
    shutil.copy(source, other)
    done = dict(convert_batch([(0, {"source": str(other), "output": str(tmp_path / "o.csv")}),
                               (1, {"source": str(source), "output": str(other)})]))
    assert done[0]["status"] == "ok"
    assert done[1]["status"] == "failed" and "would replace the input" in done[1]["error"]
    assert source.read_bytes() == text and other.read_bytes() == text


def test_rerun_sees_what_size_and_mtime_do_not(market, tmp_path):
    # Files changed with their modification time put back (as touch -r,
    # cp -p, rsync -t or tar do), and a summary edited by hand: converted
    # again. With --checksum a touched input of the same bytes is not.
    table, rows = small_market(market, tmp_path)
    outdir = tmp_path / "out"
    outputs = [outdir / output_name(r["file"]) for r in rows]

    def rerun(*options):
        done = convert(table, outdir, "--workers", 2, *options)
        assert done.returncode == 0, done.stderr
        return {name for name, status in statuses(outdir).items() if status == "ok"}

    assert len(rerun()) == len(rows)
    source = tmp_path / rows[0]["file"]
    info = source.stat()
    data = bytearray(source.read_bytes())
    data[-3:-1] = b"99" if data[-3:-1] != b"99" else b"98"  # the last volume
    source.write_bytes(bytes(data))
    os.utime(source, ns=(info.st_atime_ns, info.st_mtime_ns))
    info = outputs[1].stat()
    swapped = tmp_path / "swapped"
    swapped.write_bytes(outputs[1].read_bytes()[:-2] + b"7\n")
    os.replace(swapped, outputs[1])
    os.utime(outputs[1], ns=(info.st_atime_ns, info.st_mtime_ns))
    assert rerun() == {rows[0]["file"], rows[1]["file"]}
    assert outputs[1].read_bytes() == market["expected"][rows[1]["file"]]["bars"]

    def edit(name, field, value, check=False):
        # With `check`, as a tool that knows the row's check would write it.
        from qoduvorizodo.market.summary import row_check

        with open(outdir / "summary.csv", newline="") as file:
            found = list(csv.DictReader(file))
        for row in found:
            if row["instrument"] == name:
                row[field] = value
                if check:
                    row["check"] = row_check(row)
        with open(outdir / "summary.csv", "w", newline="") as file:
            writer = csv.DictWriter(file, fieldnames=list(found[0]), lineterminator="\n")
            writer.writeheader()
            writer.writerows(found)

    edit(rows[2]["file"], "bars", "12345")
    edit(rows[3]["file"], "did_not_fit", "x")
    edit(rows[4]["file"], "did_not_fit", "1.5", check=True)
    edit(rows[5]["file"], "error", "disk full", check=True)  # no current row
    summary = outdir / "summary.csv"
    line = next(x for x in summary.read_text().splitlines(keepends=True)
                if x.startswith(rows[1]["file"] + ","))
    summary.write_text(summary.read_text() + line)  # listed twice: neither is
    assert rerun() == {r["file"] for r in rows[1:6]}
    assert all(r["bars"] != "12345" and r["did_not_fit"].isdigit()
               for r in read_summary(outdir))

    os.utime(tmp_path / rows[4]["file"])  # touched, the same bytes
    assert rerun("--checksum") == set(r["file"] for r in rows)  # no sums recorded yet
    os.utime(tmp_path / rows[4]["file"])
    assert rerun("--checksum") == set()
    assert rerun() == set()  # and the fingerprint taken then


def test_a_second_run_on_outdir_waits_for_the_first(market, tmp_path):
    import fcntl

    table, _ = small_market(market, tmp_path, 2)
    outdir = tmp_path / "out"
    outdir.mkdir()
    fd = os.open(outdir, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)  # as a run holds it
        done = convert(table, outdir, "--workers", 1, "--timeout", "1")
        assert one_line(done) == f"{PROG}: {outdir}: another run is converting into it " \
            "(waited 1 s, --timeout)"
        assert os.listdir(outdir) == []
    finally:
        os.close(fd)
    assert convert(table, outdir, "--workers", 1).returncode == 0


@pytest.mark.parametrize("summary", ["fifo", "/dev/zero"])
def test_a_summary_that_is_not_a_regular_file_is_not_read(market, tmp_path, summary):
    table, rows = small_market(market, tmp_path, 2)
    outdir = tmp_path / "out"
    outdir.mkdir()
    if summary == "fifo":
        os.mkfifo(outdir / "summary.csv")
    else:
        (outdir / "summary.csv").symlink_to(summary)
    done = convert(table, outdir, "--workers", 1, timeout=60)
    assert done.returncode == 0, done.stderr
    assert set(statuses(outdir).values()) == {"ok"}
    assert (outdir / "summary.csv").is_file() and not (outdir / "summary.csv").is_symlink()


def test_outputs_of_the_other_format_go(market, tmp_path):
    table, rows = small_market(market, tmp_path, 3)
    outdir = tmp_path / "out"
    for form in ("csv", "npy", "csv"):
        assert convert(table, outdir, "--workers", 1, "--format", form).returncode == 0
        assert set(os.listdir(outdir)) == \
            {f"{Path(r['file']).stem}.{form}" for r in rows} | {"summary.csv"}


def test_names_a_spreadsheet_would_read_stay_apart(market, tmp_path):
    # "=x.csv" is listed as "'=x.csv" (a tab first as well); "'=x.csv" itself
    # must not look the same.
    names = ("=x.csv", "'=x.csv", "\tx.csv")
    for name in names:
        shutil.copy(market["table"].parent / "sub" / "deep.csv", tmp_path / name)
    table = tmp_path / "t.csv"
    with open(table, "w", newline="") as file:
        csv.writer(file, lineterminator="\n").writerows(
            [TABLE_HEADER] + [[name, 2, 0, 0, 0] for name in names])
    outdir = tmp_path / "out"
    listed = ("'=x.csv", "''=x.csv", "'\tx.csv")
    assert convert(table, outdir, "--workers", 1).returncode == 0
    assert statuses(outdir) == dict.fromkeys(listed, "ok")
    assert convert(table, outdir, "--workers", 1).returncode == 0
    assert statuses(outdir) == dict.fromkeys(listed, "unchanged")


TABLE_HEADER = ["file", "decimals", "class", "subclass", "close_only"]


def test_long_messages_are_bounded(market, tmp_path):
    names = [f"name{i}" for i in range(200_000)]
    (tmp_path / "wide.csv").write_text(",".join(names) + "\n1,2,3\n")
    table = tmp_path / "t.csv"
    table.write_text(TABLE + "wide.csv,2,0,0,0\n")
    done = convert(table, tmp_path / "out", "--workers", 1)
    assert done.returncode == 1, done.stderr
    error = read_summary(tmp_path / "out")[0]["error"]
    assert len(error) < 1000, len(error)
    assert error.startswith('line 1: the first line is neither a record nor a header')
    # The first names, how many more, the last ones and what follows them.
    more = int(re.search(r'"name\d+" and (\d+) more, "name\d+"', error)[1])
    assert more + len(re.findall(r'"name\d+"', error)) == len(names)
    assert '"name199999"; names accepted: date' in error
    from qoduvorizodo.market.summary import MESSAGE_LIMIT, bounded

    assert bounded("x" * MESSAGE_LIMIT) == "x" * MESSAGE_LIMIT  # whole at the limit


def test_help_shows_the_table():
    done = subprocess.run([*CONVERTER, "--help"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0
    assert "header file,decimals,class,subclass,close_only" in done.stdout.replace("\n", " ")
    assert "\n  file,decimals,class,subclass,close_only\n  data/ES.csv,2,0,0,0\n" in done.stdout


def largest(market, folder, count):
    """A table in `folder` of the `count` largest good instruments (copies)."""
    base = market["table"].parent
    rows = sorted((dict(r) for r in market["generated"] if market["expected"][r["file"]]["ok"]),
                  key=lambda r: -(base / r["file"]).stat().st_size)[:count]
    table = folder / "big.csv"
    with open(table, "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    for row in rows:
        (folder / row["file"]).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(base / row["file"], folder / row["file"])
    return table, rows


def wait_for_outputs(run, outdir, count=1):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and run.poll() is None:
        if outdir.exists() and sum(not n.startswith(".") and n != "summary.csv"
                                   for n in os.listdir(outdir)) >= count:
            return True
        time.sleep(0.002)
    return False


def idle(address, workers):
    """Returns once every worker has finished what it was running: a task
    of one's own runs on each one's single thread after it."""
    from dask.distributed import Client, wait

    with Client(address, timeout="30s") as client:
        names = list(client.scheduler_info()["workers"])
        wait([client.submit(time.time, workers=[name], pure=False) for name in names],
             timeout=60)
    return len(names) == workers


def outputs_as_summarised(outdir):
    """What OUTDIR holds is what its summary says: an output for each row
    converted and none for a row cancelled (OUTDIR was empty before)."""
    summary = read_summary(outdir)
    for row in summary:
        out = outdir / output_name(row["instrument"].removeprefix("'"))
        assert out.exists() == (row["status"] == "ok"), row
    assert not [n for n in os.listdir(outdir) if n.startswith(".")]
    return summary


def test_a_cancelled_instrument_stays_cancelled(market, tmp_path, cluster):
    # On an existing cluster a worker finishes the instrument it is on
    # after the cancel; nothing it writes then may go into place.
    address, _ = cluster
    table, rows = largest(market, tmp_path, 8)
    outdir = tmp_path / "out"
    run = subprocess.Popen([*CONVERTER, table, outdir, "--scheduler", address],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert wait_for_outputs(run, outdir), "no output seen"
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=120)
    assert run.returncode == 130, err
    at_exit = tree(outdir)
    assert "cancelled" in {row["status"] for row in outputs_as_summarised(outdir)}
    assert idle(address, 2)
    assert tree(outdir) == at_exit


def test_a_cluster_that_loses_every_worker(market, tmp_path, held_cluster):
    address, workers, _ = held_cluster
    table, rows = largest(market, tmp_path, 12)
    outdir = tmp_path / "out"
    run = subprocess.Popen([*CONVERTER, table, outdir, "--scheduler", address,
                            "--timeout", "3"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert wait_for_outputs(run, outdir), "no output seen"
    for worker in workers:
        worker.kill()
    _, err = run.communicate(timeout=120)
    assert run.returncode == 2, err
    assert err.decode().splitlines() == [
        f"{PROG}: the cluster at {address} has had no workers for 3 s (--timeout); "
        "summary.csv lists what was done"]
    summary = outputs_as_summarised(outdir)
    assert {row["status"] for row in summary} == {"ok", "cancelled"}


def test_workers_that_cannot_import_the_package(market, tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    table, rows = small_market(market, tmp_path, 3)
    with dask_cluster(tmp_path, 1, env) as (address, _):
        done = convert(table, tmp_path / "out", "--scheduler", address, "--timeout", "5",
                       timeout=120)
    assert one_line(done) == (
        f"{PROG}: the cluster's workers cannot import the converter: ModuleNotFoundError: "
        "No module named 'qoduvorizodo'; summary.csv lists what was done")
    assert set(statuses(tmp_path / "out").values()) == {"cancelled"}


def test_ctrl_c_while_the_workers_start(market, tmp_path):
    # The workers' start made slow; a terminal's Ctrl+C meanwhile (to the
    # whole process group) ends the run with OUTDIR as it was.
    table, rows = small_market(market, tmp_path, 6)
    outdir = tmp_path / "out"
    assert convert(table, outdir, "--workers", 2).returncode == 0
    before = tree(outdir)
    hook = tmp_path / "hook"
    hook.mkdir()
    (hook / "sitecustomize.py").write_text(
        "import os, sys, time\n"
        "if 'qoduvorizodo.market' in sys.orig_argv:\n"
        "    import multiprocessing.process as process\n"
        "    start = process.BaseProcess.start\n"
        "    def slow(self):\n"
        "        open(os.environ['STARTING'], 'w').close()\n"
        "        time.sleep(2)\n"
        "        return start(self)\n"
        "    process.BaseProcess.start = slow\n")
    marker = tmp_path / "starting"
    env = dict(os.environ, STARTING=str(marker),
               PYTHONPATH=f"{hook}{os.pathsep}{os.environ.get('PYTHONPATH', '')}")
    run = subprocess.Popen([*CONVERTER, table, outdir, "--workers", "2", "--force"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           start_new_session=True)
    deadline = time.monotonic() + 60
    while not marker.exists() and time.monotonic() < deadline and run.poll() is None:
        time.sleep(0.01)
    assert marker.exists(), "the workers' start was not seen"
    os.killpg(run.pid, signal.SIGINT)
    _, err = run.communicate(timeout=120)
    assert run.returncode == 130, err
    assert err.decode().splitlines() == [f"{PROG}: interrupted; OUTDIR is as it was"]
    assert tree(outdir) == before


def test_leftovers_of_a_killed_run_go(market, tmp_path):
    table, rows = largest(market, tmp_path, 8)
    outdir = tmp_path / "out"
    run = subprocess.Popen([*CONVERTER, table, outdir, "--workers", "2"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert wait_for_outputs(run, outdir), "no output seen"
    workers = children(run.pid)
    run.kill()
    run.communicate(timeout=60)
    deadline = time.monotonic() + 60
    while any(alive(pid) for pid in workers) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not any(alive(pid) for pid in workers), "workers outlived the run"
    # What a kill at the wrong moment leaves, whether or not this one did.
    (outdir / ".qoduvorizodo-market-0123456789ab-0123456789abcdef.tmp").write_bytes(b"part")
    done = convert(table, outdir, "--workers", 2)
    assert done.returncode == 0, done.stderr
    assert set(os.listdir(outdir)) == {output_name(r["file"]) for r in rows} | {"summary.csv"}


def test_a_local_worker_killed_part_way(market, tmp_path):
    # Its pool is started again for the instruments not done. The workers
    # wait after their first instrument (HOLD, loaded before the run forks
    # them) until one is killed.
    table, rows = largest(market, tmp_path, 10)
    outdir = tmp_path / "out"
    hook = tmp_path / "hook"
    hook.mkdir()
    (hook / "hold.py").write_text(HOLD)
    (hook / "sitecustomize.py").write_text(
        "import sys\nif 'qoduvorizodo.market' in sys.orig_argv:\n    import hold\n")
    release = tmp_path / "release"
    env = dict(os.environ, RELEASE=str(release),
               PYTHONPATH=f"{hook}{os.pathsep}{os.environ.get('PYTHONPATH', '')}")
    run = subprocess.Popen([*CONVERTER, table, outdir, "--workers", "2"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    assert wait_for_outputs(run, outdir), "no output seen"
    victim = children(run.pid)[0]
    os.kill(victim, signal.SIGKILL)
    release.touch()
    _, err = run.communicate(timeout=120)
    assert run.returncode == 0, err
    assert set(statuses(outdir).values()) == {"ok"}
    for row in rows:
        assert (outdir / output_name(row["file"])).read_bytes() == \
            market["expected"][row["file"]]["bars"], row


def test_a_cluster_whose_scheduler_goes(market, tmp_path, held_cluster):
    address, workers, _ = held_cluster
    table, rows = largest(market, tmp_path, 12)
    outdir = tmp_path / "out"
    run = subprocess.Popen([*CONVERTER, table, outdir, "--scheduler", address,
                            "--timeout", "3"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert wait_for_outputs(run, outdir), "no output seen"
    scheduler = [p for p in children(os.getpid()) if p not in [w.pid for w in workers]
                 and "\0scheduler\0" in Path(f"/proc/{p}/cmdline").read_text()]
    assert len(scheduler) == 1
    os.kill(scheduler[0], signal.SIGKILL)
    _, err = run.communicate(timeout=120)
    assert run.returncode == 2, err
    lines = err.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith(f"{PROG}: the cluster at {address} "), lines
    summary = outputs_as_summarised(outdir)
    assert {row["status"] for row in summary} <= {"ok", "cancelled"}
