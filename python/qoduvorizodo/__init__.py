"""K-line records to clean bars in integer price units, with the library itself.

``build_ta_data`` hands numpy K-line records to the C++ ``BuildTAData``
through the in-memory stand-in quote library, exactly as the ``tadata`` tool
does, and returns the bars as a numpy structured array, or as a pandas
DataFrame indexed by the records' rows: the same bars, bit for bit. The
records are read in place; the build runs without the GIL.
``read_csv`` and ``read_raw`` read a file into memory: what they return
stays valid whatever happens to the file.

Records (``KLINE_DTYPE``, 64 bytes each, the tool's raw format)::

    date int32 @0, time int32 @8, volume float64 @16, close float64 @32,
    open float64 @40, high float64 @48, low float64 @56
    (bytes 4 to 7, 12 to 15 and 24 to 31 are never read and have no field)

Bars (``BAR_DTYPE``, 32 bytes each)::

    date, time, open, high, low, close: int32 (prices in units of
    10**-decimals); volume: float64

Date and time are 32-bit integers, copied into the bars unchanged: the date
as yyyymmdd (20250102) and the time of day as seconds after midnight (15:00
is 54000, as in the sample files; 0 for a date alone). Calendar dates and
times in files and columns are turned into these by the readers. The
library tests only the date: a record dated zero or below gives no bar
(``is_date_valid``); the time is never tested (``is_time_valid``, 1 to
86400, is for callers).

Prices are multiplied by 10**decimals as doubles and rounded half away from
zero on that product (numpy.round and pandas round half to even: they differ
on halves). A product must fit 32 bits: too many decimals overflow the price
units. A price whose product lies beyond +-2147483647 counts as missing and
is repaired like one, so the bar silently shows another price: at 2 decimals
prices up to 21474836.47 fit, at 8 decimals only up to 21.47483647.
Missing or inconsistent values are repaired: a missing or zero
open takes the close before, a high below open or close is raised, a low
above them lowered, an unusable close takes the open, an unusable volume
becomes 0.0. ``to_prices`` turns price units back into float prices for
reading.

Example::

    >>> import qoduvorizodo as q
    >>> records = q.read_csv("examples/data/daily.csv")
    >>> bars, max_volume = q.build_ta_data(records, decimals=2)
    >>> len(records), len(bars), max_volume
    (250, 248, 399900.0)

What the builder repaired, with ``report=True``::

    >>> bars, max_volume, report = q.build_ta_data(records, decimals=2, report=True)
    >>> report.counts["dropped"], report.counts["repaired"]
    (2, 13)
    >>> int(report.record[(report.flags & q.REPAIRED) != 0][0])  # the first repaired
    0

Errors are exceptions with one line of text: ``TypeError`` for a wrong type
or dtype, ``ValueError`` for a wrong shape or value, or when ``BuildTAData``
refuses the input (no records, more than ``MAX_PRICE_DECIMALS`` decimals).
"""

from __future__ import annotations

import errno
import operator
import os
import stat
import sys
import warnings
from collections.abc import Mapping

import numpy as np

from . import _core
from ._core import (
    BAR_DTYPE,
    KLINE_DTYPE,
    MAX_PRICE_DECIMALS,
    NO_VALUE,
    NO_VOLUME,
    __version__,
)
# What the builder did with a record: one bit per kind (RepairReport.flags).
from ._core import (CLOSE_FROM_OPEN, DID_NOT_FIT, DROPPED, HIGH_RAISED, LOW_LOWERED,
                    LOW_RAISED, NOT_FINITE, OPEN_FROM_LAST_CLOSE, REPAIRED,
                    VOLUME_CLEARED)

__all__ = [
    "BAR_DTYPE",
    "CLOSE_FROM_OPEN",
    "COLUMNS",
    "DID_NOT_FIT",
    "DROPPED",
    "HIGH_RAISED",
    "LOW_LOWERED",
    "LOW_RAISED",
    "NOT_FINITE",
    "OPEN_FROM_LAST_CLOSE",
    "PRICE_FIELDS",
    "PriceFitWarning",
    "REPAIRED",
    "RepairReport",
    "VOLUME_CLEARED",
    "KLINE_DTYPE",
    "MAX_PRICE_DECIMALS",
    "NO_VALUE",
    "NO_VOLUME",
    "build_ta_data",
    "describe_flags",
    "is_date_valid",
    "is_price_valid",
    "is_time_valid",
    "is_volume_valid",
    "read_csv",
    "read_raw",
    "records_from_columns",
    "to_csv",
    "to_prices",
]

COLUMNS = ("date", "time", "open", "high", "low", "close", "volume")
_PRICES = ("open", "high", "low", "close")
# BAR_DTYPE with the prices as float64: what to_prices gives for an array.
_PRICE_DTYPE = np.dtype([(name, np.float64 if name in _PRICES else
                          BAR_DTYPE.fields[name][0]) for name in COLUMNS])

# The per-price bits: DID_NOT_FIT and NOT_FINITE hold one bit per price, in
# this order from their lowest bit (OPEN_DID_NOT_FIT is DID_NOT_FIT & -DID_NOT_FIT).
PRICE_FIELDS = _PRICES


class PriceFitWarning(UserWarning):
    """Finite prices did not fit the 32-bit price units at the decimals: the
    builder made them no values and repaired them from other prices."""


class RepairReport:
    """What build_ta_data's BuildTAData did with the records.

    counts: a dict of ints: records, bars, dropped (invalid date, no bar),
        repaired (records with any repair), open, high, low, close, volume
        (records per kind of repair), did_not_fit (finite prices beyond 32
        bits in price units), not_finite (NaN or infinite prices), decimals
        (the decimals used), fit_decimals (the most decimals, 0 to 9, at
        which every finite price fits; -1 when none).
        Prices count only as the builder reads them: of records with a valid
        date, the close alone in a close series.
    record: int64 array, per bar the index of the record it came from.
    flags: uint16 array, per bar the bits of what was done (REPAIRED,
        OPEN_FROM_LAST_CLOSE, HIGH_RAISED, LOW_LOWERED, LOW_RAISED,
        CLOSE_FROM_OPEN, VOLUME_CLEARED) and of its record's prices
        (DID_NOT_FIT, NOT_FINITE: one bit per price in PRICE_FIELDS order);
        ``bars[report.flags & REPAIRED != 0]`` are the repaired bars.
    dropped: int64 array, the indices of the records that gave no bar.
    warning: the tool's warning text when finite prices did not fit, else "".
    """

    __slots__ = ("counts", "record", "flags", "dropped", "warning")

    def __init__(self, counts, record, flags, dropped, warning):
        self.counts = counts
        self.record = record
        self.flags = flags
        self.dropped = dropped
        self.warning = warning

    def __repr__(self):
        return f"RepairReport(counts={self.counts!r})"


def describe_flags(flags) -> str:
    """The kinds of one flags value in words, as ``tadata --report`` writes
    them: ``"open from the last close; open not finite"`` ("" for 0)."""
    return _core.describe_fate(_int_argument(flags, "flags") & 0xFFFF)

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


def _int_argument(value, name):
    """A Python int within 32 bits, or TypeError/ValueError naming `name`."""
    if type(value) is int and _INT32_MIN <= value <= _INT32_MAX:
        return value  # the common case, without the general tests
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


def _bool_argument(value, name):
    """`value` as a bool; anything but a bool ("False" would be true) is a
    TypeError naming `name`."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected a bool, not {type(value).__name__}")
    return bool(value)


def _column_values(column, name):
    """The numeric values of one column as a 1-D numpy array, unconverted:
    missing values (pandas' NA, numpy.ma's masked ones) become NaN."""
    dtype = getattr(column, "dtype", None)
    kind = getattr(dtype, "kind", None)
    if kind in ("i", "u", "f") and hasattr(column, "to_numpy"):
        if kind != "f" and hasattr(column, "isna") and not column.isna().any():
            # Integers as they are, so that a message shows them as given.
            values = column.to_numpy(dtype=getattr(dtype, "numpy_dtype", dtype))
        else:
            values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    elif isinstance(column, np.ma.MaskedArray) and np.ma.is_masked(column):
        values = np.ma.getdata(column).astype(np.float64)
        values[np.ma.getmaskarray(column)] = np.nan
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


def _is_dataframe(value):
    pandas = sys.modules.get("pandas")  # no DataFrame without pandas loaded
    return pandas is not None and isinstance(value, pandas.DataFrame)


def _kline_view(records):
    """`records` as KLINE_DTYPE when its dtype has the same layout, or as given.

    The layout is the seven fields with their formats (byte order included)
    and offsets, and the itemsize; other fields, such as named padding, lie
    in bytes that are never read.
    """
    dtype = records.dtype
    if (dtype == KLINE_DTYPE or dtype.fields is None or dtype.hasobject
            or dtype.itemsize != KLINE_DTYPE.itemsize):
        return records
    fields = dtype.fields
    for name, (form, offset) in KLINE_DTYPE.fields.items():
        if name not in fields or fields[name][:2] != (form, offset):
            return records
    return records.view(KLINE_DTYPE)


def _kept_positions(records):
    """The positions of the KLINE_DTYPE records that give a bar.

    BuildTAData turns every record with a valid date into one bar, in order,
    and skips the others: the library's IsDateValid over the dates.
    """
    return np.flatnonzero(_core.is_date_valid(np.ascontiguousarray(
        records["date"])))


def _bar_frame(bars, records, index):
    """The bars as a DataFrame indexed by their records' rows in `index`, or
    by the records' positions when `index` is None."""
    import pandas as pd

    kept = _kept_positions(records)
    rows = pd.Index(kept) if index is None else index.take(kept)
    return pd.DataFrame(bars, index=rows)


# The records' own fields that numpy.ma may mask: a masked price or volume
# is a missing one (NaN), a masked date or time is refused.
_MASKABLE = ("open", "high", "low", "close", "volume")


def _unmasked(records):
    """A KLINE_DTYPE numpy.ma array as a plain one: its data, read in place
    when nothing is masked, else a copy with NaN for each masked price and
    volume."""
    mask = np.ma.getmask(records)
    data = np.ma.getdata(records)
    if mask is np.ma.nomask or mask.dtype.names is None or data.ndim != 1:
        return data
    for name in ("date", "time"):
        if mask[name].any():
            row = int(np.argmax(mask[name]))
            raise ValueError(f"{name}: masked at row {row}; a record needs its {name}")
    if not any(mask[name].any() for name in _MASKABLE):
        return data
    data = data.copy()
    for name in _MASKABLE:
        data[name][mask[name]] = np.nan
    return data


# Each record needs room for at least its bar in the builder's vector and
# again in the array returned (32 bytes each); above this many records that
# room is asked for once before the build, which would otherwise read every
# record first.
_PROBED_COUNT = 1 << 20
_BYTES_PER_BAR = 2 * BAR_DTYPE.itemsize


def _check_room(count):
    if count < _PROBED_COUNT:
        return
    need = count * _BYTES_PER_BAR
    try:
        # Not touched, so not really taken: the system refuses a request
        # that it could never meet.
        np.empty(need, dtype=np.uint8)
    except MemoryError:
        raise MemoryError(
            f"records: {count} records need at least {need >> 20} MiB for "
            "their bars, more than this machine can give") from None


def build_ta_data(records, *, decimals=2, class_code=0, subclass_code=0,
                  close_only=False, count_ex=False, as_frame=None, report=False,
                  strict=False):
    """Builds bars from K-line records with BuildTAData: (bars, max_volume),
    or (bars, max_volume, RepairReport) with report=True.

    records: a C-contiguous 1-D numpy array of KLINE_DTYPE, read in place
        without a copy (read-only arrays and memory maps included; any dtype
        with KLINE_DTYPE's fields, formats, offsets and itemsize is taken as
        it); or a pandas DataFrame or a mapping of named columns, converted
        once (see records_from_columns).
        In a numpy.ma array a masked price or volume is missing (NaN, and
        repaired as such), a masked date or time a ValueError; such an
        array is copied.
        A memory map (numpy.memmap) must keep its file as it is until the
        call returns: a file truncated meanwhile ends the process with
        SIGBUS, as any read of that map does. For a file that may change,
        read_raw reads it into memory instead.
    decimals: price decimals of the instrument, at most MAX_PRICE_DECIMALS;
        prices become units of 10**-decimals (zero or negative: units of 1).
        "auto": the fewest, 0 to 9, at which every finite price read is the
        shortest decimal that reads back to the same double, lowered until
        every such price fits (as ``tadata --decimals auto``); the report's
        counts["decimals"] says which.
    class_code, subclass_code: the instrument's class codes; under 6 and 1
        zero and negative prices are values, under any other pair only
        positive prices are.
    close_only: (a bool) the records are a close series: only date, time,
        volume and close are read, and open, high and low take the close.
    count_ex: (a bool) the quote library's alternative count (GetCountEx) is
        used; in the stand-in it is the same number of records.
    as_frame: the bars as a pandas DataFrame rather than an array; by
        default True for a DataFrame and False for anything else.
    report: also return a RepairReport of what the builder did.
    strict: raise ValueError, instead of warning, when a finite price does
        not fit the price units at the decimals.

    Returns the tuple (bars, max_volume) in either form, and with report the
    tuple (bars, max_volume, report). bars has one bar per record with a
    valid date, in record order: a new BAR_DTYPE array, or with as_frame a
    DataFrame with the columns of BAR_DTYPE whose index is the input
    DataFrame's index at the rows that gave a bar (a DatetimeIndex stays
    one), or for other input those rows' positions. max_volume is the
    largest bar volume as a float, -1.0 when no bar was built. When a finite
    price does not fit the price units (too many decimals for the prices),
    warns with PriceFitWarning and the tool's text.

    Raises ValueError when BuildTAData fails (no records; decimals above
    MAX_PRICE_DECIMALS), for an array that is not 1-D and C-contiguous, and
    for a date or time outside 32 bits; TypeError for a wrong dtype or type,
    a non-numeric column, or a flag that is not a bool; MemoryError, before
    any record is read, when the bars of so many records could never fit.
    The build runs with the GIL released; the records must not change while
    it runs.
    """
    auto = isinstance(decimals, str) and decimals == "auto"
    if not auto:
        decimals = _int_argument(decimals, "decimals")
    class_code = _int_argument(class_code, "class_code")
    subclass_code = _int_argument(subclass_code, "subclass_code")
    close_only = _bool_argument(close_only, "close_only")
    count_ex = _bool_argument(count_ex, "count_ex")
    index = records.index if _is_dataframe(records) else None
    if as_frame is None:
        as_frame = index is not None
    if isinstance(records, np.ma.MaskedArray):
        records = _kline_view(_unmasked(records))
    elif isinstance(records, np.ndarray):
        records = _kline_view(records)
    else:
        records = records_from_columns(records)
    if records.ndim == 1:
        _check_room(len(records))
    if auto:
        decimals = _core.auto_decimals(records, close_only=close_only)
    bars, max_volume, warning = _core.build_ta_data(
        records, decimals=decimals, class_code=class_code,
        subclass_code=subclass_code, close_only=close_only,
        count_ex=count_ex)
    built = _with_report(records, bars, max_volume, decimals, class_code,
                         subclass_code, close_only, report, strict, warning)
    if as_frame:
        built = (_bar_frame(bars, records, index),) + built[1:]
    return built


def _with_report(records, bars, max_volume, decimals, class_code, subclass_code,
                 close_only, report, strict, warning):
    """The warning or refusal for prices that do not fit (`warning`, as the
    build noted it), and the report."""
    if report:
        counts, fates, warning = _core.repair_report(
            records, decimals=decimals, class_code=class_code,
            subclass_code=subclass_code, close_only=close_only)
    if warning:
        if strict:
            raise ValueError(f"records: {warning}")
        warnings.warn(warning, PriceFitWarning, stacklevel=3)
    if not report:
        return bars, max_volume
    counts["decimals"] = decimals
    kept = (fates & DROPPED) == 0
    return bars, max_volume, RepairReport(
        counts, np.flatnonzero(kept), fates[kept], np.flatnonzero(~kept), warning)


def to_prices(bars, decimals=2):
    """The bars' prices as float64 numbers, for people to read and plot.

    bars: a BAR_DTYPE array or a DataFrame of bars (build_ta_data's, or any
        with integer columns open, high, low, close).
    decimals: the decimals the bars were built with, at most
        MAX_PRICE_DECIMALS; zero or negative: units of 1.

    Returns a new object of the same kind: an array with BAR_DTYPE's fields
    and the four prices as float64, or a copy of the DataFrame with float64
    prices, each price unit divided by 10**decimals (the nearest double to
    the decimal price) and NO_VALUE as NaN. A view for people, not a round
    trip: the units are what the library computes with, and building from
    these prices need not give the same units back. Raises TypeError for
    other input and ValueError for decimals out of range.
    """
    decimals = _int_argument(decimals, "decimals")
    if decimals > MAX_PRICE_DECIMALS:
        raise ValueError(f"decimals {decimals}: at most {MAX_PRICE_DECIMALS}")
    multiplier = 10.0 ** max(decimals, 0)

    def prices(units, name):
        units = np.asarray(units)
        if units.dtype.kind not in ("i", "u"):
            raise TypeError(f"column {name!r}: expected price units (integers), "
                            f"not dtype {units.dtype}")
        return np.where(units == NO_VALUE, np.nan, units / multiplier)

    if _is_dataframe(bars):
        frame = bars.copy()
        for name in _PRICES:
            if name not in frame.columns:
                raise ValueError(f"bars: no column {name!r}")
            frame[name] = prices(frame[name].to_numpy(), name)
        return frame
    if not isinstance(bars, np.ndarray) or bars.dtype != BAR_DTYPE:
        kind = (f"dtype {bars.dtype}" if isinstance(bars, np.ndarray)
                else type(bars).__name__)
        raise TypeError(f"bars: expected a BAR_DTYPE array or a DataFrame of "
                        f"bars, not {kind}")
    out = np.empty(bars.shape, dtype=_PRICE_DTYPE)
    for name in COLUMNS:
        out[name] = prices(bars[name], name) if name in _PRICES else bars[name]
    return out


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
    info = os.stat(source)
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    if not stat.S_ISREG(info.st_mode):
        raise OSError(errno.EINVAL, "not a regular file", name)
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) \
        | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0)
    with open(os.open(source, flags), "rb") as file:
        # The name may have changed hands since it was looked at.
        if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", name)
        return file.read(), name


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
    read into memory. Returns a new KLINE_DTYPE array (padding zero).
    Raises OSError when the file cannot be read or is no regular file (a
    FIFO, a device: refused without waiting) and ValueError for bad input,
    with the tool's message: ``<path>: line 12: date "2025-02-30" is not a
    calendar date``.
    """
    data, name = _read(source)
    records, _ = _core.load_csv(data, name, columns=columns,
                                close_only=bool(close_only))
    return records


def read_raw(path) -> np.ndarray:
    """Reads a raw file of 64-byte little-endian K-line records.

    The tool's raw format, the layout of KLINE_DTYPE; any size that is a
    multiple of 64 bytes is valid, zero included. ``path`` names a regular
    file, read whole into memory: the array returned is its own, and a file
    changed or truncated afterwards does not affect it. Returns a new
    KLINE_DTYPE array. Raises OSError when the file cannot be read or is no
    regular file, and ValueError for an incomplete record at the end, with
    the tool's message:
    ``<path>: byte 128: incomplete record of 2 bytes at the end: ...``.
    (A numpy.memmap of such a file saves the copy only while nothing
    changes the file: reading a map whose file was truncated ends the
    process with SIGBUS.)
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
