"""What build_ta_data reports of the builder's repairs: against a numpy model
of the builder's steps on fault-heavy series, against the tool's --report,
on the sample data; decimals="auto" and strict=True."""
import warnings

import numpy as np
import pytest

import qoduvorizodo as q
from conftest import UNFIT_PRICES, generated_records

INT32_MIN = -(2**31)


def units(prices, decimals):
    """Price units: half away from zero on the double product; NaN,
    infinities and what does not fit 32 bits give NO_VALUE (int64 here)."""
    with np.errstate(invalid="ignore", over="ignore"):
        product = prices * float(10 ** max(decimals, 0))
        rounded = np.trunc(np.where(product >= 0.0, product + 0.5, product - 0.5))
        fits = (rounded >= INT32_MIN + 1) & (rounded <= 2**31 - 1)
        return np.where(fits, rounded, q.NO_VALUE).astype(np.int64)


def model(records, decimals, class_code, subclass_code, close_only):
    """The builder's steps in numpy, record by record where the last close
    carries over: (bars as int64 columns, expected flags per bar)."""
    kept = records[records["date"] > 0]
    u = {f: units(kept["close" if close_only else f], decimals)
         for f in ("open", "high", "low", "close")}
    anything = class_code == 6 and subclass_code == 1
    valid = (lambda p: p != q.NO_VALUE) if anything else (lambda p: p > 0)
    o, h, l, c = (u[f].copy() for f in ("open", "high", "low", "close"))
    if not close_only:
        h = np.where((o > 0) & (o > h), o, h)
        h = np.where((c > 0) & (c > h), c, h)
        l = np.where((o > 0) & ((o < l) | (l < 0)), o, l)
        l = np.where((c > 0) & ((c < l) | (l < 0)), c, l)
    first = valid(u["close"])
    last = int(u["close"][np.argmax(first)]) if first.any() else 0
    open_fails, close_fails = ~valid(o), ~valid(c)
    for i in range(len(kept)):  # the one step that needs the bar before
        if open_fails[i]:
            o[i] = last
        if close_fails[i]:
            c[i] = o[i]
        last = c[i]
    h = np.where(valid(h), h, c)
    h = np.maximum.reduce([o, h, l, c])
    l = np.where(valid(l), l, c)
    l = np.minimum.reduce([o, h, l, c])
    flags = (np.where(open_fails, q.OPEN_FROM_LAST_CLOSE, 0)
             | np.where(h > u["high"], q.HIGH_RAISED, 0)
             | np.where(l < u["low"], q.LOW_LOWERED, 0)
             | np.where(l > u["low"], q.LOW_RAISED, 0)
             | np.where(close_fails, q.CLOSE_FROM_OPEN, 0)
             | np.where(~(kept["volume"] >= 0), q.VOLUME_CLEARED, 0))
    return {"open": o, "high": h, "low": l, "close": c}, flags


SETTINGS = [(2, 0, 0, False), (2, 6, 1, False), (8, 1, 0, False), (4, 0, 0, True),
            (0, 0, 0, False)]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("decimals,class_code,subclass_code,close_only", SETTINGS)
def test_report_agrees_with_a_model_of_the_builder(seed, decimals, class_code,
                                                   subclass_code, close_only):
    records = generated_records(3000, seed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", q.PriceFitWarning)
        bars, _, report = q.build_ta_data(
            records, decimals=decimals, class_code=class_code,
            subclass_code=subclass_code, close_only=close_only, report=True)
    want_bars, want_flags = model(records, decimals, class_code, subclass_code,
                                  close_only)
    for field, column in want_bars.items():  # the model is the builder
        np.testing.assert_array_equal(bars[field], column, err_msg=field)
    np.testing.assert_array_equal(report.flags & q.REPAIRED, want_flags)
    np.testing.assert_array_equal(report.record, np.flatnonzero(records["date"] > 0))
    np.testing.assert_array_equal(report.dropped, np.flatnonzero(records["date"] <= 0))

    # The prices that did not fit or were not finite, of those read.
    kept = records[records["date"] > 0]
    for k, field in enumerate(q.PRICE_FIELDS):
        read = kept["close" if close_only else field]
        bit_fit = (q.DID_NOT_FIT & -q.DID_NOT_FIT) << k
        bit_finite = (q.NOT_FINITE & -q.NOT_FINITE) << k
        finite = np.isfinite(read)
        want_fit = finite & (units(read, decimals) == q.NO_VALUE)
        if close_only and field != "close":
            want_fit, finite = np.zeros_like(finite), np.ones_like(finite)
        np.testing.assert_array_equal((report.flags & bit_fit) != 0, want_fit)
        np.testing.assert_array_equal((report.flags & bit_finite) != 0, ~finite)
    counts = report.counts
    assert counts["bars"] == len(bars) == counts["records"] - counts["dropped"]
    assert counts["repaired"] == np.count_nonzero(want_flags)
    assert counts["low"] == np.count_nonzero(want_flags & (q.LOW_LOWERED | q.LOW_RAISED))
    assert counts["decimals"] == decimals


def test_sample_counts_and_the_tools_report(tadata, sample_csv, tmp_path):
    records = q.read_csv(sample_csv)
    bars, max_volume, report = q.build_ta_data(records, decimals=2, report=True)
    assert {k: report.counts[k] for k in
            ("dropped", "repaired", "open", "high", "low", "close", "volume")} == \
        {"dropped": 2, "repaired": 13, "open": 4, "high": 2, "low": 2, "close": 2,
         "volume": 3}
    assert report.warning == "" and report.counts["did_not_fit"] == 0
    # The repaired bars, selected by their flags.
    repaired = bars[(report.flags & q.REPAIRED) != 0]
    assert len(repaired) == 13

    status, _, err = tadata(sample_csv, "-o", tmp_path / "bars.csv",
                            "--report", tmp_path / "report.csv")
    assert status == 0, err
    lines = (tmp_path / "report.csv").read_text().splitlines()
    assert lines[0] == "record,date,time,what"
    fates = np.zeros(len(records), np.uint16)
    fates[report.record] = report.flags
    fates[report.dropped] = q.DROPPED
    want = [f"{i + 1},{records['date'][i]},{records['time'][i]},"
            f"{q.describe_flags(int(fates[i]))}" for i in np.flatnonzero(fates)]
    assert lines[1:] == want


@UNFIT_PRICES
def test_a_report_split_beside_the_build_is_the_report_split_after_it():
    # The series is built in blocks, and from 2**20 records on each block's
    # fates are counted and split into the report's arrays on a thread of
    # their own while the next block is built. A record's fate depends on
    # the records before it alone, so a prefix below that size, split where
    # it is built, has the same entries; it reaches past every boundary
    # between the blocks but the last.
    records = generated_records(2**20 + 1001, 13)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", q.PriceFitWarning)
        bars, max_volume, whole = q.build_ta_data(records, decimals=2, report=True)
        plain = q.build_ta_data(records, decimals=2)
    # The bars, their maximum and the warnings of one call.
    assert (bars.tobytes(), max_volume) == (plain.bars.tobytes(), plain.max_volume)
    assert [str(w.message) for w in caught] == [whole.warning, whole.zeros] * 2
    size = 2**20 - 1
    _, _, prefix = q.build_ta_data(records[:size], decimals=2, report=True)
    ours = whole.record < size
    np.testing.assert_array_equal(whole.record[ours], prefix.record)
    np.testing.assert_array_equal(whole.flags[ours], prefix.flags)
    np.testing.assert_array_equal(whole.dropped[whole.dropped < size], prefix.dropped)
    valid = q.is_date_valid(records["date"])
    np.testing.assert_array_equal(whole.record, np.flatnonzero(valid))
    np.testing.assert_array_equal(whole.dropped, np.flatnonzero(~valid))
    assert (whole.record.dtype, whole.flags.dtype, whole.dropped.dtype) == (
        np.int64, np.uint16, np.int64)
    counts = whole.counts
    assert counts["dropped"] == len(whole.dropped) > 0
    for name, bits in (("repaired", q.REPAIRED), ("open", q.OPEN_FROM_LAST_CLOSE),
                       ("low", q.LOW_LOWERED | q.LOW_RAISED)):
        assert counts[name] == np.count_nonzero(whole.flags & bits), name
    tail = whole.flags[~ours]
    assert tail.size > 0 and np.count_nonzero(tail & q.REPAIRED) > 0


@pytest.mark.parametrize("closes,want", [
    ([12.25, 10.0], 2),
    ([1 / 16, 3 / 16, 12.5], 4),
    ([0.1 + 0.2], 9),  # its shortest form, 0.30000000000000004, has 17
    ([123.456789123, 1.0], 7),  # nine decimals do not fit; seven do
    ([3e9], 0),
])
def test_auto_decimals(closes, want):
    records = np.zeros(len(closes), q.KLINE_DTYPE)
    records["date"] = 1
    for field in ("open", "high", "low", "close"):
        records[field] = closes
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", q.PriceFitWarning)
        bars, _, report = q.build_ta_data(records, decimals="auto", report=True)
        expected, _ = q.build_ta_data(records, decimals=want)
    assert report.counts["decimals"] == want
    np.testing.assert_array_equal(bars, expected)


def test_prices_that_do_not_fit_warn_or_are_refused(sample_csv):
    records = q.read_csv(sample_csv)
    with pytest.warns(q.PriceFitWarning, match=r"^\d+ prices do not fit 32-bit "
                      r"price units at 9 decimals; at most 8 decimals fit every price$"):
        q.build_ta_data(records, decimals=9)
    with pytest.raises(ValueError, match="^records: .* at 9 decimals"):
        q.build_ta_data(records, decimals=9, strict=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        bars, _ = q.build_ta_data(records, decimals=8, strict=True)
    assert len(bars) == 248


@pytest.mark.parametrize("decimals,error", [
    ("two", TypeError), ("Auto", TypeError), (10, ValueError)])
def test_bad_decimals(sample_csv, decimals, error):
    with pytest.raises(error):
        q.build_ta_data(q.read_csv(sample_csv), decimals=decimals, report=True)
