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
reading, at the decimals that the bars carry (build_ta_data's result, a
DataFrame's ``attrs["decimals"]``); ``to_datetime`` turns date and time
back into timestamps.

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

# The package's face: each name is defined in a private module beside this
# one, by job (_building, _frames, _files, _bars, _report, _rules).
from ._bars import to_datetime, to_prices
from ._building import build_ta_data
from ._core import (
    BAR_DTYPE,
    KLINE_DTYPE,
    MAX_PRICE_DECIMALS,
    NO_VALUE,
    NO_VOLUME,
    BuildResult,
    ReportedBuildResult,
    __version__,
)
# What the builder did with a record: one bit per kind (RepairReport.flags).
from ._core import (CLOSE_FROM_OPEN, DID_NOT_FIT, DROPPED, HIGH_RAISED, LOW_LOWERED,
                    LOW_RAISED, NOT_FINITE, OPEN_FROM_LAST_CLOSE, REPAIRED,
                    VOLUME_CLEARED)
from ._files import load_bars, read_csv, read_raw, to_csv
from ._frames import COLUMNS, records_from_columns
from ._report import PRICE_FIELDS, PriceFitWarning, RepairReport, describe_flags
from ._rules import is_date_valid, is_price_valid, is_time_valid, is_volume_valid

__all__ = [
    "BAR_DTYPE",
    "BuildResult",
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
    "ReportedBuildResult",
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
    "load_bars",
    "read_csv",
    "read_raw",
    "records_from_columns",
    "to_csv",
    "to_datetime",
    "to_prices",
]

# The public names are the package's own, wherever they are defined
# (reprs, pickles, doctest and help find them here).
for _name in __all__:
    if isinstance(globals()[_name], (type, type(to_prices))):
        globals()[_name].__module__ = __name__
del _name
