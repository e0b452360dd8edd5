"""A local run: the instruments converted by worker processes that the run
forks and ends, each in a session of its own, so that a terminal's Ctrl+C
reaches the run alone and the run decides what stops."""
import concurrent.futures
import contextlib
import ctypes
import multiprocessing
import os
import signal

from .signals import STOP_SIGNALS, signals_held
from .worker import convert_instrument, failed

# A pool that breaks (a worker killed, out of memory) is started again for
# the instruments not done, this many times in all.
POOL_STARTS = 2
PR_SET_PDEATHSIG = 1  # linux/prctl.h
# glibc's mallopt: a worker keeps the memory that an instrument freed for
# the next one (bench/README.md: fresh pages faulted in by 8 workers at once
# were a third of their time). Blocks up to the largest threshold that
# glibc takes come from the heap, which is never given back.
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


class Workers:
    """Worker processes of a local run, forked on entering (see worker_start)
    and killed on leaving; a pool that breaks is started again."""

    def __init__(self, count):
        self.count, self.pool, self.processes = count, None, []

    def __enter__(self):
        context = multiprocessing.get_context("fork")
        try:
            with signals_held():  # what arrives meanwhile is raised on leaving
                self.pool = concurrent.futures.ProcessPoolExecutor(
                    self.count, mp_context=context, initializer=worker_start,
                    initargs=(os.getpid(),))
                # The first submit forks every worker, before the pool's
                # threads start; those threads keep the signals held too.
                self.pool.submit(os.getpid)
                self.processes = multiprocessing.active_children()
        except BaseException:
            if self.pool is not None:
                self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exception):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.join()
        self.pool.shutdown(wait=True, cancel_futures=True)

    def convert(self, jobs, on_result):
        """Runs one job in each task; returns the jobs not done because the
        pool broke."""
        futures = {self.pool.submit(convert_instrument, **job[1]): job for job in jobs}
        left = []
        for future in concurrent.futures.as_completed(futures):
            job = futures[future]
            try:
                result = future.result()
            except concurrent.futures.process.BrokenProcessPool:
                left.append(job)
                continue
            on_result(job[0], result)
        return left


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
        jobs = workers.convert(jobs, on_result)
        if not jobs:
            return
    for index, _, _ in jobs:
        on_result(index, failed("its worker process died (killed, or out of memory)"))
