"""A local run: the instruments converted by worker processes that the run
forks and ends, each in a session of its own, so that a terminal's Ctrl+C
reaches the run alone and the run decides what stops."""
import collections
import contextlib
import ctypes
import multiprocessing
import os
import selectors
import signal

from .signals import STOP_SIGNALS, signals_held
from .worker import convert_instrument, failed

# The workers are started again for the instruments of one that died (killed,
# out of memory), this many times in all.
POOL_STARTS = 2
# The jobs that each worker holds at least: the one it converts and the next,
# sent while it works; small ones up to 1/HELD_SHARE of its share of the
# work, so that it does not wait for the run between them. A job's work is
# its weight and JOB_COST, what the smallest take (about 0.2 ms, as long as
# 20 kB of CSV).
AHEAD, HELD_SHARE, JOB_COST = 2, 64, 40_000
PR_SET_PDEATHSIG = 1  # linux/prctl.h
# glibc's mallopt: a worker keeps the memory that an instrument freed for
# the next one (bench/README.md: fresh pages faulted in by 8 workers at once
# were a quarter of their time). Blocks up to the largest mmap threshold
# that glibc takes come from the heap, which keeps up to KEPT_HEAP free.
M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
KEPT_HEAP, HEAP_BLOCKS = 1 << 30, 4 * 1024 * 1024 * ctypes.sizeof(ctypes.c_long)


def worker_start(parent):
    """In each worker, forked with the stop signals held (see signals_held):
    its own session before they can arrive, SIGINT and SIGHUP ignored,
    SIGTERM ending it, and on Linux SIGKILL when the run (`parent`, its
    process id) ends, however it ends; with glibc, freed memory kept."""
    os.setsid()
    with contextlib.suppress(OSError, AttributeError):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    with contextlib.suppress(OSError, AttributeError):  # glibc's alone
        libc = ctypes.CDLL(None)
        libc.mallopt(M_TRIM_THRESHOLD, KEPT_HEAP)
        libc.mallopt(M_MMAP_THRESHOLD, HEAP_BLOCKS)
    if os.getppid() != parent:  # the run ended before prctl
        os._exit(1)
    for signum in STOP_SIGNALS:
        signal.signal(signum, signal.SIG_DFL if signum == signal.SIGTERM else signal.SIG_IGN)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def serve(parent, connection, others):
    """A worker's life: the jobs received on `connection`, lists of
    ``(index, arguments)``, converted in turn and each ``(index, result)``
    sent back (an exception raised instead of a result), until the run
    closes it. `others`, the run's ends of its connection and of those of
    the workers forked before, are closed here: a worker that held them
    would not see the run close them."""
    worker_start(parent)
    for other in others:
        other.close()
    while True:
        try:
            jobs = connection.recv()
        except EOFError:
            return
        for index, arguments in jobs:
            try:
                result = convert_instrument(**arguments)
            except Exception as error:  # the run raises it, as a pool's result
                result = error
            connection.send((index, result))


class Workers:
    """Worker processes of a local run, forked on entering (see worker_start)
    and killed on leaving, each with a connection of its own to the run: no
    thread in the run, which alone hands out the jobs and takes their
    results."""

    def __init__(self, count):
        self.count, self.processes, self.connections = count, [], []

    def __enter__(self):
        context = multiprocessing.get_context("fork")
        try:
            with signals_held():  # what arrives meanwhile is raised on leaving
                for _ in range(self.count):
                    mine, theirs = context.Pipe()
                    self.connections.append(mine)
                    process = context.Process(
                        target=serve, args=(os.getpid(), theirs, list(self.connections)),
                        daemon=True)
                    self.processes.append(process)
                    process.start()
                    theirs.close()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exception):
        for process in self.processes:
            if process.pid is not None:
                process.kill()
        for process in self.processes:
            if process.pid is not None:
                process.join()
        for connection in self.connections:
            connection.close()
        self.processes, self.connections = [], []

    def convert(self, jobs, on_result, ahead=AHEAD):
        """Runs `jobs` (``(index, arguments, weight)``) in the workers, in
        their order; returns those not done because their worker died.
        Each worker holds at least `ahead` jobs, and more small ones up to a
        share of the whole work when `ahead` is more than 1, so that it does
        not wait for the run between them, and few are left in one worker at
        the end; with 1, a worker that dies takes no other job with it."""
        pending = collections.deque(jobs)
        enough = 0 if ahead == 1 else \
            sum(job[2] + JOB_COST for job in jobs) // (HELD_SHARE * len(self.connections))
        held = {connection: collections.deque() for connection in self.connections}
        weights = dict.fromkeys(self.connections, 0)

        def hand_out(connection, count=None):
            sent = []
            while pending and (len(held[connection]) < (count or ahead) or count is None
                               and weights[connection] < enough):
                job = pending.popleft()
                held[connection].append(job)
                weights[connection] += job[2] + JOB_COST
                sent.append((job[0], job[1]))
            if sent:
                with contextlib.suppress(OSError):  # a worker gone: its end shows it
                    connection.send(sent)

        for count in [*range(1, ahead), None]:  # the heaviest first, one to each
            for connection in self.connections:
                hand_out(connection, count)
        selector = selectors.DefaultSelector()
        for connection in self.connections:
            selector.register(connection, selectors.EVENT_READ)
        left = []
        with selector:
            while any(held.values()):
                for key, _ in selector.select():
                    connection = key.fileobj
                    try:
                        index, result = connection.recv()
                    except (EOFError, OSError):  # the worker died
                        selector.unregister(connection)
                        left += held.pop(connection)
                        continue
                    weights[connection] -= held[connection].popleft()[2] + JOB_COST
                    hand_out(connection)
                    if not held[connection]:
                        # Nothing left for it: it ends (its memory given back)
                        # while the others work.
                        selector.unregister(connection)
                        connection.close()
                    if isinstance(result, Exception):
                        raise result
                    on_result(index, result)
        return left + list(pending)


def convert_locally(jobs, workers, on_result):
    """Converts `jobs` (``(index, arguments, weight)``), the heaviest first,
    in `workers` (Workers) or in this process when None, calling
    ``on_result(index, result)`` in this thread as each is done."""
    jobs = sorted(jobs, key=lambda job: -job[2])
    if workers is None:
        for index, arguments, _ in jobs:
            on_result(index, convert_instrument(**arguments))
        return
    for start in range(POOL_STARTS):
        if start:
            workers.__exit__(None, None, None)
            workers.__enter__()
        # The last start's workers hold one job each: a job that kills its
        # worker again fails alone.
        jobs = workers.convert(jobs, on_result, AHEAD if start + 1 < POOL_STARTS else 1)
        if not jobs:
            return
    for index, _, _ in jobs:
        on_result(index, failed("its worker process died (killed, or out of memory)"))
