"""An existing Dask cluster: its client, and the batches run on it with
every wait bounded."""
import contextlib
import logging
import queue
import time

from .worker import failed

DEFAULT_TIMEOUT = 30.0
# Batches per worker thread: enough that one large instrument does not hold
# up the end of the run, few enough that the scheduler's round trips stay
# small beside the work.
BATCHES_PER_THREAD = 3
# How often the run looks at the cluster while it waits, in seconds.
POLL = 0.2


class Abandoned(Exception):
    """The cluster cannot finish the run; the message says why."""


def start_client(args, stack):
    """A client of the cluster at args.scheduler with at least one worker,
    closed when `stack` is. Each step waits at most args.timeout seconds;
    failing, SystemExit."""
    from dask.distributed import Client

    # The run says in one line why it ends; distributed's own log would add
    # a traceback of every connection lost, and asyncio's one of each of
    # its futures whose error no one took (a loaded machine's timeouts).
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    for name in ["distributed", *logging.root.manager.loggerDict]:
        if name.split(".")[0] == "distributed":
            logging.getLogger(name).setLevel(logging.CRITICAL)
    try:
        client = stack.enter_context(Client(args.scheduler, timeout=args.timeout))
    except ValueError as error:  # not an address
        raise SystemExit(f"--scheduler {args.scheduler!r}: {error}") from None
    except (OSError, TimeoutError) as error:
        raise SystemExit(f"cannot reach the cluster: {error}") from None
    except Exception as error:  # a scheme without its setup (tls://, ucx://)
        raise SystemExit(f"--scheduler {args.scheduler!r}: cannot connect: "
                         f"{type(error).__name__}: {error}") from None
    try:
        client.wait_for_workers(1, timeout=args.timeout)
    except (OSError, TimeoutError):
        raise SystemExit(f"the cluster at {args.scheduler} has no workers "
                         f"after {args.timeout:g} s (--timeout)") from None
    return client


def worker_count(client):
    try:
        return len(client.scheduler_info().get("workers", {}))
    except Exception:  # the scheduler went away: as good as no worker
        return 0


def convert_on_cluster(client, batches, tag, on_result, timeout, address):
    """Runs the batches (plan_batches) as one client.map, calling
    ``on_result(index, result)`` in this thread for each instrument as its
    event arrives (once per instrument). A batch that fails gives its
    instruments not done the error; one that cannot import the package,
    or a cluster without a worker for `timeout` seconds, is Abandoned. On
    any exception the tasks are cancelled, and the batches that started
    are waited for (at most `timeout` seconds) before it goes on."""
    import cloudpickle

    from . import remote

    cloudpickle.register_pickle_by_value(remote)
    topic = f"qoduvorizodo-market-{tag}"
    events = queue.SimpleQueue()
    client.subscribe_topic(topic, lambda event: events.put(event[1]))
    keys = [f"convert-{tag}-{n}" for n in range(len(batches))]
    futures = client.map(remote.run_batch, batches, topic=topic, key=keys, pure=False)
    seen = set()
    running = [0]  # batches started and not ended, by their events
    stopping = []

    def take(wait):
        try:
            index, result = events.get(timeout=wait)
        except queue.Empty:
            return False
        if index in ("start", "end"):
            running[0] += 1 if index == "start" else -1
        elif index not in seen and not stopping:
            seen.add(index)
            on_result(index, result)
        return True

    try:
        pending = dict(zip(futures, batches))
        alone_since = None
        while pending:
            while take(POLL):
                pass
            for future in [f for f in pending if f.done()]:
                batch = pending.pop(future)
                if future.status == "error":
                    error = future.exception()
                    if isinstance(error, ImportError):
                        raise Abandoned(f"the cluster's workers cannot import the "
                                        f"converter: {type(error).__name__}: {error}")
                    why = f"{type(error).__name__}: {error}"  # e.g. a worker died too often
                    for index, _ in batch:
                        if index not in seen:
                            seen.add(index)
                            on_result(index, failed(why))
                elif future.status == "cancelled":  # not by this run
                    raise Abandoned(f"the cluster at {address} dropped the run's tasks "
                                    "(its scheduler went away or restarted)")
                elif future.status == "finished":
                    for index, result in future.result():
                        if index not in seen:
                            seen.add(index)
                            on_result(index, result)
            if not pending:
                break
            if worker_count(client):
                alone_since = None
            elif alone_since is None:
                alone_since = time.monotonic()
            elif time.monotonic() - alone_since > timeout:
                raise Abandoned(f"the cluster at {address} has had no workers for "
                                f"{timeout:g} s (--timeout)")
    except BaseException:
        stopping.append(True)
        with contextlib.suppress(Exception):  # a scheduler gone cancels nothing
            client.cancel(futures)
        end = time.monotonic() + timeout
        # A worker finishes the instrument that it is on; what it writes
        # then is not placed, and goes with the leftovers.
        while running[0] > 0 and time.monotonic() < end and worker_count(client):
            take(POLL)
        raise
    finally:
        with contextlib.suppress(Exception):
            client.unsubscribe_topic(topic)
