"""The command's run for long inputs (--by): the cluster, the signals, the
progress, the last line and the exit status around convert_long."""
import contextlib
import os
import signal
import sys
import time
import uuid

from .cluster import start_client
from .long import LongError, PhaseProgress, convert_long, finish
from .signals import STOP_SIGNALS, Stopped, signals_stop


def run_long(args, inputs, outdir):
    """Converts `inputs` into `outdir` as the command's arguments say; the
    exit status."""
    tag = uuid.uuid4().hex[:12]
    state = {"tag": tag}
    progress = PhaseProgress(sys.stderr) if sys.stderr.isatty() and not args.quiet \
        else None
    stopped = None
    lost = None
    start = time.monotonic()
    if not outdir:
        raise SystemExit("OUTDIR: an empty name")
    with signals_stop():
        try:
            with contextlib.ExitStack() as stack:
                try:
                    client = start_client(args, stack)
                except Stopped as stop:
                    stop.before = True
                    raise
                start = time.monotonic()
                try:
                    rows = convert_long(inputs, outdir, by=args.by, client=client,
                                        table=args.long_table, decimals=args.decimals,
                                        format=args.format, force=args.force,
                                        block_size=args.block_size, progress=progress,
                                        timeout=args.timeout, state=state)
                except LongError as error:
                    if not state.get("started"):
                        raise SystemExit(str(error)) from None
                    lost = error
                except Stopped as stop:
                    if not state.get("started"):
                        stop.before = True
                        raise
                    stopped = stop
                if lost is not None or stopped is not None:
                    with contextlib.suppress(Exception):
                        client.cancel(state.get("futures", []))
        except Stopped as stop:
            if getattr(stop, "before", False) or not state.get("started"):
                stop.before = True
                raise
            stopped = stopped or stop
        if lost is not None or stopped is not None:
            mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
            try:
                rows = finish(os.path.abspath(outdir), state, tag)
            finally:
                try:
                    signal.pthread_sigmask(signal.SIG_SETMASK, mask)
                except Stopped as stop:
                    stopped = stopped or stop
    seconds = time.monotonic() - start
    counts = {status: sum(r["status"] == status for r in rows)
              for status in ("ok", "failed", "unchanged", "cancelled")}
    records = sum(int(r.get("records") or 0) for r in rows if r["status"] == "ok")
    print(f"instruments: {len(rows)}  converted: {counts['ok']}  "
          f"unchanged: {counts['unchanged']}  failed: {counts['failed']}  "
          f"cancelled: {counts['cancelled']}  records: {records}  "
          f"seconds: {seconds:.2f}", file=sys.stderr)
    if lost is not None:
        print(f"{args.prog}: {lost}; {counts['cancelled']} instruments not done, "
              "the summary lists them, a re-run converts them", file=sys.stderr)
        return 2
    if stopped is not None:
        name = signal.Signals(stopped.signum).name
        print(f"{args.prog}: {name}: {counts['cancelled']} instruments cancelled; "
              "the summary lists them, a re-run converts them", file=sys.stderr)
        return 128 + stopped.signum
    return 1 if counts["failed"] else 0
