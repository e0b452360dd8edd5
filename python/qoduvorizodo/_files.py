"""The tool's files: CSV and raw records read whole, bars written as CSV."""

from __future__ import annotations

import errno
import os
import stat

import numpy as np

from . import _core


def _read(source):
    """The bytes of a file object, or of a regular file by name, with the
    name for messages. A named file that is not regular is refused before
    it is read, and opened without waiting: a FIFO would block until a
    writer came, a device such as /dev/zero would never end."""
    if hasattr(source, "read"):
        data = source.read()
        if isinstance(data, str):
            data = data.encode("utf-8")
        return bytes(data), str(getattr(source, "name", "<file>"))
    name = str(os.fspath(source))
    with _open(source, name) as file:
        return file.read(), name


def _open(source, name):
    """The regular file `source` opened to read (buffered), as _read takes
    it."""
    info = os.stat(source)
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    if not stat.S_ISREG(info.st_mode):
        raise OSError(errno.EINVAL, "not a regular file", name)
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) \
        | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)
    file = open(os.open(source, flags), "rb")
    # The name may have changed hands since it was looked at.
    if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
        file.close()
        raise OSError(errno.EINVAL, "not a regular file", name)
    return file


def read_csv(source, *, columns=None, close_only=False) -> np.ndarray:
    """Reads a CSV file of K-line records with the tadata tool's loader.

    ``source`` is a path or a file object (binary or text). A header line
    is matched by name: any order and case, surrounding spaces, quotes,
    ``<...>`` and a byte order mark ignored; the usual names (``Date``,
    ``Datetime``, ``Timestamp``, ``Open``, ``High``, ``Low``, ``Close``,
    ``Volume``, ``Vol``, ...) are known and other columns are ignored.
    ``columns`` names columns explicitly: ``{"close": "Adj Close"}`` or
    ``"close=Adj Close,date=Day"``. time and volume may be absent, and
    open, high and low with ``close_only``. Without a header the fields
    are ``date,time,open,high,low,close,volume``.

    Dates are integers taken as they are (yyyymmdd) or calendar dates
    ``YYYY-MM-DD``, ``YYYY/MM/DD``, optionally with ``HH:MM[:SS]`` after a
    space or ``T``: the integer yyyymmdd and the time of day in seconds
    after midnight (15:00 is 54000; a date alone gives 0). A time column
    holds integers, taken as they are, or ``HH:MM[:SS]``. Fields may be
    quoted (RFC 4180); ``\\n``, ``\\r\\n`` and ``\\r`` end lines; blank lines and
    ``#`` lines are ignored. Empty fields and pandas' missing-value words
    (``NA``, ``N/A``, ``null``, ``NaN``, ...) in prices and volume are NaN.

    A path names a regular file (a link to one too); the whole file is
    read into memory. A gzip file (zstd, a zip of one file: where the
    package was built with libzstd, libarchive), told by its first bytes,
    is decoded into memory as it is read; a damaged one is a ValueError
    naming the compressed byte. Returns a new KLINE_DTYPE array (padding zero).
    Raises OSError when the file cannot be read or is no regular file (a
    FIFO, a device: refused without waiting) and ValueError for bad input,
    with the tool's message: ``<path>: line 12: date "2025-02-30" is not a
    calendar date``.
    """
    if not hasattr(source, "read"):
        # A compressed file (gzip, or zstd and zip where the build has
        # them), told by its first bytes, is decoded as it is read.
        name = str(os.fspath(source))
        with _open(source, name) as file:
            if _core.packing(file.peek(4)[:4]) is not None:
                records, _ = _core.load_packed_csv(
                    file, name, columns=columns, close_only=bool(close_only))
                return records
            data = file.read()
    else:
        data, name = _read(source)
    records, _ = _core.load_csv(data, name, columns=columns,
                                close_only=bool(close_only))
    return records


def read_raw(path) -> np.ndarray:
    """Reads a raw file of 64-byte little-endian K-line records.

    The tool's raw format, the layout of KLINE_DTYPE; any size that is a
    multiple of 64 bytes is valid, zero included. ``path`` names a regular
    file, read whole into memory (a compressed one decoded as read_csv
    decodes it): the array returned is its own, and a file
    changed or truncated afterwards does not affect it. Returns a new
    KLINE_DTYPE array. Raises OSError when the file cannot be read or is no
    regular file, and ValueError for an incomplete record at the end, with
    the tool's message:
    ``<path>: byte 128: incomplete record of 2 bytes at the end: ...``.
    (A numpy.memmap of such a file saves the copy only while nothing
    changes the file: reading a map whose file was truncated ends the
    process with SIGBUS.)
    """
    name = str(os.fspath(path))
    with _open(path, name) as file:
        if _core.packing(file.peek(4)[:4]) is not None:  # as read_csv
            return _core.load_packed_raw(file, name)
        return _core.load_raw(file.read(), name)


def to_csv(bars) -> bytes:
    """The tadata tool's CSV bytes of a BAR_DTYPE array.

    The header line ``date,time,open,high,low,close,volume``, then one line
    per bar: integers in decimal, the volume in the shortest form that reads
    back to the same double (``-0``, ``inf``), lines ending in ``\\n``.
    ``to_csv(build_ta_data(records)[0])`` equals the tool's output on the
    same records. Raises TypeError for anything but a BAR_DTYPE array and
    ValueError for one that is not 1-D and C-contiguous.
    """
    return _core.to_csv(bars)
