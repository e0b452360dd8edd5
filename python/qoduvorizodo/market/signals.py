"""SIGINT and SIGTERM: what stops a run, and the workers kept from them."""
import contextlib
import signal
import threading

STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM}


class Stopped(BaseException):
    """SIGINT or SIGTERM arrived; `signum` says which."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum
@contextlib.contextmanager
def sigint_ignored():
    """SIGINT ignored while inside, and for good in the processes started
    meanwhile: the local cluster's workers. Ctrl+C on a terminal reaches
    the whole process group, and the run, not its workers, decides what
    stops (the nanny would restart a worker killed by it). The start is
    bounded (--timeout); a Ctrl+C meanwhile is lost."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, old)

@contextlib.contextmanager
def signals_stop():
    """SIGINT and SIGTERM raise Stopped in the main thread while inside."""
    def handler(signum, frame):
        # Once: a second signal would break the cleanup that follows.
        for other in old:
            signal.signal(other, signal.SIG_IGN)
        raise Stopped(signum)

    if threading.current_thread() is not threading.main_thread():
        yield
        return
    old = {}
    for signum in STOP_SIGNALS:
        old[signum] = signal.signal(signum, handler)
    try:
        yield
    finally:
        for signum, previous in old.items():
            signal.signal(signum, previous)
