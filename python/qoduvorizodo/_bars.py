"""Bars read back for people: prices as numbers."""

from __future__ import annotations

import numpy as np

from ._checks import _int_argument
from ._core import BAR_DTYPE, MAX_PRICE_DECIMALS, NO_VALUE
from ._frames import _PRICES, COLUMNS, _is_dataframe


# BAR_DTYPE with the prices as float64: what to_prices gives for an array.
_PRICE_DTYPE = np.dtype([(name, np.float64 if name in _PRICES else
                          BAR_DTYPE.fields[name][0]) for name in COLUMNS])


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
