"""Files replaced whole: written beside their final name, then renamed over
it, so that a reader sees the old file or the new one, never a part."""

from __future__ import annotations

import os
import stat
import uuid
from pathlib import Path


def _temporary_name(path, tag):
    # Short, whatever the final name's length: a name near the limit must
    # not make its temporary one too long. Hidden, with `tag`, so that what
    # a killed writer leaves can be found and removed.
    return path.with_name(f".{tag}-{uuid.uuid4().hex[:16]}.tmp")


def _write_beside(path, data, tag, *, sync=False):
    """`data` in a new file beside `path` (see _temporary_name), flushed to
    the disk with `sync`; returns its path. Raises OSError."""
    temp = _temporary_name(Path(path), tag)
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
            if sync:
                file.flush()
                os.fsync(file.fileno())
    except BaseException:
        temp.unlink(missing_ok=True)
        raise
    return temp


def _put_in_place(temp, path):
    """Renames `temp` over `path`, which must be a regular file if it is
    there (a link to one is replaced, not written through); `temp` is removed
    when that fails. Raises OSError."""
    try:
        if os.path.lexists(path) and not stat.S_ISREG(os.stat(path).st_mode):
            raise OSError(0, "not a regular file")
        os.replace(temp, path)
    except BaseException:
        Path(temp).unlink(missing_ok=True)
        raise


def _write_atomically(path, data, tag, *, sync=False):
    """`data` to exactly `path`, through a new file beside it (named with
    `tag`) renamed over it when complete; see _put_in_place. Raises
    OSError."""
    _put_in_place(_write_beside(path, data, tag, sync=sync), path)
