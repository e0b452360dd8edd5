"""The command: arguments, the run from table to summary, exit status."""
import argparse
import collections
import concurrent.futures
import contextlib
import os
import re
import signal
import sys
import time
import uuid
from pathlib import Path

from .cluster import BATCHES_PER_THREAD, DEFAULT_TIMEOUT, Abandoned, convert_on_cluster, \
    start_client
from .local import Workers, convert_locally
from .outdir import TAG, held, place, remove_leftovers, remove_stale
from .progress import Progress
from .signals import Stopped, signals_held, signals_stop
from .summary import SUMMARY, bounded, file_sha256, neutral, read_previous_summary, \
    remove_old_summary, still_current, summary_text, write_summary
from .table import TABLE_HEADER, Refused, check_inputs_kept, job_weight, plan, plan_batches, \
    read_table, source_path
from .worker import FORMATS, failed

EPILOG = f"""\
INSTRUMENTS.csv has the header {','.join(TABLE_HEADER)} and a row per
instrument: its file relative to the table's folder (raw 64-byte records
when the name ends in .bin, CSV otherwise), the decimals (0 to 9, or auto),
the class codes and close_only (0 or 1), as tadata takes them. For example:

  {','.join(TABLE_HEADER)}
  data/ES.csv,2,0,0,0
  data/CL.bin,auto,6,1,0
  data/VIX.csv,2,0,0,1

The bars of data/ES.csv go to OUTDIR/ES.csv, and OUTDIR/summary.csv lists
every instrument. The manual: python3 -m pydoc qoduvorizodo.market"""


def plan_rows(rows, table, outdir, format, tag):
    """The failed result of each refused row and the jobs of the others,
    ``(index, arguments, known)`` (see table.plan); SystemExit when an
    output would replace an input."""
    table_dir = Path(os.path.realpath(table.parent.absolute()))
    results = [None] * len(rows)
    jobs, taken, sources, outputs, folders = [], {}, [], [outdir / SUMMARY], {}
    for i, row in enumerate(rows):
        try:
            # The file is kept from the outputs even when its row is refused.
            source = source_path(row["file"], table_dir, folders)
            sources.append((source, f"the input {row['file']}"))
            arguments, known = plan(row, source, outdir, taken, format, tag)
        except Refused as why:
            results[i] = failed(str(why))
            continue
        outputs.append(arguments["output"])
        jobs.append((i, arguments, known))
    check_inputs_kept(table, sources, outputs)
    return results, jobs


def input_hashes(planned):
    """{index: SHA-256 of the input, "" when unreadable} for --checksum."""
    with concurrent.futures.ThreadPoolExecutor(min(8, os.cpu_count() or 1)) as pool:
        found = pool.map(lambda job: file_sha256(job[1]["source"]) or "", planned)
        return {job[0]: digest for job, digest in zip(planned, found)}


def choose(rows, planned, results, previous, args):
    """Marks the rows still current `unchanged` in `results` and the others
    `cancelled` (until done); returns the jobs to convert,
    ``(index, arguments, weight)``."""
    names = [neutral(row["file"]) for row in rows]
    listed = collections.Counter(names)
    hashes = input_hashes(planned) if args.checksum else {}
    jobs = []
    for i, arguments, known in planned:
        old = previous.get(names[i]) if listed[names[i]] == 1 else None
        if args.checksum:
            known["input_sha256"] = hashes[i]
        now = None if args.force else \
            still_current(old, known, arguments["output"], args.checksum)
        if now is not None:
            results[i] = dict(old, **known, **now, status="unchanged", error="")
        else:
            results[i] = dict(known, status="cancelled", error="")
            arguments = dict(arguments, place=False, checksum=args.checksum)
            jobs.append((i, arguments,
                         job_weight(int(known["input_size"] or 0), arguments["raw"])))
    return jobs


def run(args):
    table = Path(args.table)
    rows = read_table(table)
    if not args.outdir:
        raise SystemExit("OUTDIR: an empty name")
    outdir = Path(args.outdir).absolute()
    tag = f"{TAG}-{uuid.uuid4().hex[:12]}"
    results, planned = plan_rows(rows, table, outdir, args.format, tag)
    try:
        outdir.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise SystemExit(f"{outdir}: cannot create: {error.strerror}") from None

    stopped = abandoned = None
    touched = False
    start = time.monotonic()
    jobs = []
    try:
        with held(outdir, args.timeout):
            remove_leftovers(outdir)
            previous = read_previous_summary(outdir / SUMMARY)
            jobs = choose(rows, planned, results, previous, args)
            outputs = {i: arguments["output"] for i, arguments, _ in jobs}
            try:
                with contextlib.ExitStack() as stack:
                    client = workers = None
                    if jobs and args.scheduler:
                        client = start_client(args, stack)
                    elif len(jobs) > 1 and args.workers > 1:
                        workers = stack.enter_context(Workers(min(args.workers, len(jobs))))
                    start = time.monotonic()
                    touched = True
                    remove_old_summary(outdir / SUMMARY)
                    for i, arguments, _ in planned:
                        remove_stale(previous.get(neutral(rows[i]["file"])),
                                     arguments["output"])
                    shown = Progress(len(jobs), sys.stdout) \
                        if jobs and sys.stdout.isatty() else None

                    def on_result(i, result):
                        with signals_held():  # the summary says what is in place
                            results[i].update(place(result, outputs[i]))
                        if shown is not None:
                            shown.done(i)

                    try:
                        if client is not None:
                            threads = sum(client.nthreads().values()) or 1
                            batches = plan_batches(jobs, BATCHES_PER_THREAD * threads)
                            convert_on_cluster(client, batches, tag, on_result,
                                               args.timeout, args.scheduler)
                        elif jobs:
                            convert_locally(jobs, workers, on_result)
                        if shown is not None:
                            shown.finish()
                    except Stopped as stop:
                        stopped = stop
                    except Abandoned as why:
                        abandoned = str(why)
            except Stopped as stop:  # while the cluster closed, or before the start
                if not touched:
                    raise
                stopped = stopped or stop
            seconds = time.monotonic() - start
            # The summary is written whole: a signal meanwhile waits until it is.
            try:
                with signals_held():
                    remove_leftovers(outdir)
                    write_summary(outdir / SUMMARY, summary_text(rows, results), tag)
            except Stopped as stop:
                stopped = stopped or stop
    except Stopped as stop:
        stop.before = not touched  # OUTDIR as it was
        raise

    if abandoned is not None:
        raise SystemExit(f"{abandoned}; {SUMMARY} lists what was done")
    counts = {status: sum(r["status"] == status for r in results)
              for status in ("ok", "failed", "unchanged", "cancelled")}
    records = sum(int(r["records"] or 0) for r in results if r["status"] == "ok")
    unfit = [r for r in results if int(r.get("did_not_fit") or 0)]
    if unfit:
        print(f"{args.prog}: warning: {len(unfit)} instruments have prices that do "
              f"not fit 32-bit price units at their decimals "
              f"({sum(int(r['did_not_fit']) for r in unfit)} prices; see did_not_fit in "
              f"{SUMMARY})", file=sys.stderr)
    print(f"instruments: {len(rows)}  converted: {counts['ok']}  "
          f"unchanged: {counts['unchanged']}  failed: {counts['failed']}  "
          f"records: {records}  seconds: {seconds:.2f}  "
          f"records/s: {records / seconds if seconds else 0:.0f}", file=sys.stderr)
    if stopped is not None:
        name = signal.Signals(stopped.signum).name
        print(f"{args.prog}: {name}: {counts['cancelled']} instruments cancelled; "
              "the summary lists them, a re-run converts them", file=sys.stderr)
        return 128 + stopped.signum
    return 1 if counts["failed"] else 0


def seconds_argument(text):
    value = float(text) if re.fullmatch(r"[0-9]+(\.[0-9]*)?", text) else 0.0
    if value <= 0.0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number of seconds")
    return value


def main(argv=None, prog="qoduvorizodo-market"):
    """The command: parses `argv` (default sys.argv[1:]), converts, and
    returns the exit status (see the module's help)."""
    parser = argparse.ArgumentParser(
        prog=prog, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Converts a market's K-line files into bars, in worker processes "
                    "of its own or on a Dask cluster.")
    parser.add_argument("table", metavar="INSTRUMENTS.csv")
    parser.add_argument("outdir", metavar="OUTDIR")
    # With --by: INPUT... OUTDIR, the last one OUTDIR.
    parser.add_argument("more", nargs="*", help=argparse.SUPPRESS)
    long = parser.add_argument_group("long inputs (one CSV, several, or a folder of them, "
                                     "a column naming each line's instrument)")
    long.add_argument("--by", metavar="COLUMN",
                      help="read INPUT... OUTDIR: the column that names the instrument")
    long.add_argument("--table", dest="long_table", metavar="FILE",
                      help="instrument,decimals,class,subclass,close_only for some")
    long.add_argument("--decimals", default="2", metavar="N|auto",
                      help="the decimals of instruments not in --table (default 2)")
    long.add_argument("--block-size", type=int, default=32 << 20, metavar="BYTES",
                      help="the bytes of each block read (default 32 MiB)")
    parser.add_argument("--quiet", action="store_true", help="no progress")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="worker processes (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="an existing Dask cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--format", choices=FORMATS, default="csv",
                        help="tadata's CSV (default) or a numpy .npy of BAR_DTYPE")
    parser.add_argument("--force", action="store_true",
                        help="convert every instrument, also those unchanged since "
                             "the last run")
    parser.add_argument("--checksum", action="store_true",
                        help="tell unchanged instruments by the contents of their input "
                             "and output (SHA-256), not by their file status")
    parser.add_argument("--timeout", type=seconds_argument, default=DEFAULT_TIMEOUT,
                        metavar="SECONDS",
                        help="the longest wait for another run on OUTDIR to end, for "
                             "the scheduler, for its first worker and for a cluster "
                             f"without workers (default {DEFAULT_TIMEOUT:g})")
    args = parser.parse_args(argv)
    args.prog = prog
    if args.workers < 1:
        parser.error("--workers: at least 1")
    if args.by is not None:
        if args.decimals != "auto":
            args.decimals = int(args.decimals) if re.fullmatch(r"[0-9]+", args.decimals) \
                else parser.error("--decimals: a number or auto")
        if args.block_size < 1:
            parser.error("--block-size: at least 1")
    try:
        with signals_stop():
            if args.scheduler == "":
                raise SystemExit("--scheduler: an empty address")
            if args.by is not None:
                from .long_command import run_long

                paths = [args.table, args.outdir, *args.more]
                return run_long(args, paths[:-1], paths[-1])
            if args.more:
                parser.error("one INSTRUMENTS.csv and OUTDIR (INPUT... OUTDIR needs --by)")
            return run(args)
    except SystemExit as error:
        if isinstance(error.code, str):
            print(f"{prog}: {bounded(error.code)}", file=sys.stderr)
            return 2
        raise
    except (KeyboardInterrupt, Stopped) as error:
        # Before the outputs were touched, or while the summary was written.
        signum = getattr(error, "signum", signal.SIGINT)
        what = ("OUTDIR is as it was" if getattr(error, "before", True)
                else "OUTDIR has no summary of this run")
        print(f"{prog}: interrupted; {what}", file=sys.stderr)
        return 128 + signum
