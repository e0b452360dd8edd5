"""build_ta_data: records of any accepted form handed to BuildTAData."""

from __future__ import annotations

import numpy as np

from . import _core
from ._checks import _bool_argument, _int_argument
from ._core import BAR_DTYPE, KLINE_DTYPE, BuildResult, ReportedBuildResult
from ._frames import _bar_frame, _is_dataframe, records_from_columns
from ._report import _with_report


def _has_kline_layout(dtype):
    """Whether `dtype` has KLINE_DTYPE's layout: the seven fields with their
    formats (byte order included) and offsets, and the itemsize; other
    fields, such as named padding, lie in bytes that are never read.

    The extension asks this once per dtype and remembers the answer.
    """
    if dtype == KLINE_DTYPE:
        return True
    if (dtype.fields is None or dtype.hasobject
            or dtype.itemsize != KLINE_DTYPE.itemsize):
        return False
    fields = dtype.fields
    return all(name in fields and fields[name][:2] == (form, offset)
               for name, (form, offset) in KLINE_DTYPE.fields.items())


def _kline_view(records):
    """`records` as KLINE_DTYPE when its dtype has the same layout, or as given."""
    dtype = records.dtype
    if dtype == KLINE_DTYPE or not _has_kline_layout(dtype):
        return records
    return records.view(KLINE_DTYPE)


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
                  strict=False, time_format=None, epoch=None, tz=None,
                  adjust=False):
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
    time_format, epoch, tz, adjust: how a DataFrame's or mapping's columns
        are read, as records_from_columns takes them; for other records
        they must stay unset.

    Returns the tuple (bars, max_volume) in either form, and with report the
    tuple (bars, max_volume, report): a BuildResult (ReportedBuildResult),
    whose fields are named as well, with ``decimals`` beside them, the
    decimals the bars were built at (a DataFrame's ``attrs["decimals"]``
    too): to_prices reads them from there. bars has one bar per record with a
    valid date, in record order: a new BAR_DTYPE array, or with as_frame a
    DataFrame with the columns of BAR_DTYPE whose index is the input
    DataFrame's index at the rows that gave a bar (a DatetimeIndex stays
    one), or for other input those rows' positions. max_volume is the
    largest bar volume as a float, -1.0 when no bar was built. When a finite
    price does not fit the price units (too many decimals for the prices),
    warns with PriceFitWarning and the tool's text; so too, strict or not,
    when positive prices round to 0 price units (too few decimals).

    Raises ValueError when BuildTAData fails (no records; decimals above
    MAX_PRICE_DECIMALS), for an array that is not 1-D and C-contiguous, and
    for a date or time outside 32 bits; TypeError for a wrong dtype or type,
    a non-numeric column, or a flag that is not a bool; MemoryError, before
    any record is read, when the bars of so many records could never fit.
    The build runs with the GIL released; the records must not change while
    it runs.
    """
    if not (report or as_frame or time_format or epoch or tz or adjust):
        # The common call, checked and built in one step (None: any other).
        built = _core.build_plain(records, decimals, class_code, subclass_code,
                                  close_only, count_ex, strict)
        if built is not None:
            return built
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
    adjust = _bool_argument(adjust, "adjust")
    if isinstance(records, np.ndarray) and (time_format or epoch or tz or
                                            adjust):
        raise ValueError(
            "time_format, epoch, tz and adjust read named columns; these "
            "records are an array already")
    if isinstance(records, np.ma.MaskedArray):
        records = _kline_view(_unmasked(records))
    elif isinstance(records, np.ndarray):
        records = _kline_view(records)
    else:
        records = records_from_columns(
            records, close_only=close_only, time_format=time_format,
            epoch=epoch, tz=tz, adjust=adjust)
    if records.ndim == 1:
        _check_room(len(records))
    if auto:
        decimals = _core.auto_decimals(records, close_only=close_only)
    built = _with_report(_core.build_ta_data(
        records, decimals=decimals, class_code=class_code,
        subclass_code=subclass_code, close_only=close_only,
        count_ex=count_ex, report=report), decimals, strict)
    bars = built[0]
    if as_frame:
        frame = _bar_frame(bars, records, index)
        frame.attrs["decimals"] = decimals
        built = (frame,) + built[1:]
    return (ReportedBuildResult if report else BuildResult)(built + (decimals,))
