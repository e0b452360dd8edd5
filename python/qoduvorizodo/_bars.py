"""Bars read back for people: prices as numbers, dates and times as
timestamps."""

from __future__ import annotations

import numpy as np

from ._checks import _int_argument
from ._core import (BAR_DTYPE, MAX_PRICE_DECIMALS, NO_VALUE, BuildResult,
                    ReportedBuildResult)
from ._frames import _PRICES, COLUMNS, _is_dataframe


# BAR_DTYPE with the prices as float64: what to_prices gives for an array.
_PRICE_DTYPE = np.dtype([(name, np.float64 if name in _PRICES else
                          BAR_DTYPE.fields[name][0]) for name in COLUMNS])


def _carried_decimals(bars):
    """(bars, the decimals they carry or None): build_ta_data's result
    (and load_bars') carries them beside the bars, a DataFrame of bars in
    its attrs["decimals"]."""
    if isinstance(bars, (BuildResult, ReportedBuildResult)):
        return bars.bars, bars.decimals
    if _is_dataframe(bars):
        return bars, bars.attrs.get("decimals")
    return bars, None


def to_prices(bars, decimals=None):
    """The bars' prices as float64 numbers, for people to read and plot.

    bars: build_ta_data's result (or load_bars'), a DataFrame of bars
        (build_ta_data's, or any with integer columns open, high, low,
        close) or a BAR_DTYPE array.
    decimals: the decimals the bars were built with, at most
        MAX_PRICE_DECIMALS; zero or negative: units of 1. By default those
        that the bars carry: the result's ``decimals``, a DataFrame's
        ``attrs["decimals"]``; an array carries none, so it needs them.

    Returns a new object of the same kind as the bars: an array with
    BAR_DTYPE's fields and the four prices as float64, or a copy of the
    DataFrame with float64 prices, each price unit divided by 10**decimals
    (the nearest double to the decimal price) and NO_VALUE as NaN. A view
    for people, not a round trip: the units are what the library computes
    with, and building from these prices need not give the same units back.
    Raises TypeError for other input and ValueError for decimals out of
    range, none known, or other than those the bars carry.
    """
    bars, carried = _carried_decimals(bars)
    if carried is not None:
        carried = _int_argument(carried, "the bars' decimals")
    if decimals is None:
        if carried is None:
            raise ValueError(
                "decimals: these bars carry none (an array does not); pass "
                "the decimals they were built at, or build_ta_data's result")
        decimals = carried
    decimals = _int_argument(decimals, "decimals")
    if carried is not None and decimals != carried:
        raise ValueError(f"decimals {decimals}: the bars were built at "
                         f"{carried} decimals")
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


def to_datetime(bars):
    """The bars' (or records') date and time as timestamps: the inverse of
    the readers' conversion of calendar dates and times of day.

    bars: build_ta_data's result, a DataFrame, or any array with the
        integer fields date (yyyymmdd) and time (seconds after midnight).

    Returns datetime64[s] values, the date at midnight plus the time: an
    array for an array, a DatetimeIndex (named "datetime") for a DataFrame,
    a row each. A date that is no calendar date (0, negative, 20250230)
    or a time outside 0 to 86400 gives NaT.
    """
    bars, _ = _carried_decimals(bars)
    frame = _is_dataframe(bars)
    try:
        date = np.asarray(bars["date"]).astype(np.int64)
        time = np.asarray(bars["time"]).astype(np.int64)
    except (KeyError, IndexError, ValueError, TypeError):
        raise TypeError("bars: expected bars or records with the fields date "
                        f"and time, not {type(bars).__name__}") from None
    year, month, day = date // 10000, date // 100 % 100, date % 100
    usable = ((year >= 1) & (year <= 9999) & (month >= 1) & (month <= 12)
              & (day >= 1) & (time >= 0) & (time <= 86400))
    year, month, day = (np.where(usable, part, 1) for part in (year, month, day))
    months = (year - 1970).astype("datetime64[Y]").astype("datetime64[M]") \
        + (month - 1).astype("timedelta64[M]")
    days = months.astype("datetime64[D]") + (day - 1).astype("timedelta64[D]")
    usable &= days.astype("datetime64[M]") == months  # the day is in its month
    stamps = days.astype("datetime64[s]") + time.astype("timedelta64[s]")
    stamps[~usable] = np.datetime64("NaT")
    if frame:
        import pandas as pd

        return pd.DatetimeIndex(stamps, name="datetime")
    return stamps
