"""A dask worker preload (dask worker --preload hold.py) for the cluster
tests: each worker runs its first HOLD_FREE tasks of the converter's
build step as they come, then, before the next, creates
HOLD_DIR/started-<pid>-<n> and waits until HOLD_DIR/go exists (at most
two minutes), so that a test knows each worker is part-way before it
kills one."""
import os
import time
from pathlib import Path

import qoduvorizodo.market.long_build as long_build
import qoduvorizodo.market.worker as worker

FOLDER = Path(os.environ["HOLD_DIR"])
FREE = int(os.environ.get("HOLD_FREE", "0"))
count = [0]


def held(step):
    def run(*args, **kwargs):
        count[0] += 1
        if count[0] > FREE:
            (FOLDER / f"started-{os.getpid()}-{count[0]}").touch()
            end = time.monotonic() + 120
            while not (FOLDER / "go").exists() and time.monotonic() < end:
                time.sleep(0.02)
        return step(*args, **kwargs)
    return run


# The table's tasks call worker.convert_instrument, the long ones'
# long_build.build_part, each by its module's name. Once: dask may run a
# preload more than once in a process.
if not hasattr(worker.convert_instrument, "held"):
    worker.convert_instrument = held(worker.convert_instrument)
    long_build.build_part = held(long_build.build_part)
    worker.convert_instrument.held = long_build.build_part.held = True
