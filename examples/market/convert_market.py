#!/usr/bin/env python3
"""Converts a whole market's K-lines into bars, one task per instrument on a
dask.distributed cluster.

    convert_market.py INSTRUMENTS.csv OUTDIR [--workers N] [--scheduler ADDRESS]
                      [--timeout SECONDS]

INSTRUMENTS.csv (UTF-8, a byte order mark ignored) has the header
``file,decimals,class,subclass,close_only`` (decimals a number or ``auto``,
as tadata's ``--decimals``); each file is relative to the table's folder and
must lie inside it once its links are followed. It is read as raw 64-byte
records when its name ends in ``.bin`` and as CSV otherwise, as tadata reads
it; only regular files are read. Each instrument's bars go to
``OUTDIR/<file's name without extension>.csv`` in tadata's CSV form (the
same bytes), each file written beside its final name and renamed into place,
so that a reader sees the old file or the new one, never a part. A run whose
output would replace one of its inputs or the table is refused before
anything is written. ``OUTDIR/summary.csv`` lists every instrument with its
records, bars, max volume, the decimals used, the records dropped and
repaired, the prices that did not fit the price units, and status, and the
error's line when it failed; a warning on standard error counts the
instruments with prices that did not fit. The previous run's summary is
removed before the first output is replaced.

The cluster is a local one of N worker processes (default: one per core),
all of its servers on 127.0.0.1, or the existing cluster whose scheduler is
at ADDRESS; its workers must import qoduvorizodo and see the instrument
files and OUTDIR at the same paths. Starting the local cluster, reaching the
scheduler and waiting for a first worker each take at most SECONDS
(default 30).

Exit status: 0 all instruments converted, 1 some failed (see the summary),
2 bad arguments, an unusable table, an output that would replace an input,
no cluster, or a summary that cannot be written.
"""
import argparse
import contextlib
import csv
import io
import logging
import os
import re
import stat
import sys
import time
import uuid
import warnings
from pathlib import Path, PurePosixPath

SUMMARY = "summary.csv"
TABLE_HEADER = ["file", "decimals", "class", "subclass", "close_only"]
SUMMARY_HEADER = ["instrument", "records", "bars", "max_volume", "decimals", "dropped",
                  "repaired", "did_not_fit", "status", "error"]
DEFAULT_TIMEOUT = 30.0
# The dask servers that a local cluster starts: every listener on this
# address, and the HTTP servers that dask always opens without routes (they
# would serve logs and live call stacks).
LOCAL_HOST = "127.0.0.1"
QUIET_HTTP = {"distributed.scheduler.http.routes": [],
              "distributed.worker.http.routes": []}


class Refused(Exception):
    """A row of the table that cannot be converted, with why."""


def write_atomically(path, data, tag):
    """Writes `data` to `path` through a new file beside it, renamed over
    `path` when complete. `tag` is in the temporary file's name, so that what
    a killed writer leaves can be found and removed."""
    path = Path(path)
    # Short, whatever the final name's length: a name near the limit must
    # not make its temporary one too long.
    temp = path.with_name(f".{tag}-{uuid.uuid4().hex[:16]}.tmp")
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
        if name.startswith(f".{tag}-") and name.endswith(".tmp"):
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
    try:
        if job["raw"]:
            records = qoduvorizodo.read_raw(source)
        else:  # a close series needs no open, high or low column
            records = qoduvorizodo.read_csv(source,
                                            close_only=job["close_only"])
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
    """The tool's integers: an optional '-' and ASCII decimal digits, nothing
    else (no sign '+', spaces, '_', other digits or base prefixes)."""
    if not re.fullmatch(r"-?[0-9]+", text):
        raise Refused(f"{what} {text!r} is not an integer")
    value = int(text, 10)
    if not low <= value <= high:
        raise Refused(f"{what} {text} is outside {low} to {high}")
    return value


def source_path(name, table_dir):
    """Where the row's file is, its links followed. The name comes from
    outside, so it and what it leads to must stay inside the table's folder
    (`table_dir`, itself resolved)."""
    posix = PurePosixPath(name)
    if not name or name.startswith(("/", "\\")) or Path(name).is_absolute() or \
            posix.is_absolute():
        raise Refused("file: an absolute name; names are relative to the table's folder")
    if ".." in posix.parts or "\\" in name or "\0" in name:
        raise Refused("file: must stay inside the table's folder (no '..' or '\\')")
    real = Path(os.path.realpath(table_dir / posix))
    if not real.is_relative_to(table_dir):
        raise Refused("file: a link that leads outside the table's folder")
    return real


def plan(row, source, outdir, taken):
    """The job of one table row: read `source` (see source_path), write
    inside OUTDIR."""
    name = row["file"]
    posix = PurePosixPath(name)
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
        # The loaders read by the name ending in .bin, not by what it leads to.
        "raw": name.endswith(".bin"),
        "source": str(source),
        "output": str(outdir / output_name),
        "output_name": output_name,
    }
    taken[output_name] = name
    return job


def identity(path):
    """(device, inode) of what `path` leads to, or None when nothing."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_dev, info.st_ino


def check_inputs_kept(table, sources, outputs):
    """Refuses (SystemExit) a run in which an output, when renamed into place,
    would replace the table or an instrument's file: the same file by device
    and inode, under its own name, a hard link or a symbolic one."""
    inputs = {}
    for path, what in [(table, "the table")] + sources:
        key = identity(path)
        if key is not None:
            inputs.setdefault(key, what)
    for output in outputs:
        what = inputs.get(identity(output))
        if what is not None:
            raise SystemExit(f"{output}: would replace {what}; choose another OUTDIR")


def read_table(path):
    """The rows of the instrument table; a bad table is a bad argument."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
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
    """A client of the given cluster with at least one worker, or of a local
    one that ends with the run; both close when `stack` does. Each step
    waits at most args.timeout seconds; failing, SystemExit."""
    import dask
    from dask.distributed import Client, LocalCluster

    if args.scheduler is not None:
        try:
            client = stack.enter_context(Client(args.scheduler, timeout=args.timeout))
        except ValueError as error:  # not an address
            raise SystemExit(f"--scheduler {args.scheduler!r}: {error}") from None
        except (OSError, TimeoutError) as error:
            raise SystemExit(f"cannot reach the cluster: {error}") from None
        try:
            client.wait_for_workers(1, timeout=args.timeout)
        except (OSError, TimeoutError):
            raise SystemExit(f"the cluster at {args.scheduler} has no workers "
                             f"after {args.timeout:g} s (--timeout)") from None
        return client
    # A start that fails leaves dask's tasks unretrieved; asyncio would log
    # each with its traceback at exit, after the one line that says why.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    try:
        with dask.config.set(QUIET_HTTP):
            # death_timeout bounds each worker's start: one that dies or
            # hangs while starting would otherwise be waited for forever.
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                host=LOCAL_HOST, dashboard_address=None,
                worker_dashboard_address=f"{LOCAL_HOST}:0",
                scheduler_kwargs={"dashboard": False,
                                  "dashboard_address": f"{LOCAL_HOST}:0"},
                silence_logs=logging.ERROR, death_timeout=args.timeout))
    except TimeoutError:
        raise SystemExit(f"the local cluster did not start within {args.timeout:g} s "
                         "(--timeout)") from None
    except Exception as error:  # dask raises what its start-up met
        raise SystemExit("the local cluster could not start: "
                         f"{type(error).__name__}: {error}") from None
    return stack.enter_context(Client(cluster))


# What a spreadsheet reads as the start of a formula.
FORMULA_START = ("=", "+", "-", "@", "\t", "\r")


def csv_field(text, neutralise=False):
    """One field of the summary: quoted when it holds a comma, a quote, CR or
    LF; with `neutralise`, a leading ' when it starts as a formula does, as
    spreadsheet-safe CSV writers do (the field is text from outside)."""
    if neutralise and text.startswith(FORMULA_START):
        text = "'" + text
    if any(c in text for c in ',"\r\n'):
        text = '"' + text.replace('"', '""') + '"'
    return text


def summary_text(rows, results):
    lines = [",".join(SUMMARY_HEADER)]
    for row, result in zip(rows, results):
        fields = [csv_field(row["file"], True)]
        fields += [csv_field(result[k]) for k in SUMMARY_HEADER[1:-1]]
        fields.append(csv_field(result["error"], True))
        lines.append(",".join(fields))
    return "\n".join(lines) + "\n"


def remove_old_summary(path):
    """Before the first output is replaced: an old summary would describe
    outputs that are no longer there if the run stops part-way."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as error:
        raise SystemExit(f"{path}: cannot remove the old summary: "
                         f"{error.strerror}") from None


def run(args):
    table = Path(args.table)
    rows = read_table(table)
    if not args.outdir:
        raise SystemExit("OUTDIR: an empty name")
    outdir = Path(args.outdir).absolute()
    table_dir = Path(os.path.realpath(table.parent.absolute()))
    tag = uuid.uuid4().hex[:12]

    results = [None] * len(rows)
    jobs = {}
    taken = {}
    sources = []
    for i, row in enumerate(rows):
        try:
            # The file is kept from the outputs even when its row is refused.
            source = source_path(row["file"], table_dir)
            sources.append((source, f"the input {row['file']}"))
            jobs[i] = dict(plan(row, source, outdir, taken), tag=tag)
        except Refused as why:
            results[i] = failed(str(why))
    check_inputs_kept(table, sources,
                      [job["output"] for job in jobs.values()] + [outdir / SUMMARY])
    try:
        outdir.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise SystemExit(f"{outdir}: cannot create: {error.strerror}") from None

    start = time.monotonic()
    with contextlib.ExitStack() as stack:
        from dask.distributed import progress

        if jobs:
            client = start_client(args, stack)
            start = time.monotonic()
        remove_old_summary(outdir / SUMMARY)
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

    try:
        write_atomically(outdir / SUMMARY, summary_text(rows, results).encode(), tag)
    except OSError as error:
        raise SystemExit(f"{outdir / SUMMARY}: cannot write: "
                         f"{error.strerror or error}") from None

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


def seconds_argument(text):
    value = float(text) if re.fullmatch(r"[0-9]+(\.[0-9]*)?", text) else 0.0
    if value <= 0.0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number of seconds")
    return value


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
    parser.add_argument("--timeout", type=seconds_argument, default=DEFAULT_TIMEOUT,
                        metavar="SECONDS",
                        help="the longest wait for the local cluster's start, for the "
                             "scheduler and for its first worker "
                             f"(default {DEFAULT_TIMEOUT:g})")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers: at least 1")
    try:
        if args.scheduler == "":
            raise SystemExit("--scheduler: an empty address")
        return run(args)
    except SystemExit as error:
        if isinstance(error.code, str):
            print(f"convert_market.py: {error.code}", file=sys.stderr)
            return 2
        raise
    except KeyboardInterrupt:
        print("convert_market.py: interrupted; OUTDIR has no summary of this run",
              file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main())
