"""Records from named columns (DataFrames and mappings), and bars as a
DataFrame indexed by their records' rows."""

from __future__ import annotations

import sys
from collections.abc import Mapping

import numpy as np

from . import _core
from ._checks import _as_int32
from ._core import KLINE_DTYPE


COLUMNS = ("date", "time", "open", "high", "low", "close", "volume")
_PRICES = ("open", "high", "low", "close")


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
