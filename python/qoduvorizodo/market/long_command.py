"""The command's run for long inputs (--by): the cluster (an existing one,
or a local Dask cluster of --workers processes), the progress, the last
line and the exit status around convert_long."""
import contextlib
import logging
import signal
import sys
import tempfile
import time
import uuid

from .cluster import start_client
from .long import LongError, PhaseProgress, convert_long
from .signals import Stopped

LOCAL_HOST = "127.0.0.1"
# dask opens these HTTP servers whatever its options: no pages on them.
QUIET_HTTP = {"distributed.scheduler.http.routes": [],
              "distributed.worker.http.routes": []}


def local_client(args, stack):
    """A client of a local Dask cluster of args.workers processes (one thread
    each) that ends with `stack`, every server on 127.0.0.1; its start
    bounded by args.timeout (SystemExit)."""
    import dask
    from dask.distributed import Client, LocalCluster

    # A start that fails leaves dask's tasks unretrieved; asyncio would log
    # each with its traceback at exit, after the one line that says why.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)  # see the module's help
    space = stack.enter_context(tempfile.TemporaryDirectory(prefix="qoduvorizodo-dask-"))
    try:
        with dask.config.set({**QUIET_HTTP, "distributed.nanny.pre-spawn-environ": environ}):
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                local_directory=space, host=LOCAL_HOST, dashboard_address=None,
                worker_dashboard_address=f"{LOCAL_HOST}:0",
                scheduler_kwargs={"dashboard": False, "dashboard_address": f"{LOCAL_HOST}:0"},
                silence_logs=logging.ERROR, death_timeout=args.timeout))
    except TimeoutError:
        raise SystemExit(f"the local cluster did not start within {args.timeout:g} s "
                         "(--timeout)") from None
    except Exception as error:  # dask raises what its start-up met
        raise SystemExit("the local cluster could not start: "
                         f"{type(error).__name__}: {error}") from None
    return stack.enter_context(Client(cluster))


def run_long(args, inputs, outdir):
    """Converts `inputs` into `outdir` as the command's arguments say (called
    with the stop signals raising Stopped); the exit status."""
    if not outdir:
        raise SystemExit("OUTDIR: an empty name")
    state = {"tag": uuid.uuid4().hex[:12]}
    progress = PhaseProgress(sys.stderr) if sys.stderr.isatty() and not args.quiet \
        else None
    ended = None
    start = time.monotonic()
    try:
        with contextlib.ExitStack() as stack:
            client = start_client(args, stack) if args.scheduler else \
                local_client(args, stack)
            start = time.monotonic()
            try:
                rows = convert_long(inputs, outdir, by=args.by, client=client,
                                    table=args.long_table, decimals=args.decimals,
                                    format=args.format, force=args.force,
                                    block_size=args.block_size, progress=progress,
                                    timeout=args.timeout, state=state)
            except (LongError, Stopped) as error:
                if not state.get("started"):
                    raise
                ended, rows = error, state["rows"]
    except LongError as error:
        raise SystemExit(str(error)) from None
    except Stopped as stop:
        if not state.get("started"):
            stop.before = True  # OUTDIR as it was
            raise
        ended = ended or stop  # while the cluster closed
        rows = state["rows"]
    seconds = time.monotonic() - start
    rows = list(rows.values())
    counts = {status: sum(r["status"] == status for r in rows)
              for status in ("ok", "failed", "unchanged", "cancelled")}
    records = sum(int(r.get("records") or 0) for r in rows if r["status"] == "ok")
    print(f"instruments: {len(rows)}  converted: {counts['ok']}  "
          f"unchanged: {counts['unchanged']}  failed: {counts['failed']}  "
          f"cancelled: {counts['cancelled']}  records: {records}  "
          f"seconds: {seconds:.2f}", file=sys.stderr)
    if isinstance(ended, LongError):
        print(f"{args.prog}: {ended}; {counts['cancelled']} instruments not done, "
              "the summary lists them, a re-run converts them", file=sys.stderr)
        return 2
    if ended is not None:
        name = signal.Signals(ended.signum).name
        print(f"{args.prog}: {name}: {counts['cancelled']} instruments cancelled; "
              "the summary lists them, a re-run converts them", file=sys.stderr)
        return 128 + ended.signum
    return 1 if counts["failed"] else 0
