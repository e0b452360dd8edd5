"""K-line records to clean bars in integer price units, with the library itself.

``build_ta_data`` hands numpy K-line records to the C++ ``BuildTAData``
through the in-memory stand-in quote library, exactly as the ``tadata`` tool
does, and returns the bars as a numpy structured array: the same bars, bit
for bit. The records are read in place; the build runs without the GIL.

Records (``KLINE_DTYPE``, 64 bytes each, the tool's raw format)::

    date int32 @0, time int32 @8, volume float64 @16, close float64 @32,
    open float64 @40, high float64 @48, low float64 @56
    (bytes 4, 12 and 24 to 31 are the padding fields reserved4, reserved12,
    reserved24, never read)

Bars (``BAR_DTYPE``, 32 bytes each)::

    date, time, open, high, low, close: int32 (prices in units of
    10**-decimals); volume: float64

Prices are multiplied by 10**decimals as doubles and rounded half away from
zero on that product (numpy.round and pandas round half to even: they differ
on halves). Missing or inconsistent values are repaired: a missing or zero
open takes the close before, a high below open or close is raised, a low
above them lowered, an unusable close takes the open, an unusable volume
becomes 0.0. Records with an invalid date (zero, negative) give no bar.

Example::

    >>> import qoduvorizodo as q
    >>> records = q.read_csv("examples/data/daily.csv")
    >>> bars, max_volume = q.build_ta_data(records, decimals=2)
    >>> len(records), len(bars), max_volume
    (250, 248, 399900.0)

Errors are exceptions with one line of text: ``TypeError`` for a wrong type
or dtype, ``ValueError`` for a wrong shape or value, or when ``BuildTAData``
refuses the input (no records, more than ``MAX_PRICE_DECIMALS`` decimals).
"""

from __future__ import annotations

import operator
import os
from collections.abc import Mapping

import numpy as np

from . import _core
from ._core import BAR_DTYPE, KLINE_DTYPE, MAX_PRICE_DECIMALS, NO_VALUE, NO_VOLUME

__all__ = [
    "BAR_DTYPE",
    "COLUMNS",
    "KLINE_DTYPE",
    "MAX_PRICE_DECIMALS",
    "NO_VALUE",
    "NO_VOLUME",
    "build_ta_data",
    "is_date_valid",
    "is_price_valid",
    "is_time_valid",
    "is_volume_valid",
    "read_csv",
    "read_raw",
    "records_from_columns",
    "to_csv",
]

COLUMNS = ("date", "time", "open", "high", "low", "close", "volume")

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


def _int_argument(value, name):
    """A Python int within 32 bits, or TypeError/ValueError naming `name`."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(
            f"{name}: expected an integer, not {type(value).__name__}"
        ) from None
    if not _INT32_MIN <= number <= _INT32_MAX:
        raise ValueError(f"{name}: {number} is outside the 32-bit range")
    return number


def _column_values(column, name):
    """The numeric values of one column as a 1-D numpy array, unconverted."""
    kind = getattr(getattr(column, "dtype", None), "kind", None)
    if kind in ("i", "u", "f") and hasattr(column, "to_numpy"):
        # pandas: nullable columns give NaN for their missing values.
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    else:
        values = np.asarray(column)
    if values.dtype.kind not in ("i", "u", "f"):
        raise TypeError(
            f"column {name!r}: expected numbers, not dtype {values.dtype}"
        )
    if values.ndim != 1:
        raise ValueError(
            f"column {name!r}: expected one dimension, not {values.ndim}"
        )
    return values


def _as_int32(values, name):
    """`values` as int32, refusing anything that is not a 32-bit integer."""
    values = np.asarray(values)
    kind = values.dtype.kind
    if kind not in ("i", "u", "f"):
        raise TypeError(f"{name}: expected integers, not dtype {values.dtype}")
    if values.size == 0:
        return values.astype(np.int32, order="C", copy=False)
    if kind == "f":
        bad = ~np.isfinite(values) | (values != np.trunc(values))
        if bad.any():
            index = np.unravel_index(np.argmax(bad), values.shape)
            raise ValueError(
                f"{name}: {values[index]!r} at {_position(index)} is not an integer"
            )
    low, high = values.min(), values.max()
    if low < _INT32_MIN or high > _INT32_MAX:
        outside = (values < _INT32_MIN) | (values > _INT32_MAX)
        index = np.unravel_index(np.argmax(outside), values.shape)
        raise ValueError(
            f"{name}: {values[index]} at {_position(index)} is outside the 32-bit range"
        )
    return values.astype(np.int32, order="C", copy=False)


def _position(index):
    return "row " + str(index[0]) if len(index) == 1 else "index " + str(index)


def _datetime_fields(values, name):
    """datetime64 values as the CSV loader reads their text: (date, time)."""
    if getattr(getattr(values, "dtype", None), "tz", None) is not None:
        raise ValueError(
            f"records: {name} has a UTC offset; times are read as written, "
            "never shifted")
    values = np.asarray(values)
    if np.isnat(values).any():
        row = int(np.argmax(np.isnat(values)))
        raise ValueError(f"records: row {row}: {name} is missing (NaT)")
    seconds = values.astype("datetime64[s]")
    if (seconds != values).any():
        row = int(np.argmax(seconds != values))
        raise ValueError(
            f"records: row {row}: {name} {values[row]} has a fraction of a "
            "second, which is not read")
    days = seconds.astype("datetime64[D]")
    years = days.astype("datetime64[Y]")
    year = years.astype(np.int64) + 1970
    if ((year < 1) | (year > 9999)).any():
        row = int(np.argmax((year < 1) | (year > 9999)))
        raise ValueError(
            f"records: row {row}: {name} {values[row]} is not a calendar date")
    month = (days.astype("datetime64[M]") - years).astype(np.int64) + 1
    day = (days - days.astype("datetime64[M]")).astype(np.int64) + 1
    time = (seconds - days).astype(np.int64)
    return ((year * 10000 + month * 100 + day).astype(np.int32),
            time.astype(np.int32))


def _date_fields(column, name):
    """A date column as the CSV loader reads it: (date, time or None)."""
    kind = getattr(getattr(column, "dtype", None), "kind", None)
    if kind == "M" or getattr(getattr(column, "dtype", None), "tz", None):
        return _datetime_fields(column, name)
    texts = _texts(column, name)
    if texts is None:
        return _as_int32(_column_values(column, name), name), None
    dates, times, has_time = _core.parse_dates(texts)
    return dates, times if has_time.any() else None


def _time_fields(column):
    """A time column as the CSV loader reads it."""
    if getattr(getattr(column, "dtype", None), "kind", None) == "m":
        return _as_int32(np.asarray(column).astype("timedelta64[s]")
                         .astype(np.int64), "time")
    texts = _texts(column, "time")
    if texts is None:
        return _as_int32(_column_values(column, "time"), "time")
    return _core.parse_times(texts)


def _texts(column, name):
    """A column of strings as a list, or None for one of other values."""
    if getattr(getattr(column, "dtype", None), "kind", None) in ("i", "u", "f", "b"):
        return None  # pandas' nullable numbers among them
    values = column.to_numpy() if hasattr(column, "to_numpy") else np.asarray(column)
    if values.dtype.kind not in ("U", "S", "O"):
        return None
    texts = []
    for row, value in enumerate(values.tolist()):
        if isinstance(value, bytes):
            value = value.decode("utf-8", "replace")
        if not isinstance(value, str):
            raise TypeError(
                f"records: row {row}: {name} {value!r} is not a string")
        texts.append(value)
    return texts


def records_from_columns(data, *, columns=None, close_only=False) -> np.ndarray:
    """A new KLINE_DTYPE array from named columns.

    ``data`` is a pandas DataFrame or any mapping (a dict of arrays or
    lists) of columns of one length. The columns are found by name as
    ``read_csv`` finds them in a header (any order and case, the usual
    names such as ``Date``, ``Datetime``, ``Vol``; other columns ignored);
    ``columns`` names them explicitly, e.g. ``{"close": "Adj Close"}``.
    When no column is the date, a DatetimeIndex is.

    date: 32-bit integers taken as they are (yyyymmdd), datetime64 values
    (tz-naive, whole seconds) or strings in the CSV loader's forms
    (``2025-01-02``, ``2025/01/02``, ``2025-01-02 15:00[:00]``, also with
    ``T``), read as the integer yyyymmdd and, when they hold one, the time
    of day in seconds after midnight (15:00 is 54000, midnight 0). time:
    32-bit integers taken as they are, strings ``HH:MM[:SS]`` or timedelta64,
    read as seconds after midnight. Float columns are accepted for both
    when every value is a whole number. Prices and volume become float64,
    pandas' missing values (NaN, NA) NaN. Without time the time is the
    date's (0 when it has none), without volume, or open, high and low
    (``close_only``), they are NaN. The padding bytes are zero.

    Raises TypeError (not a mapping, a non-numeric column) or ValueError (a
    missing or doubled column, columns of different lengths, a date or time
    that is not read: a UTC offset, a fraction of a second, no calendar
    date), naming the column or row.
    """
    if not isinstance(data, Mapping) and not hasattr(data, "columns"):
        raise TypeError(
            "records: expected a KLINE_DTYPE array, a pandas DataFrame or a "
            f"mapping of columns, not {type(data).__name__}"
        )
    keys = list(data.columns if hasattr(data, "columns") else data.keys())
    names = [str(key) for key in keys]
    index = getattr(data, "index", None)
    try:
        fields = _core.match_columns(names, columns=columns,
                                     close_only=bool(close_only))
    except ValueError:
        # The DatetimeIndex that pandas gives a time series is its date.
        if getattr(getattr(index, "dtype", None), "kind", None) != "M":
            raise
        fields = _core.match_columns(names + ["date"], columns=columns,
                                     close_only=bool(close_only))[:-1]
    source = {COLUMNS[f]: data[key] for key, f in zip(keys, fields) if f >= 0}
    if "date" not in source:
        source["date"] = index
    lengths = {name: len(column) for name, column in source.items()}
    if len(set(lengths.values())) > 1:
        raise ValueError(
            "records: the columns differ in length: "
            + ", ".join(f"{n} {length}" for n, length in lengths.items())
        )
    records = np.zeros(lengths["date"], dtype=KLINE_DTYPE)
    dates, times = _date_fields(source["date"], "date")
    records["date"] = dates
    if "time" in source:
        if times is not None and times.any():
            raise ValueError(
                "records: date has a time of day, and the time column gives "
                "one")
        records["time"] = _time_fields(source["time"])
    elif times is not None:
        records["time"] = times
    for name in ("open", "high", "low", "close", "volume"):
        if name in source:
            records[name] = _column_values(source[name], name).astype(
                np.float64, copy=False)
        else:
            records[name] = np.nan
    return records


def build_ta_data(records, *, decimals=2, class_code=0, subclass_code=0,
                  close_only=False, count_ex=False):
    """Builds bars from K-line records with BuildTAData: (bars, max_volume).

    records: a C-contiguous 1-D numpy array of KLINE_DTYPE, read in place
        without a copy (read-only arrays and memory maps included); or a
        pandas DataFrame or a mapping of named columns, converted once
        (see records_from_columns).
    decimals: price decimals of the instrument, at most MAX_PRICE_DECIMALS;
        prices become units of 10**-decimals (zero or negative: units of 1).
    class_code, subclass_code: the instrument's class codes; under 6 and 1
        zero and negative prices are values, under any other pair only
        positive prices are.
    close_only: the records are a close series: only date, time, volume and
        close are read, and open, high and low take the close.
    count_ex: the quote library's alternative count (GetCountEx) is used; in
        the stand-in it is the same number of records.

    Returns a new BAR_DTYPE array with one bar per record with a valid date,
    in record order (pandas.DataFrame(bars) makes a DataFrame of it), and the
    largest bar volume as a float, -1.0 when no bar was built.

    Raises ValueError when BuildTAData fails (no records; decimals above
    MAX_PRICE_DECIMALS), for an array that is not 1-D and C-contiguous, and
    for a date or time outside 32 bits; TypeError for a wrong dtype or type
    or a non-numeric column. The build runs with the GIL released; the
    records must not change while it runs.
    """
    decimals = _int_argument(decimals, "decimals")
    class_code = _int_argument(class_code, "class_code")
    subclass_code = _int_argument(subclass_code, "subclass_code")
    if not isinstance(records, np.ndarray):
        records = records_from_columns(records)
    return _core.build_ta_data(
        records, decimals=decimals, class_code=class_code,
        subclass_code=subclass_code, close_only=bool(close_only),
        count_ex=bool(count_ex))


def _read(source):
    if hasattr(source, "read"):
        data = source.read()
        if isinstance(data, str):
            data = data.encode("utf-8")
        return bytes(data), str(getattr(source, "name", "<file>"))
    with open(source, "rb") as file:
        return file.read(), str(os.fspath(source))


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

    Returns a new KLINE_DTYPE array (padding zero). Raises OSError when the
    file cannot be read and ValueError for bad input, with the tool's
    message: ``<path>: line 12: date "2025-02-30" is not a calendar date``.
    """
    data, name = _read(source)
    records, _ = _core.load_csv(data, name, columns=columns,
                                close_only=bool(close_only))
    return records


def read_raw(path) -> np.ndarray:
    """Reads a raw file of 64-byte little-endian K-line records.

    The tool's raw format, the layout of KLINE_DTYPE; any size that is a
    multiple of 64 bytes is valid, zero included. Returns a new KLINE_DTYPE
    array. Raises OSError when the file cannot be read and ValueError for an
    incomplete record at the end, with the tool's message:
    ``<path>: byte 128: incomplete record of 2 bytes at the end: ...``.
    (numpy.memmap(path, dtype=KLINE_DTYPE, mode="r") maps such a file
    instead, for build_ta_data to read in place.)
    """
    data, name = _read(path)
    return _core.load_raw(data, name)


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


def is_date_valid(a) -> np.ndarray:
    """CDataCheckUtil.IsDateValid over an array: True for positive dates.

    ``a`` holds 32-bit integers (any integer dtype, or whole floats, within
    the 32-bit range; ValueError otherwise, TypeError for non-numbers).
    Returns a bool array of the same shape.
    """
    return _core.is_date_valid(_as_int32(a, "date"))


def is_time_valid(a) -> np.ndarray:
    """CDataCheckUtil.IsTimeValid over an array: True for 1 to 86400.

    ``a`` as for is_date_valid. Returns a bool array of the same shape.
    """
    return _core.is_time_valid(_as_int32(a, "time"))


def is_price_valid(a, class_code=0, subclass_code=0) -> np.ndarray:
    """CDataCheckUtil.IsPriceValid over an array of prices in price units.

    Under class_code 6 with subclass_code 1 every price but NO_VALUE is
    valid; under every other pair only positive prices are. ``a`` as for
    is_date_valid. Returns a bool array of the same shape.
    """
    class_code = _int_argument(class_code, "class_code")
    subclass_code = _int_argument(subclass_code, "subclass_code")
    return _core.is_price_valid(_as_int32(a, "price"), class_code, subclass_code)


def is_volume_valid(a) -> np.ndarray:
    """CDataCheckUtil.IsVolumeValid over an array of volumes.

    False for NO_VOLUME, negatives, -inf and NaN; True otherwise (-0.0 and
    +inf included). ``a`` is converted to float64 (TypeError for
    non-numbers). Returns a bool array of the same shape.
    """
    values = np.asarray(a)
    if values.dtype.kind not in ("i", "u", "f"):
        raise TypeError(f"volume: expected numbers, not dtype {values.dtype}")
    return _core.is_volume_valid(values.astype(np.float64, order="C", copy=False))
