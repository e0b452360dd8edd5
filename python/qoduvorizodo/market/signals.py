"""SIGINT, SIGTERM and SIGHUP: what stops a run."""
import contextlib
import signal
import threading

STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


class Stopped(BaseException):
    """A stop signal arrived; `signum` says which."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


@contextlib.contextmanager
def signals_stop():
    """The stop signals raise Stopped in the main thread while inside."""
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


@contextlib.contextmanager
def signals_held():
    """The stop signals held back while inside (what arrives meanwhile is
    delivered on leaving), also in the processes and threads started
    meanwhile, which keep them blocked until they unblock them."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
