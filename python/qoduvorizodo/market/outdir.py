"""OUTDIR during a run: held by one run at a time, cleared of what killed
runs left, and each new output renamed into place by the run itself."""
import contextlib
import os
import stat
import time
from pathlib import Path

from .._atomic import _put_in_place
from .summary import fingerprint
from .worker import failed

# The start of every temporary name that a run gives its files (with a
# run's own part after it).
TAG = "qoduvorizodo-market"


@contextlib.contextmanager
def held(outdir, timeout):
    """OUTDIR locked for this run (flock on the folder itself, so that no
    file is left), waiting at most `timeout` seconds for another run to end;
    failing, SystemExit."""
    import fcntl  # POSIX only: imported where a run needs it

    try:
        fd = os.open(outdir, os.O_RDONLY | os.O_DIRECTORY)
    except OSError as error:
        raise SystemExit(f"{outdir}: cannot open: {error.strerror}") from None
    try:
        end = time.monotonic() + timeout
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() >= end:
                    raise SystemExit(f"{outdir}: another run is converting into it "
                                     f"(waited {timeout:g} s, --timeout)") from None
                time.sleep(0.05)
            except OSError as error:  # a file system without locks
                raise SystemExit(f"{outdir}: cannot lock: {error.strerror}") from None
        yield
    finally:
        os.close(fd)


def remove_leftovers(outdir):
    """Removes the temporary files of every run: call it holding OUTDIR."""
    for name in os.listdir(outdir):
        if name.startswith(f".{TAG}-") and name.endswith(".tmp"):
            (Path(outdir) / name).unlink(missing_ok=True)


def place(result, output):
    """Renames a worker's new file (the result's `temporary`) over `output`:
    the result with the output's fingerprint, or failed."""
    result = dict(result)
    temp = result.pop("temporary", None)
    if result["status"] != "ok" or temp is None:
        return result
    try:
        _put_in_place(temp, output)
        result.update(fingerprint(os.stat(output), "output"))
    except OSError as error:
        return failed(f"{os.path.basename(output)}: cannot write: "
                      f"{error.strerror or error}", result["records"])
    return result


def remove_stale(previous, output):
    """Removes the output that the last run wrote in another format for
    this instrument (`previous`, its sound summary row; `output`, this
    run's), when it is still that file."""
    if previous is None:
        return
    old = Path(output).with_suffix("." + previous["format"])
    if old == Path(output):
        return
    with contextlib.suppress(OSError):
        info = os.lstat(old)
        if stat.S_ISREG(info.st_mode) and all(
                previous[key] == value for key, value in fingerprint(info, "output").items()):
            old.unlink()
