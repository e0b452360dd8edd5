"""Properties of build_ta_data over any records (Hypothesis): the bars'
invariants, the rows they come from, and the input and output forms."""

import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import qoduvorizodo as q

# Any double is drawn, so prices beyond the price units are expected; the
# warning itself is checked in test_the_default_warning_is_the_reports.
pytestmark = pytest.mark.filterwarnings("ignore::qoduvorizodo.PriceFitWarning")

# A few seconds in all; no example database in the source tree.
BOUNDED = settings(max_examples=80, deadline=None, database=None)

INT32 = st.integers(-(2**31), 2**31 - 1)
# Dates near the edge of the rule as often as ordinary ones.
DATES = st.one_of(st.sampled_from([0, -1, 1, q.NO_VALUE, 2**31 - 1]),
                  st.integers(20200101, 20301231), INT32)
# Any double, and prices near the ones a feed sends.
PRICES = st.one_of(st.floats(allow_nan=True, allow_infinity=True),
                   st.floats(-1000.0, 1000.0),
                   st.sampled_from([0.0, -0.0, 21474836.47, 21474836.48,
                                    -21474836.48, -21474836.49, 2147483647.5,
                                    -2147483648.5, 1e10, -1e10]))
VOLUMES = st.one_of(st.floats(allow_nan=True, allow_infinity=True),
                    st.sampled_from([q.NO_VOLUME, -0.0, 0.0]))
OPTIONS = st.fixed_dictionaries({
    "decimals": st.integers(-3, q.MAX_PRICE_DECIMALS),
    "codes": st.sampled_from([(0, 0), (6, 1), (1, 6), (6, 0)]),
    "close_only": st.booleans(),
})


@st.composite
def kline_records(draw):
    count = draw(st.integers(1, 40))

    def column(dtype, elements):
        return draw(hnp.arrays(dtype, count, elements=elements))

    records = np.zeros(count, dtype=q.KLINE_DTYPE)
    records["date"] = column(np.int32, DATES)
    records["time"] = column(np.int32, INT32)
    for name in ("open", "high", "low", "close"):
        records[name] = column(np.float64, PRICES)
    records["volume"] = column(np.float64, VOLUMES)
    return records


def build(records, options, **extra):
    class_code, subclass_code = options["codes"]
    return q.build_ta_data(records, decimals=options["decimals"],
                           class_code=class_code, subclass_code=subclass_code,
                           close_only=options["close_only"], **extra)


@BOUNDED
@given(kline_records(), OPTIONS)
def test_bars_keep_the_invariants_and_come_from_the_dated_records(records,
                                                                  options):
    bars, max_volume = build(records, options)
    assert bars.dtype == q.BAR_DTYPE
    assert (bars["low"] <= bars["open"]).all()
    assert (bars["low"] <= bars["close"]).all()
    assert (bars["high"] >= bars["open"]).all()
    assert (bars["high"] >= bars["close"]).all()
    assert q.is_volume_valid(bars["volume"]).all()
    # One bar per record with a positive date, in order, date and time as
    # they were.
    kept = np.flatnonzero(records["date"] > 0)
    assert len(bars) == len(kept) <= len(records)
    assert bars["date"].tolist() == records["date"][kept].tolist()
    assert bars["time"].tolist() == records["time"][kept].tolist()
    assert max_volume == (bars["volume"].max() if len(bars) else -1.0)


@BOUNDED
@given(kline_records(), OPTIONS)
def test_every_input_form_gives_the_same_bars_and_the_frame_agrees(records,
                                                                   options):
    bars, max_volume = build(records, options)
    columns = {name: records[name] for name in q.COLUMNS}
    index = pd.date_range("2025-01-02", periods=len(records), freq="D")
    frame = pd.DataFrame(columns, index=index)
    kept = np.flatnonzero(records["date"] > 0)

    for form in (columns, {name: c.tolist() for name, c in columns.items()},
                 frame):
        again, again_max = build(form, options, as_frame=False)
        assert again.tobytes() == bars.tobytes()
        assert again_max == max_volume

    out, frame_max = build(frame, options)
    assert isinstance(out.index, pd.DatetimeIndex)
    pd.testing.assert_index_equal(out.index, index[kept])
    assert out.to_records(index=False).tobytes() == bars.tobytes()
    assert frame_max == max_volume
    positions, _ = build(records, options, as_frame=True)
    assert positions.index.tolist() == kept.tolist()
    assert positions.to_records(index=False).tobytes() == bars.tobytes()


@BOUNDED
@given(kline_records(), OPTIONS)
def test_the_default_warning_is_the_reports(records, options):
    # Without a report the same warnings (the fit's, then the prices that
    # round to 0 units), and the same refusal with strict=True, as with one.
    _, _, report = build(records, options, report=True)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", q.PriceFitWarning)
        build(records, options)
    assert [str(w.message) for w in caught] == [
        text for text in (report.warning, report.zeros) if text]
    assert bool(report.zeros) == (report.counts["to_zero"] > 0)
    if report.warning:
        with pytest.raises(ValueError, match="^records: "):
            build(records, options, strict=True)
    else:
        build(records, options, strict=True)
