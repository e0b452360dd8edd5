"""What the builder did with the records: the report, the fit warning and
the kinds of repair in words."""

from __future__ import annotations

import warnings


from . import _core
from ._checks import _int_argument
from ._frames import _PRICES


# The per-price bits: DID_NOT_FIT and NOT_FINITE hold one bit per price, in
# this order from their lowest bit (OPEN_DID_NOT_FIT is DID_NOT_FIT & -DID_NOT_FIT).
PRICE_FIELDS = _PRICES


class PriceFitWarning(UserWarning):
    """Finite prices did not fit the 32-bit price units at the decimals, or
    positive prices rounded to 0 units: the builder made them no values (0
    is one under most class codes) and repaired them from other prices."""


class RepairReport:
    """What build_ta_data's BuildTAData did with the records.

    counts: a dict of ints: records, bars, dropped (invalid date, no bar),
        repaired (records with any repair), open, high, low, close, volume
        (records per kind of repair), did_not_fit (finite prices beyond 32
        bits in price units), not_finite (NaN or infinite prices), decimals
        (the decimals used), fit_decimals (the most decimals, 0 to 9, at
        which every finite price fits; -1 when none), to_zero (positive
        prices whose price units are 0).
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
    zeros: the tool's warning text when positive prices round to 0 price
        units (counts["to_zero"] of them), else "".
    """

    __slots__ = ("counts", "record", "flags", "dropped", "warning", "zeros")

    def __init__(self, counts, record, flags, dropped, warning, zeros=""):
        self.counts = counts
        self.record = record
        self.flags = flags
        self.dropped = dropped
        self.warning = warning
        self.zeros = zeros

    def __repr__(self):
        return f"RepairReport(counts={self.counts!r})"


def describe_flags(flags) -> str:
    """The kinds of one flags value in words, as ``tadata --report`` writes
    them: ``"open from the last close; open not finite"`` ("" for 0)."""
    return _core.describe_fate(_int_argument(flags, "flags") & 0xFFFF)


def _with_report(built, decimals, strict):
    """The warning or refusal for prices that do not fit and the warning for
    prices that round to 0 units, as the build noted them, and the report
    whose arrays the build made from its own pass: `built` is what
    _core.build_ta_data returned."""
    bars, max_volume, warning, zeros = built[:4]
    if warning:
        if strict:
            raise ValueError(f"records: {warning}")
        warnings.warn(warning, PriceFitWarning, stacklevel=3)
    if zeros:
        warnings.warn(zeros, PriceFitWarning, stacklevel=3)
    if len(built) == 4:
        return bars, max_volume
    counts, record, flags, dropped = built[4:]
    counts["decimals"] = decimals
    return bars, max_volume, RepairReport(counts, record, flags, dropped,
                                          warning, zeros)
