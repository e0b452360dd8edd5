"""``python3 -m qoduvorizodo.market``: the command (see the package's help)."""
import multiprocessing
import os
import sys
import threading

from .command import main

status = main()
sys.stdout.flush()
sys.stderr.flush()
if threading.active_count() == 1 and not multiprocessing.active_children():
    # Nothing is left to finish or end: the interpreter's teardown (numpy's
    # modules, 20 ms, a twentieth of a run of 400 instruments) is skipped.
    os._exit(status)
sys.exit(status)
