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


def _datetime_texts(values, name, tz):
    """datetime64 values (tz-aware ones too) as the CSV loader's text: the
    wall time as written, or with ``tz`` the UTC time with "Z", which the
    loader turns into the zone's local time."""
    dtype = getattr(values, "dtype", None)
    if getattr(dtype, "tz", None) is not None:
        import pandas as pd
        stamps = pd.DatetimeIndex(values)
        if tz:
            stamps = stamps.tz_convert("UTC")
        stamps = stamps.tz_localize(None)
        suffix = "Z" if tz else ""
        values = stamps.to_numpy()
    else:
        suffix = ""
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
    # A column of midnights is a column of dates, as pandas reads and
    # writes one ("2025-01-02"): a date alone, which a time column may join.
    whole_days = not suffix and (seconds == seconds.astype("datetime64[D]")).all()
    texts = np.datetime_as_string(seconds, unit="D" if whole_days else "s").tolist()
    return [text + suffix for text in texts] if suffix else texts


def _field_texts(column, name, tz=None):
    """A date or time column as the CSV loader's texts: strings as they
    are, integers in decimal, datetime64 as ISO timestamps, timedelta64 as
    HH:MM:SS."""
    dtype = getattr(column, "dtype", None)
    kind = getattr(dtype, "kind", None)
    if kind == "M" or getattr(dtype, "tz", None) is not None:
        return _datetime_texts(column, name, tz)
    if kind == "m":
        seconds = _as_int32(np.asarray(column).astype("timedelta64[s]")
                            .astype(np.int64), name)
        return [f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"
                if 0 <= s < 86400 else str(s) for s in seconds.tolist()]
    texts = _texts(column, name)
    if texts is None:
        values = _column_values(column, name)
        if values.dtype.kind == "f":
            whole = np.isfinite(values) & (values == np.trunc(values)) & \
                (np.abs(values) < 2.0 ** 63)
            if not whole.all():
                row = int(np.argmax(~whole))
                raise ValueError(f"{name}: {values[row]!r} at row {row} is "
                                 "not an integer")
        texts = values.astype(np.int64).astype(str).tolist()
    return texts


def _first_text(column):
    """The first value of a column as the CSV loader would see its text,
    "" for a value that is no string or integer."""
    if len(column) == 0:
        return ""
    values = column.to_numpy() if hasattr(column, "to_numpy") else np.asarray(column)
    if values.ndim != 1 or len(values) == 0:
        return ""
    value = values[0]
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    if isinstance(value, str):
        return value
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        return str(int(value))
    return ""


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


def _adjusted(records, adjusted):
    """--adjust over the records: where close and adjusted close are finite
    and not zero, open, high and low times adjusted / close, and the close
    the adjusted close; the other records keep their prices."""
    close = records["close"]
    ok = (np.isfinite(close) & (close != 0) & np.isfinite(adjusted)
          & (adjusted != 0))
    factor = adjusted[ok] / close[ok]
    for name in ("open", "high", "low"):
        records[name][ok] = records[name][ok] * factor
    records["close"][ok] = adjusted[ok]


def records_from_columns(data, *, columns=None, close_only=False,
                         time_format=None, epoch=None, tz=None,
                         adjust=False) -> np.ndarray:
    """A new KLINE_DTYPE array from named columns.

    ``data`` is a pandas DataFrame or any mapping (a dict of arrays or
    lists) of columns of one length. The columns are found by name as
    ``read_csv`` finds them in a header (any order and case, the usual
    names such as ``Date``, ``Datetime``, ``Vol``, instrument prefixes such
    as ``MSFT.Open``; other columns ignored); ``columns`` names them
    explicitly, e.g. ``{"close": "Adj Close"}``. When no column is the
    date, an ``index`` or ``Unnamed: 0`` column whose first value is a
    calendar date is, and otherwise a DatetimeIndex.

    The date and time columns are read by ``read_csv``'s rules, one rule
    for both: strings in its forms, integers in decimal (a calendar
    yyyymmdd; Unix times in a column named timestamp, time, epoch, unix or
    open_time; integer times decided over the column, ``time_format``
    saying it where the values do not), datetime64 values (tz-aware ones
    as written, or with ``tz`` in that zone; whole seconds) and timedelta64
    times. ``epoch``, ``tz`` and ``adjust`` as in ``read_csv``. Float
    columns are accepted for both when every value is a whole number.
    Prices and volume become float64, pandas' missing values (NaN, NA)
    NaN. Without time the time is the date's (0 when it has none), without
    volume the volume is 0, without open, high and low (``close_only``)
    they are NaN. The padding bytes are zero.

    Raises TypeError (not a mapping, a non-numeric column) or ValueError (a
    missing or doubled column, columns of different lengths, a date or time
    that is not read: a fraction of a second, no calendar date, an
    ambiguous integer time column), naming the column or row.
    """
    if not isinstance(data, Mapping) and not hasattr(data, "columns"):
        raise TypeError(
            "records: expected a KLINE_DTYPE array, a pandas DataFrame or a "
            f"mapping of columns, not {type(data).__name__}"
        )
    keys = list(data.columns if hasattr(data, "columns") else data.keys())
    names = [str(key) for key in keys]
    first_row = [_first_text(data[key]) for key in keys]
    index = getattr(data, "index", None)
    options = dict(columns=columns, close_only=bool(close_only),
                   adjust=bool(adjust))
    try:
        fields, _ = _core.match_columns(names, first_row, **options)
    except ValueError:
        # The DatetimeIndex that pandas gives a time series is its date.
        if getattr(getattr(index, "dtype", None), "kind", None) != "M":
            raise
        names = names + ["date"]
        first_row = first_row + [""]
        fields = _core.match_columns(names, first_row, **options)[0][:-1]
    kinds = COLUMNS + ("adjusted",)
    source = {kinds[f]: data[key] for key, f in zip(keys, fields) if f >= 0}
    if "date" not in source:
        source["date"] = index
    lengths = {name: len(column) for name, column in source.items()}
    if len(set(lengths.values())) > 1:
        raise ValueError(
            "records: the columns differ in length: "
            + ", ".join(f"{n} {length}" for n, length in lengths.items())
        )
    records = np.zeros(lengths["date"], dtype=KLINE_DTYPE)
    dates = _field_texts(source["date"], "date", tz)
    times = _field_texts(source["time"], "time") if "time" in source else []
    if tuple(names) == KLINE_DTYPE.names:
        # The package's own records as a frame: the tool's own form, whose
        # integers are taken as they are (seconds after midnight), as a CSV
        # file with the tool's own header.
        order = [names.index(name) for name in COLUMNS]
        names = list(COLUMNS)
        first_row = [first_row[i] for i in order]
    records["date"], records["time"], _ = _core.read_date_times(
        names, first_row, dates, times, time_format=time_format or "",
        epoch=epoch or "", tz=tz or "", **options)
    for name in ("open", "high", "low", "close", "volume"):
        if name in source:
            records[name] = _column_values(source[name], name).astype(
                np.float64, copy=False)
        else:
            records[name] = 0.0 if name == "volume" else np.nan
    if adjust:
        _adjusted(records, _column_values(source["adjusted"], "adjusted")
                  .astype(np.float64, copy=False))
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
