"""The Dask side: a client of an existing cluster or of a local one, the
batches run on it, and the progress shown meanwhile."""
import contextlib
import logging
import tempfile
import threading
import time

from .signals import Stopped, sigint_ignored
from .worker import convert_batch, failed

DEFAULT_TIMEOUT = 30.0
# Batches per worker thread: enough that one large instrument does not hold
# up the end of the run, few enough that the scheduler's round trips stay
# small beside the work.
BATCHES_PER_THREAD = 3
# The dask servers that a local cluster starts: every listener on this
# address, and the HTTP servers that dask always opens without routes (they
# would serve logs and live call stacks).
LOCAL_HOST = "127.0.0.1"
QUIET_HTTP = {"distributed.scheduler.http.routes": [],
              "distributed.worker.http.routes": []}
# Set by distributed's nanny in every worker unless told otherwise; see the
# module's help.
TRIM_VARIABLE = "MALLOC_TRIM_THRESHOLD_"

def local_worker_environment():
    """The nanny's environment for its workers, without its malloc trim
    threshold (see the module's help)."""
    import dask

    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.pop(TRIM_VARIABLE, None)
    return environ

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
        with dask.config.set({**QUIET_HTTP, "distributed.nanny.pre-spawn-environ":
                              local_worker_environment()}), sigint_ignored():
            # death_timeout bounds each worker's start: one that dies or
            # hangs while starting would otherwise be waited for forever.
            # The workers' own folder, removed with the cluster: a worker
            # killed in another run leaves no lock file that this one meets.
            space = stack.enter_context(
                tempfile.TemporaryDirectory(prefix="qoduvorizodo-dask-"))
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                local_directory=space,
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


class Progress:
    """The count of instruments done, as a bar on a terminal."""

    def __init__(self, total, stream):
        self.total, self.stream = total, stream
        self.seen = set()
        self.start = time.monotonic()
        self.lock = threading.Lock()

    def event(self, event):
        """A convert_batch event: (timestamp, [index, result])."""
        with self.lock:
            self.seen.add(event[1][0])
            self.show()

    def show(self, end=""):
        share = len(self.seen) / self.total if self.total else 1.0
        bar = "#" * int(40 * share)
        self.stream.write(f"\r[{bar:<40}] | {100 * share:3.0f}% Completed | "
                          f"{len(self.seen)} of {self.total} instruments | "
                          f"{time.monotonic() - self.start:.1f}s{end}")
        self.stream.flush()

    def finish(self, indices):
        with self.lock:
            self.seen.update(indices)
            self.show("\n")


def convert_on_cluster(client, batches, tag, progress=None):
    """Runs the batches (plan_batches) as one client.map and gathers them
    at once: {index: result}. Each instrument done is logged as an event,
    counted by `progress` (a Progress) when given. On Stopped the tasks not
    done are cancelled, and the exception carries in `done` the instruments
    whose events had arrived."""
    topic = f"qoduvorizodo-market-{tag}"
    results = {}
    if progress is not None:
        client.subscribe_topic(topic, progress.event)
    keys = [f"convert-{tag}-{n}" for n in range(len(batches))]
    futures = client.map(convert_batch, batches, topic=topic, key=keys, pure=False)
    try:
        for batch in client.gather(futures, errors="skip"):
            results.update(batch)
        for future in futures:
            if future.status == "error":  # e.g. its worker died too often
                error = future.exception()
                for index, _ in batches[keys.index(future.key)]:
                    results.setdefault(index, failed(f"{type(error).__name__}: {error}"))
    except Stopped as stop:
        client.cancel(futures)
        with contextlib.suppress(Exception):
            results.update(event[1] for event in client.get_events(topic))
        stop.done = results
        raise
    finally:
        if progress is not None:
            client.unsubscribe_topic(topic)
    return results
