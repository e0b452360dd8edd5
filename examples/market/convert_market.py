#!/usr/bin/env python3
"""Converts a whole market's K-lines into bars, one task per instrument on a
dask.distributed cluster.

    convert_market.py INSTRUMENTS.csv OUTDIR [--workers N] [--scheduler ADDRESS]

INSTRUMENTS.csv has the header ``file,decimals,class,subclass,close_only``
(decimals a number or ``auto``, as tadata's ``--decimals``); each file is relative to the table's folder, read as raw 64-byte records when
its name ends in ``.bin`` and as CSV otherwise, as tadata reads it. Each
instrument's bars go to ``OUTDIR/<file's name without extension>.csv`` in
tadata's CSV form (the same bytes), each file written beside its final name
and renamed into place, so that a reader sees the old file or the new one,
never a part. ``OUTDIR/summary.csv`` lists every instrument with its records,
bars, max volume, the decimals used, the records dropped and repaired, the
prices that did not fit the price units, and status, and the error's line
when it failed; a warning on standard error counts the instruments with
prices that did not fit.

The cluster is a local one of N worker processes (default: one per core), or
the existing cluster whose scheduler is at ADDRESS; its workers must import
qoduvorizodo and see the instrument files and OUTDIR at the same paths.

Exit status: 0 all instruments converted, 1 some failed (see the summary),
2 bad arguments, an unusable table or no cluster.
"""
import argparse
import contextlib
import csv
import io
import logging
import os
import sys
import time
import uuid
import warnings
from pathlib import Path, PurePosixPath

SUMMARY = "summary.csv"
TABLE_HEADER = ["file", "decimals", "class", "subclass", "close_only"]
SUMMARY_HEADER = ["instrument", "records", "bars", "max_volume", "decimals", "dropped",
                  "repaired", "did_not_fit", "status", "error"]


class Refused(Exception):
    """A row of the table that cannot be converted, with why."""


def write_atomically(path, data, tag):
    """Writes `data` to `path` through a new file beside it, renamed over
    `path` when complete. `tag` is in the temporary file's name, so that what
    a killed writer leaves can be found and removed."""
    path = Path(path)
    temp = path.with_name(f".{path.name}.{tag}-{uuid.uuid4().hex}.tmp")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
        os.replace(temp, path)
    except BaseException:
        temp.unlink(missing_ok=True)
        raise


def remove_leftovers(outdir, tag):
    for name in os.listdir(outdir):
        if name.startswith(".") and f".{tag}-" in name and name.endswith(".tmp"):
            (Path(outdir) / name).unlink(missing_ok=True)


def volume_text(value):
    """The tool's text of a volume (shortest round trip, "inf", "-1")."""
    import numpy as np
    import qoduvorizodo

    bar = np.zeros(1, qoduvorizodo.BAR_DTYPE)
    bar["volume"] = value
    return qoduvorizodo.to_csv(bar).rstrip(b"\n").rsplit(b",", 1)[1].decode()


def failed(error, records=""):
    return {"records": records, "bars": "", "max_volume": "", "decimals": "",
            "dropped": "", "repaired": "", "did_not_fit": "", "status": "failed",
            "error": error}


def convert(job):
    """One instrument, on a worker: reads, builds, writes the bars.
    Returns the summary's fields; a bad instrument gives its error."""
    import qoduvorizodo

    source = job["source"]
    read = qoduvorizodo.read_raw if source.endswith(".bin") else qoduvorizodo.read_csv
    try:
        records = read(source)
    except OSError as error:
        return failed(f"cannot read: {error.strerror or error}")
    except ValueError as error:
        # The loaders name the file by the path given; the summary names it.
        message = str(error)
        return failed(message.removeprefix(source + ": "))
    try:
        with warnings.catch_warnings():
            # Prices that do not fit are counted in the summary instead.
            warnings.simplefilter("ignore", qoduvorizodo.PriceFitWarning)
            bars, max_volume, report = qoduvorizodo.build_ta_data(
                records, decimals=job["decimals"], class_code=job["class"],
                subclass_code=job["subclass"], close_only=job["close_only"],
                report=True)
    except ValueError as error:
        return failed(str(error).removeprefix("records: "), str(len(records)))
    try:
        write_atomically(job["output"], qoduvorizodo.to_csv(bars), job["tag"])
    except OSError as error:
        return failed(f"{job['output_name']}: cannot write: {error.strerror or error}",
                      str(len(records)))
    counts = report.counts
    return {"records": str(len(records)), "bars": str(len(bars)),
            "max_volume": volume_text(max_volume), "decimals": str(counts["decimals"]),
            "dropped": str(counts["dropped"]), "repaired": str(counts["repaired"]),
            "did_not_fit": str(counts["did_not_fit"]), "status": "ok", "error": ""}


def parse_int(text, what, low=-2**31, high=2**31 - 1):
    try:
        value = int(text, 10)
    except ValueError:
        raise Refused(f"{what} {text!r} is not an integer") from None
    if not low <= value <= high:
        raise Refused(f"{what} {text} is outside {low} to {high}")
    return value


def plan(row, table_dir, outdir, taken):
    """The job of one table row: where to read and where to write. The
    file name comes from outside, so it must stay inside the table's folder
    and its output inside OUTDIR."""
    name = row["file"]
    posix = PurePosixPath(name)
    if not name or name.startswith(("/", "\\")) or Path(name).is_absolute() or \
            posix.is_absolute():
        raise Refused("file: an absolute name; names are relative to the table's folder")
    if ".." in posix.parts or "\\" in name or "\0" in name:
        raise Refused("file: must stay inside the table's folder (no '..' or '\\')")
    stem = posix.name[: -len(posix.suffix)] if posix.suffix else posix.name
    if stem.startswith(".") or not stem:
        # Hidden names are the temporary files' own.
        raise Refused(f"file: {name!r} gives no output name (or a hidden one)")
    output_name = stem + ".csv"
    if output_name == SUMMARY:
        raise Refused(f"output {output_name}: the name of the summary")
    if output_name in taken:
        raise Refused(f"output {output_name}: also the output of {taken[output_name]}")
    job = {
        "decimals": "auto" if row["decimals"] == "auto" else
        parse_int(row["decimals"], "decimals"),
        "class": parse_int(row["class"], "class"),
        "subclass": parse_int(row["subclass"], "subclass"),
        "close_only": parse_int(row["close_only"], "close_only", 0, 1) == 1,
        "source": str(table_dir / posix),
        "output": str(outdir / output_name),
        "output_name": output_name,
    }
    taken[output_name] = name
    return job


def read_table(path):
    """The rows of the instrument table; a bad table is a bad argument."""
    try:
        with open(path, newline="") as file:
            reader = csv.reader(file)
            header = next(reader, None)
            if header != TABLE_HEADER:
                raise SystemExit(f"{path}: the header must be {','.join(TABLE_HEADER)}")
            rows = []
            for line, fields in enumerate(reader, start=2):
                if not fields:
                    continue
                if len(fields) != len(TABLE_HEADER):
                    raise SystemExit(f"{path}: line {line}: {len(fields)} fields, "
                                     f"expected {len(TABLE_HEADER)}")
                rows.append(dict(zip(TABLE_HEADER, fields)))
            return rows
    except OSError as error:
        raise SystemExit(f"{path}: cannot read: {error.strerror}") from None
    except (UnicodeDecodeError, csv.Error) as error:
        raise SystemExit(f"{path}: not a CSV table: {error}") from None


def start_client(args, stack):
    """A client of the given cluster, or of a local one that ends with the
    run; both close when `stack` does."""
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        return stack.enter_context(Client(args.scheduler, timeout="10s"))
    cluster = stack.enter_context(LocalCluster(
        n_workers=args.workers, threads_per_worker=1, processes=True,
        dashboard_address=None, silence_logs=logging.ERROR))
    return stack.enter_context(Client(cluster))


def run(args):
    table = Path(args.table)
    rows = read_table(table)
    outdir = Path(args.outdir).absolute()
    try:
        outdir.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise SystemExit(f"{outdir}: cannot create: {error.strerror}") from None
    table_dir = table.parent.absolute()
    tag = uuid.uuid4().hex[:12]

    results = [None] * len(rows)
    jobs = {}
    taken = {}
    for i, row in enumerate(rows):
        try:
            jobs[i] = dict(plan(row, table_dir, outdir, taken), tag=tag)
        except Refused as why:
            results[i] = failed(str(why))

    start = time.monotonic()
    with contextlib.ExitStack() as stack:
        from dask.distributed import progress

        if jobs:
            try:
                client = start_client(args, stack)
            except (OSError, TimeoutError) as error:
                raise SystemExit(f"cannot reach the cluster: {error}") from None
            start = time.monotonic()
        futures = {i: client.submit(convert, job, key=f"convert-{tag}-{i}")
                   for i, job in jobs.items()}
        if futures and sys.stdout.isatty():
            progress(list(futures.values()))
            print()
        for i, future in futures.items():
            try:
                results[i] = future.result()
            except Exception as error:  # the task itself failed, e.g. its worker died too often
                results[i] = failed(f"{type(error).__name__}: {error}")
    seconds = time.monotonic() - start
    remove_leftovers(outdir, tag)

    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(SUMMARY_HEADER)
    for row, result in zip(rows, results):
        writer.writerow([row["file"]] + [result[k] for k in SUMMARY_HEADER[1:]])
    write_atomically(outdir / SUMMARY, text.getvalue().encode(), tag)

    failures = sum(r["status"] != "ok" for r in results)
    records = sum(int(r["records"] or 0) for r in results)
    unfit = [r for r in results if int(r["did_not_fit"] or 0)]
    if unfit:
        print(f"convert_market.py: warning: {len(unfit)} instruments have prices that do "
              f"not fit 32-bit price units at their decimals "
              f"({sum(int(r['did_not_fit']) for r in unfit)} prices; see did_not_fit in "
              f"{SUMMARY})", file=sys.stderr)
    print(f"instruments: {len(rows)}  failed: {failures}  records: {records}  "
          f"seconds: {seconds:.2f}  instruments/s: {len(rows) / seconds:.1f}  "
          f"records/s: {records / seconds:.0f}", file=sys.stderr)
    return 1 if failures else 0


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Converts a market's K-line files into bars on a Dask cluster.")
    parser.add_argument("table", metavar="INSTRUMENTS.csv")
    parser.add_argument("outdir", metavar="OUTDIR")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="worker processes of the local cluster (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="an existing cluster's scheduler, e.g. tcp://host:8786")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers: at least 1")
    try:
        return run(args)
    except SystemExit as error:
        if isinstance(error.code, str):
            print(f"convert_market.py: {error.code}", file=sys.stderr)
            return 2
        raise


if __name__ == "__main__":
    sys.exit(main())
