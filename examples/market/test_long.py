"""The market converter on long inputs (--by: files of many instruments, a
column naming each line's) against the same inputs split by hand: split
line by line and converted by tadata, and split with pandas and converted
by the table converter; the bars byte for byte. Also its faults, its
re-runs and its progress. Needs TADATA (the tool) and qoduvorizodo
importable (PYTHONPATH)."""
import csv
import io
import os
import pty
import random
import re
import subprocess
import sys
import threading
from pathlib import Path

import pytest

TADATA = os.environ.get("TADATA", "tadata")
PY = sys.executable
CONVERTER = [PY, "-m", "qoduvorizodo.market"]
HEADER = "ticker,date,open,high,low,close,volume"
# Names that need quoting or that a spreadsheet reads as a formula.
TICKERS = ["AAA", "BB.X", "C,C", '"Q"', "=SUM", "lower"] + [f"T{i:03d}" for i in range(24)]


def convert(*args, **kwargs):
    kwargs.setdefault("timeout", 180)
    return subprocess.run([*CONVERTER, *map(str, args)], capture_output=True, **kwargs)


def field(text):
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"') else text


def make_days(folder, days=4, seed=7):
    """A folder of daily files: each instrument's lines in every file,
    interleaved, with the line ends, comments, blank lines and byte order
    mark that files carry. One line of T005 has a bad date."""
    rng = random.Random(seed)
    folder.mkdir()
    price = {t: rng.uniform(1, 500) for t in TICKERS}
    for day in range(days):
        lines = [HEADER]
        for minute in range(rng.randint(40, 70)):
            for ticker in rng.sample(TICKERS, len(TICKERS) // 2):
                p = price[ticker] = max(0.01, price[ticker] * rng.uniform(0.98, 1.02))
                low, high = p * rng.uniform(0.97, 1), p * rng.uniform(1, 1.03)
                close = rng.choice([f"{p:.4f}", f"{p:.2f}", "", "nan", f"{high * 1.1:.3f}"])
                volume = rng.choice([str(rng.randint(0, 10 ** 6)), "", "-5", "1e3"])
                lines.append(f"{field(ticker)},2025-03-{day + 3:02d} {9 + minute // 60:02d}:"
                             f"{minute % 60:02d},{p:.3f},{high:.3f},{low:.3f},{close},{volume}")
            if minute == 5:
                lines.append("# a comment line")
                lines.append("")
        if day == 1:
            lines.insert(20, "T005,2025-02-30,1,2,0.5,1.5,10")
        end = "\r\n" if day % 2 else "\n"
        text = end.join(lines) + end
        if day == 2:
            text = "\ufeff" + text
        (folder / f"2025-03-{day + 3:02d}.csv").write_bytes(text.encode())
    return sorted(folder.iterdir())


def split_by_hand(files, folder):
    """Each instrument's lines, in input order, into a file of its own with
    the header: {ticker: path}."""
    rows = {}
    for path in files:
        with open(path, newline="", encoding="utf-8-sig") as file:
            lines = list(csv.reader(file))
        for fields in lines[1:]:
            if fields and not fields[0].startswith("#"):
                rows.setdefault(fields[0], []).append(fields)
    folder.mkdir()
    split = {}
    for n, (ticker, lines) in enumerate(rows.items()):
        path = folder / f"i{n}.csv"
        with open(path, "w", newline="") as file:
            csv.writer(file, lineterminator="\n").writerows([HEADER.split(","), *lines])
        split[ticker] = path
    return split


def tadata(path, decimals="2", klass="0", subclass="0", close_only=False):
    options = ["--decimals", decimals, "--class", klass, "--subclass", subclass]
    done = subprocess.run([TADATA, *options, *(["--close-only"] if close_only else []),
                           path], capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr.decode()


def summary(outdir):
    with open(outdir / "summary.csv", newline="") as file:
        return {row["instrument"]: row for row in csv.DictReader(file)}


def shown(name):
    return "'" + name if name.startswith("=") else name


@pytest.fixture(scope="module")
def days(tmp_path_factory):
    root = tmp_path_factory.mktemp("long")
    files = make_days(root / "days")
    table = root / "table.csv"
    table.write_text("instrument,decimals,class,subclass,close_only\n"
                     "AAA,auto,0,0,0\nlower,3,1,2,0\nT001,0,2,0,1\nNOTTHERE,2,0,0,0\n")
    return {"root": root, "files": files, "table": table,
            "split": split_by_hand(files, root / "split")}


SETTINGS = {"AAA": ("auto", "0", "0", False), "lower": ("3", "1", "2", False),
            "T001": ("0", "2", "0", True)}


@pytest.mark.parametrize("block_size", ["300", "4096", "33554432"])
def test_long_folder_matches_tadata_on_split_files(days, tmp_path, block_size):
    # Blocks far smaller than a file cut it inside lines and between the
    # CR and LF of a line end; one block holds a whole file.
    outdir = tmp_path / "out"
    done = convert("--by", "ticker", days["root"] / "days", outdir, "--workers", 2,
                   "--table", days["table"], "--block-size", block_size)
    assert done.returncode == 1, done.stderr  # T005 and NOTTHERE fail
    rows = summary(outdir)
    assert set(rows) == {shown(t) for t in TICKERS} | {"NOTTHERE"}
    assert rows["NOTTHERE"]["status"] == "failed"
    for ticker, path in days["split"].items():
        code, bars, err = tadata(path, *SETTINGS.get(ticker, ("2", "0", "0", False)))
        row = rows[shown(ticker)]
        if ticker == "T005":
            assert code == 2 and "is not a calendar date" in err
            assert row["status"] == "failed"
            # Named where it stands in the input, not in a split file.
            assert row["error"] == (f"{days['files'][1]}: line 21: date \"2025-02-30\" "
                                    "is not a calendar date")
            continue
        assert code == 0, err
        assert row["status"] == "ok", row
        assert (outdir / f"{ticker}.csv").read_bytes() == bars, ticker
        assert err.splitlines()[-1].startswith(f"records: {row['records']}  "
                                               f"bars: {row['bars']}  "
                                               f"max volume: {row['max_volume']}")
    assert rows["AAA"]["options"].startswith("decimals=auto")
    assert sorted(os.listdir(outdir)) == sorted(
        [f"{t}.csv" for t in TICKERS if t != "T005"] + ["summary.csv"])


def test_long_file_matches_pandas_split_and_table_converter(days, tmp_path):
    """The by-hand route: pandas groupby and to_csv per instrument, then the
    table converter; one long file of the same lines."""
    import pandas as pd

    long = tmp_path / "long.csv"
    frames = [pd.read_csv(path, dtype=str, keep_default_na=False, comment="#")
              for path in days["files"]]
    whole = pd.concat(frames)
    whole = whole[whole["ticker"] != "T005"]  # its bad line fails both routes
    whole.to_csv(long, index=False)
    hand = tmp_path / "hand"
    hand.mkdir()
    names = {}
    for n, (ticker, group) in enumerate(whole.groupby("ticker", sort=False)):
        group.to_csv(hand / f"i{n}.csv", index=False)
        names[ticker] = f"i{n}"
    (hand / "table.csv").write_text("file,decimals,class,subclass,close_only\n" + "".join(
        f"i{n}.csv,2,0,0,0\n" for n in range(len(names))))
    by_table = convert(hand / "table.csv", tmp_path / "tab", "--workers", 2)
    by_long = convert("--by", "Ticker", long, tmp_path / "out", "--workers", 2,
                      "--decimals", "2")
    assert by_table.returncode == 0, by_table.stderr
    assert by_long.returncode == 0, by_long.stderr
    rows = summary(tmp_path / "out")
    tab = summary(tmp_path / "tab")
    for ticker, name in names.items():
        assert (tmp_path / "out" / f"{ticker}.csv").read_bytes() == \
            (tmp_path / "tab" / f"{name}.csv").read_bytes(), ticker
        for key in ("records", "bars", "max_volume", "decimals", "dropped", "repaired"):
            assert rows[shown(ticker)][key] == tab[f"{name}.csv"][key]


def test_rerun_converts_only_changed_instruments(days, tmp_path):
    inputs = tmp_path / "days"
    inputs.mkdir()
    for path in days["files"]:
        (inputs / path.name).write_bytes(path.read_bytes())
    outdir = tmp_path / "out"
    args = ["--by", "ticker", inputs, outdir, "--workers", 2]
    assert convert(*args).returncode == 1
    first = {name: (outdir / name).read_bytes() for name in os.listdir(outdir)}
    again = convert(*args)
    assert again.returncode == 1
    statuses = {k: r["status"] for k, r in summary(outdir).items()}
    assert statuses == {**{shown(t): "unchanged" for t in TICKERS}, "T005": "failed"}
    # One more line for BB.X at the end of the last file, a changed line
    # of AAA in the first; every other instrument keeps its records.
    last = days["files"][-1].name
    with open(inputs / last, "ab") as file:
        file.write(b"BB.X,2025-03-06 23:00,1,2,0.5,1.5,7\n")
    # AAA's first open price, one digit changed: the file keeps its size.
    text = (inputs / days["files"][0].name).read_bytes()
    at = text.index(b",", text.index(b"\nAAA,") + 5 + len("2025-03-03 09:00")) + 1
    digit = b"1" if text[at:at + 1] != b"1" else b"2"
    changed = text[:at] + digit + text[at + 1:]
    assert len(changed) == len(text) and changed != text
    (inputs / days["files"][0].name).write_bytes(changed)
    third = convert(*args)
    assert third.returncode == 1
    statuses = {k: r["status"] for k, r in summary(outdir).items()}
    assert {k for k, s in statuses.items() if s == "ok"} == {"AAA", "BB.X"}
    assert statuses["T005"] == "failed"
    fresh = tmp_path / "fresh"
    assert convert("--by", "ticker", inputs, fresh, "--workers", 2).returncode == 1
    for name in os.listdir(fresh):
        if name != "summary.csv":
            assert (outdir / name).read_bytes() == (fresh / name).read_bytes(), name
    assert first["T010.csv"] == (fresh / "T010.csv").read_bytes()
    # A removed output, or another decimals, converts again.
    (outdir / "T010.csv").unlink()
    assert convert(*args).returncode == 1
    assert summary(outdir)["T010"]["status"] == "ok"
    assert convert(*args, "--decimals", "3").returncode == 1
    assert {r["status"] for k, r in summary(outdir).items() if k != "T005"} == {"ok"}


@pytest.mark.parametrize("text,extra,message", [
    (b"date,close,ticker\n20250101,1,A\n20250102,2\n", [], "line 3: no field 3"),
    (b"date,close\n20250101,1\n", [], "no column named 'ticker' (--by)"),
    (b"ticker,date,close,ticker\nA,1,2,A\n", [], "more than one column named 'ticker'"),
    (b'ticker,date,close\n"A,20250101,1\n', [], 'line 2: a quoted field is not closed'),
    (b"ticker,date,close\nA,20250101,1\n", [b"ticker,close,date\nA,1,20250101\n"],
     "its header differs from that of"),
    (b"ticker\tdate\tclose\nA\t20250101\t1\n", [],
     "the header is not separated by commas"),
])
def test_long_inputs_refused(tmp_path, text, extra, message):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.csv").write_bytes(text)
    for n, more in enumerate(extra):
        (tmp_path / "in" / f"b{n}.csv").write_bytes(more)
    done = convert("--by", "ticker", tmp_path / "in", tmp_path / "out", "--workers", 1,
                   "--block-size", "8")
    assert done.returncode == 2, done.stderr
    assert message in done.stderr.decode()
    assert not (tmp_path / "out").exists()  # nothing written


def test_instrument_names_that_give_no_output(tmp_path):
    text = b"sym,date,close,open,high,low\n" + b"".join(
        name + b",20250101,1,1,1,1\n" for name in
        (b"../up", b".hidden", b"summary", b"a/b", b"", b"ok"))
    (tmp_path / "in.csv").write_bytes(text)
    done = convert("--by", "sym", tmp_path / "in.csv", tmp_path / "out", "--workers", 1)
    assert done.returncode == 1, done.stderr
    rows = summary(tmp_path / "out")
    assert rows.pop("ok")["status"] == "ok"
    assert {r["status"] for r in rows.values()} == {"failed"} and len(rows) == 5
    assert sorted(os.listdir(tmp_path / "out")) == ["ok.csv", "summary.csv"]
    assert not (tmp_path / "up.csv").exists()


def drain(fd, into):
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return
        if not chunk:
            return
        into += chunk


@pytest.mark.parametrize("tty,quiet", [(True, False), (True, True), (False, False)])
def test_progress_per_phase_on_a_terminal_only(days, tmp_path, tty, quiet):
    args = ["--by", "ticker", days["root"] / "days", tmp_path / "out", "--workers", "2",
            "--block-size", "2000", *(["--quiet"] if quiet else [])]
    if tty:
        master, slave = pty.openpty()
        seen = bytearray()
        reader = threading.Thread(target=drain, args=(master, seen))
        reader.start()
        done = subprocess.run([*CONVERTER, *map(str, args)], stderr=slave,
                              stdout=subprocess.PIPE, timeout=180)
        os.close(slave)
        reader.join(timeout=10)
        os.close(master)
        err = seen.decode()
    else:
        done = subprocess.run([*CONVERTER, *map(str, args)], capture_output=True,
                              timeout=180)
        err = done.stderr.decode()
    assert done.returncode == 1, err
    phases = [p for p in ("reading:", "grouping:", "building:") if p in err]
    if tty and not quiet:
        assert phases == ["reading:", "grouping:", "building:"], err
        assert f"building: {len(TICKERS)} of {len(TICKERS)} instruments" in err
    else:
        # (a terminal ends lines in CR LF)
        assert phases == [] and not re.search("\r(?!\n)", err), err
    assert "instruments: 30  converted: 29" in err
