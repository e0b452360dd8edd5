"""The tool's files: CSV and raw records read whole, bars written as CSV."""

from __future__ import annotations

import csv
import errno
import io
import os
import stat

import numpy as np

from . import _core
from ._checks import _int_argument
from ._core import BAR_DTYPE, BuildResult, ReportedBuildResult
from ._frames import COLUMNS


def _source_name(name):
    """A file's name for messages, on one line: a path as text (bytes read
    as the file system encodes names, bytes that are not UTF-8 as ``\\x``
    escapes, line breaks as ``\\n`` and ``\\r``), a descriptor as
    ``<file descriptor N>``."""
    if name is None:
        return "<file>"
    if isinstance(name, int) and not isinstance(name, bool):
        return f"<file descriptor {name}>"
    try:
        name = os.fsencode(name)
    except (TypeError, UnicodeEncodeError):
        name = str(name).encode("utf-8", "backslashreplace")
    text = name.decode("utf-8", "backslashreplace")
    return text.replace("\n", "\\n").replace("\r", "\\r")


def _read_object(source):
    """The bytes of a file object, and its name for messages. A file that
    would give only part of its bytes (non-blocking, and no regular file)
    is refused before it is read."""
    name = _source_name(getattr(source, "name", None))
    try:
        descriptor = source.fileno()
    except (AttributeError, OSError, ValueError):
        descriptor = None  # io.BytesIO and the like
    if descriptor is not None and hasattr(os, "get_blocking") \
            and not stat.S_ISREG(os.fstat(descriptor).st_mode) \
            and not os.get_blocking(descriptor):
        raise OSError(errno.EAGAIN, "non-blocking, so read only in part "
                      "(os.set_blocking(fd, True) reads it whole)", name)
    data = source.read()
    if data is None:  # a non-blocking stream with nothing ready
        raise OSError(errno.EAGAIN, "non-blocking, with nothing to read", name)
    if isinstance(data, str):
        try:
            data = data.encode("utf-8", "surrogateescape")  # as read
        except UnicodeEncodeError as error:
            code = ord(error.object[error.start])
            raise ValueError(f"{name}: the text read holds U+{code:04X}, a lone "
                             "surrogate, which UTF-8 cannot encode") from None
    elif not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name}: read() gave {type(data).__name__}, not "
                        "bytes or str")
    return bytes(data), name


def _read(source):
    """The bytes of a file object, or of a regular file by name, with the
    name for messages. A named file that is not regular is refused before
    it is read, and opened without waiting: a FIFO would block until a
    writer came, a device such as /dev/zero would never end."""
    if hasattr(source, "read"):
        return _read_object(source)
    name = _source_name(os.fspath(source))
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


def read_csv(source, *, columns=None, close_only=False, time_format=None,
             epoch=None, tz=None, sep=None, adjust=False, as_frame=False):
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

    The forms of docs/tadata.md are read as the tool reads them: the
    separator (comma, tab or ``;``, where ``12,5`` is a decimal comma) told
    by the first line or given as ``sep`` (``","``, ``"\\t"``, ``";"``);
    ``YYYY.MM.DD`` dates and headerless trading-platform exports; integer
    dates as calendar yyyymmdd; Unix times in a column named timestamp,
    time, epoch, unix or open_time, in the unit their magnitude tells or
    ``epoch`` (``"s"``, ``"ms"``, ``"us"``, ``"ns"``); integer times of
    day decided over their column, or ``time_format`` (``"seconds"``,
    ``"hhmmss"``, ``"hhmm"``); UTC offsets read as written, or with ``tz``
    (``"Europe/Berlin"``) offsets and Unix times in that zone's local time;
    ``adjust``: the adjusted close as the close, open, high and low scaled
    by adjusted close / close. A file without a volume column gets volume 0.

    A path names a regular file (a link to one too); the whole file is
    read into memory. A gzip file (zstd, a zip of one file: where the
    package was built with libzstd, libarchive), told by its first bytes,
    is decoded into memory as it is read; a damaged one is a ValueError
    naming the compressed byte. Returns a new KLINE_DTYPE array (padding
    zero), or with ``as_frame`` a pandas DataFrame of the columns date,
    time, open, high, low, close, volume (which build_ta_data takes as
    well).
    Raises OSError when the file cannot be read or is no regular file (a
    FIFO, a device: refused without waiting) and ValueError for bad input,
    with the tool's message: ``<path>: line 12: date "2025-02-30" is not a
    calendar date``.
    """
    options = dict(columns=columns, close_only=bool(close_only),
                   time_format=time_format or "", epoch=epoch or "",
                   tz=tz or "", sep=sep or "", adjust=bool(adjust))
    if not hasattr(source, "read"):
        # A compressed file (gzip, or zstd and zip where the build has
        # them), told by its first bytes, is decoded as it is read.
        name = _source_name(os.fspath(source))
        with _open(source, name) as file:
            if _core.packing(file.peek(4)[:4]) is not None:
                records, _, _ = _core.load_packed_csv(file, name, **options)
                return _frame_of(records) if as_frame else records
            data = file.read()
    else:
        data, name = _read(source)
    records, _, _ = _core.load_csv(data, name, **options)
    return _frame_of(records) if as_frame else records


def _frame_of(rows):
    """A structured array as a DataFrame of COLUMNS, in that order."""
    import pandas as pd

    return pd.DataFrame({name: rows[name] for name in COLUMNS})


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
    if hasattr(path, "read"):
        return _core.load_raw(*_read(path))
    name = _source_name(os.fspath(path))
    with _open(path, name) as file:
        if _core.packing(file.peek(4)[:4]) is not None:  # as read_csv
            return _core.load_packed_raw(file, name)
        return _core.load_raw(file.read(), name)


def to_csv(bars, path=None):
    """The tadata tool's CSV bytes of bars, or the file of them.

    bars: a BAR_DTYPE array, or build_ta_data's result (its bars, an
    array). The header line ``date,time,open,high,low,close,volume``, then
    one line per bar: integers in decimal, the volume in the shortest form
    that reads back to the same double (``-0``, ``inf``), lines ending in
    ``\\n``. ``to_csv(build_ta_data(records)[0])`` equals the tool's output on
    the same records. With ``path`` the bytes are written to that file
    (replaced when it exists) and None is returned. Raises TypeError for
    anything but a BAR_DTYPE array and ValueError for one that is not 1-D
    and C-contiguous.
    """
    if isinstance(bars, (BuildResult, ReportedBuildResult)):
        bars = bars.bars
    data = _core.to_csv(bars)
    if path is None:
        return data
    with open(path, "wb") as file:
        file.write(data)
    return None


_BAR_HEADER = b"date,time,open,high,low,close,volume"


def _bars_of_csv(data, name):
    """The bars of the tool's CSV output: its header, then six integers and
    a volume per line."""
    header, _, rest = data.partition(b"\n")
    if header.rstrip(b"\r") != _BAR_HEADER:
        raise ValueError(f"{name}: line 1: expected the bars' header "
                         f"{_BAR_HEADER.decode()}")
    if not rest.strip():
        return np.empty(0, dtype=BAR_DTYPE)
    try:
        return np.loadtxt(io.BytesIO(rest), delimiter=",", dtype=BAR_DTYPE,
                          ndmin=1, comments=None)
    except ValueError as error:
        raise ValueError(f"{name}: after the header: {error}") from None


def _summary_decimals(path, name):
    """The decimals that the market summary beside `path` gives for it: the
    row of a converted output of its size, modification time and format."""
    summary = os.path.join(os.path.dirname(os.path.abspath(path)),
                           "summary.csv")
    info = os.stat(path)
    form = os.path.splitext(os.fsdecode(path))[1].lstrip(".")
    try:
        text, _ = _read(summary)
    except OSError:
        text = b""
    found = {row.get("decimals") for row in csv.DictReader(
                 io.StringIO(text.decode("utf-8", "replace")))
             if row.get("status") in ("ok", "unchanged")
             and row.get("format") == form
             and row.get("output_size") == str(info.st_size)
             and row.get("output_mtime_ns") == str(info.st_mtime_ns)}
    if len(found) != 1:
        raise ValueError(
            f"{name}: no decimals given, and no market summary beside it "
            "describes this file as it is; pass decimals=")
    (decimals,) = found
    try:
        return _int_argument(int(decimals), "decimals")
    except ValueError:
        raise ValueError(f"{name}: the market summary gives decimals "
                         f"{decimals!r}; pass decimals=") from None


def load_bars(path, decimals=None, *, as_frame=False):
    """Reads bars that the tool or the market converter wrote, with their
    decimals: (bars, max_volume) as build_ta_data gives them.

    path: the tool's CSV output (the header
        ``date,time,open,high,low,close,volume``) or a ``.npy`` file of a
        BAR_DTYPE array (``qoduvorizodo-market --format npy``).
    decimals: the decimals the bars were built at. By default those of the
        market run's ``summary.csv`` beside the file, from the row of the
        output with this file's size, modification time and format: an
        output changed since is not taken for it.
    as_frame: the bars as a DataFrame (index the bars' positions).

    Returns a BuildResult: the tuple (bars, max_volume), max_volume the
    largest bar volume (-1.0 for no bar), and ``decimals``; a DataFrame's
    ``attrs["decimals"]`` holds them too, so to_prices needs no decimals.
    Raises OSError when the file cannot be read, ValueError for other
    content, or when no decimals are given or found.
    """
    data, name = _read(path)
    if data.startswith(b"\x93NUMPY"):
        try:
            bars = np.load(io.BytesIO(data), allow_pickle=False)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
        if bars.dtype != BAR_DTYPE or bars.ndim != 1:
            raise ValueError(f"{name}: expected a 1-D BAR_DTYPE array, not "
                             f"{bars.ndim}-D dtype {bars.dtype}")
        bars = np.ascontiguousarray(bars, dtype=BAR_DTYPE)
    else:
        bars = _bars_of_csv(data, name)
    if decimals is None:
        decimals = _summary_decimals(path, name)
    decimals = _int_argument(decimals, "decimals")
    max_volume = float(bars["volume"].max()) if len(bars) else -1.0
    if as_frame:
        bars = _frame_of(bars)
        bars.attrs["decimals"] = decimals
    return BuildResult((bars, max_volume, decimals))
