"""The command: arguments, the run from table to summary, exit status."""
import argparse
import contextlib
import os
import re
import signal
import sys
import time
import uuid
from pathlib import Path

from .cluster import BATCHES_PER_THREAD, DEFAULT_TIMEOUT, Progress, convert_on_cluster, \
    start_client
from .signals import STOP_SIGNALS, Stopped, signals_stop
from .summary import SUMMARY, neutral, read_previous_summary, remove_old_summary, \
    still_current, summary_text, write_summary
from .table import Refused, check_inputs_kept, job_weight, plan, plan_batches, read_table, \
    source_path
from .worker import FORMATS, failed, remove_leftovers

def run(args):
    table = Path(args.table)
    rows = read_table(table)
    if not args.outdir:
        raise SystemExit("OUTDIR: an empty name")
    outdir = Path(args.outdir).absolute()
    table_dir = Path(os.path.realpath(table.parent.absolute()))
    tag = uuid.uuid4().hex[:12]
    previous = {} if args.force else read_previous_summary(outdir / SUMMARY)
    names = [neutral(row["file"]) for row in rows]
    listed = {name: names.count(name) for name in names}

    results = [None] * len(rows)
    jobs = []
    taken = {}
    sources = []
    outputs = [outdir / SUMMARY]
    for i, row in enumerate(rows):
        try:
            # The file is kept from the outputs even when its row is refused.
            source = source_path(row["file"], table_dir)
            sources.append((source, f"the input {row['file']}"))
            arguments, known = plan(row, source, outdir, taken, args.format, tag)
        except Refused as why:
            results[i] = failed(str(why))
            continue
        outputs.append(arguments["output"])
        old = previous.get(names[i]) if listed[names[i]] == 1 else None
        if still_current(old, known, arguments["output"]):
            results[i] = dict(old, **known, status="unchanged", error="")
        else:
            results[i] = dict(known, status="cancelled", error="")
            jobs.append((i, arguments,
                         job_weight(int(known["input_size"] or 0), arguments["raw"])))
    check_inputs_kept(table, sources, outputs)
    try:
        outdir.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise SystemExit(f"{outdir}: cannot create: {error.strerror}") from None

    stopped = None
    start = time.monotonic()
    with signals_stop():
        try:
            with contextlib.ExitStack() as stack:
                try:
                    if jobs:
                        client = start_client(args, stack)
                        start = time.monotonic()
                except Stopped as stop:
                    stop.before = True  # OUTDIR as it was
                    raise
                try:
                    remove_old_summary(outdir / SUMMARY)
                    done = {}
                    if jobs:
                        threads = sum(client.nthreads().values()) or 1
                        batches = plan_batches(jobs, BATCHES_PER_THREAD * threads)
                        shown = Progress(len(jobs), sys.stdout) if sys.stdout.isatty() else None
                        done = convert_on_cluster(client, batches, tag, shown)
                        if shown is not None:
                            shown.finish(done)
                except Stopped as stop:
                    stopped = stop
                    done = getattr(stop, "done", {})
                for i, result in done.items():
                    results[i].update(result)
        except Stopped as stop:  # while the cluster closed, or before the start
            if getattr(stop, "before", False):
                raise
            stopped = stopped or stop
        seconds = time.monotonic() - start
        # The summary is written whole: a signal meanwhile waits until it is.
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            remove_leftovers(outdir, tag)
            write_summary(outdir / SUMMARY, summary_text(rows, results), tag)
        finally:
            try:
                signal.pthread_sigmask(signal.SIG_SETMASK, mask)
            except Stopped as stop:
                stopped = stopped or stop

    counts = {status: sum(r["status"] == status for r in results)
              for status in ("failed", "unchanged", "cancelled")}
    records = sum(int(r["records"] or 0) for r in results if r["status"] == "ok")
    converted = len(jobs) - counts["cancelled"]
    unfit = [r for r in results if int(r.get("did_not_fit") or 0)]
    if unfit:
        print(f"{args.prog}: warning: {len(unfit)} instruments have prices that do "
              f"not fit 32-bit price units at their decimals "
              f"({sum(int(r['did_not_fit']) for r in unfit)} prices; see did_not_fit in "
              f"{SUMMARY})", file=sys.stderr)
    print(f"instruments: {len(rows)}  converted: {converted}  "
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
        prog=prog,
        description="Converts a market's K-line files into bars on a Dask cluster.")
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
                       help="worker processes of the local cluster (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="an existing cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--format", choices=FORMATS, default="csv",
                        help="tadata's CSV (default) or a numpy .npy of BAR_DTYPE")
    parser.add_argument("--force", action="store_true",
                        help="convert every instrument, also those unchanged since "
                             "the last run")
    parser.add_argument("--timeout", type=seconds_argument, default=DEFAULT_TIMEOUT,
                        metavar="SECONDS",
                        help="the longest wait for the local cluster's start, for the "
                             "scheduler and for its first worker "
                             f"(default {DEFAULT_TIMEOUT:g})")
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
            print(f"{prog}: {error.code}", file=sys.stderr)
            return 2
        raise
    except (KeyboardInterrupt, Stopped) as error:
        # Before the outputs were touched, or while the summary was written.
        signum = getattr(error, "signum", signal.SIGINT)
        what = ("OUTDIR is as it was" if getattr(error, "before", False)
                else "OUTDIR has no summary of this run")
        print(f"{prog}: interrupted; {what}", file=sys.stderr)
        return 128 + signum
