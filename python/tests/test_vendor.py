"""Vendor-style files (tests/data/vendor, written by make_vendor.py): each
is read by read_csv, by the tool and, through pandas, by the DataFrame
input into the records that pandas.read_csv and the date conversion give,
bit for bit."""
import io
from pathlib import Path

import io

import numpy as np
import pandas as pd
import pytest

import qoduvorizodo as q

from conftest import tool_bars

VENDOR = Path(__file__).resolve().parents[2] / "tests" / "data" / "vendor"

# file -> pandas.read_csv arguments, and the columns of each field (None:
# the index); "time" absent: the date's time of day.
FILES = {
    "yahoo_daily.csv": ({}, dict(date="Date", open="Open", high="High",
                                 low="Low", close="Close", volume="Volume")),
    "pandas_daily.csv": ({"index_col": 0}, dict(date=None, open="Open",
                                               high="High", low="Low",
                                               close="Close",
                                               volume="Volume")),
    "pandas_intraday.csv": ({"index_col": "Datetime"},
                            dict(date=None, open="Open", high="High",
                                 low="Low", close="Close", volume="Volume")),
    "r_write_csv.csv": ({"index_col": 0}, dict(date="Date", open="Open",
                                              high="High", low="Low",
                                              close="Close",
                                              volume="Volume")),
    "metatrader.csv": ({}, dict(date="<DATE>", time="<TIME>", open="<OPEN>",
                                high="<HIGH>", low="<LOW>", close="<CLOSE>",
                                volume="<VOL>")),
}


def pandas_records(name):
    """The records as pandas reads the file, dates converted by pandas."""
    kwargs, fields = FILES[name]
    frame = pd.read_csv(VENDOR / name, float_precision="round_trip", **kwargs)
    expected = np.zeros(len(frame), dtype=q.KLINE_DTYPE)
    dates = frame.index if fields["date"] is None else frame[fields["date"]]
    if dates.dtype.kind in "iu":
        expected["date"] = dates
    else:
        stamps = pd.to_datetime(pd.Series(dates))
        expected["date"] = (stamps.dt.year * 10000 + stamps.dt.month * 100 +
                            stamps.dt.day)
        expected["time"] = (stamps.dt.hour * 3600 + stamps.dt.minute * 60 +
                            stamps.dt.second)
    if "time" in fields:
        expected["time"] = pd.to_timedelta(frame[fields["time"]]).dt.seconds
    for field in ("open", "high", "low", "close", "volume"):
        expected[field] = frame[fields[field]].to_numpy(np.float64)
    return frame, expected


def assert_same(records, expected):
    """The same dates and times, and the same doubles bit for bit (NaN in
    the same places)."""
    assert records.dtype == q.KLINE_DTYPE
    assert np.array_equal(records["date"], expected["date"])
    assert np.array_equal(records["time"], expected["time"])
    for field in q.COLUMNS[2:]:
        a, b = records[field], expected[field]
        assert (np.isnan(a) == np.isnan(b)).all(), field
        assert (a[~np.isnan(a)].view(np.uint64) ==
                b[~np.isnan(b)].view(np.uint64)).all(), field


@pytest.mark.parametrize("name", sorted(FILES))
def test_vendor_files_read_as_pandas_reads_them(name):
    frame, expected = pandas_records(name)
    assert_same(q.read_csv(VENDOR / name), expected)
    with open(VENDOR / name, "rb") as file:
        assert_same(q.read_csv(file), expected)


@pytest.mark.parametrize("name", sorted(FILES))
def test_the_dataframe_road_gives_the_same_records(name):
    kwargs, _ = FILES[name]
    frame = pd.read_csv(VENDOR / name, float_precision="round_trip", **kwargs)
    if name.startswith("pandas"):
        frame.index = pd.to_datetime(frame.index)  # a DatetimeIndex
    elif "Date" in frame:
        frame["Date"] = pd.to_datetime(frame["Date"])  # datetime64
    assert_same(q.records_from_columns(frame), pandas_records(name)[1])


@pytest.mark.parametrize("name", sorted(FILES))
def test_the_tool_builds_the_same_bars(tadata, name):
    out, max_volume = tool_bars(tadata, VENDOR / name, "--decimals", 2)
    bars, volume = q.build_ta_data(q.read_csv(VENDOR / name), decimals=2)
    assert q.to_csv(bars) == out
    assert volume == max_volume


def test_columns_by_name_option_and_refusals(tmp_path):
    path = VENDOR / "yahoo_daily.csv"
    adjusted = q.read_csv(path, columns={"close": "Adj Close"})
    frame = pd.read_csv(path, float_precision="round_trip")
    assert np.array_equal(adjusted["close"], frame["Adj Close"],
                          equal_nan=True)
    assert np.array_equal(q.read_csv(path, columns="close=adj close")["close"],
                          adjusted["close"], equal_nan=True)
    with pytest.raises(ValueError, match='"price" is not a field'):
        q.read_csv(path, columns={"price": "Close"})
    bad = tmp_path / "offset.csv"
    bad.write_text("Date,Close\n2025-01-02T15:00:00+08:00,1\n")
    with pytest.raises(ValueError, match="line 2: date .* has a UTC offset"):
        q.read_csv(bad, close_only=True)
    frame = pd.DataFrame({"Close": [1.0]},
                         index=pd.DatetimeIndex(["2025-01-02 15:00:00.5"]))
    with pytest.raises(ValueError, match="fraction of a second"):
        q.records_from_columns(frame, close_only=True)
    with pytest.raises(ValueError, match="no open column"):
        q.records_from_columns(frame)
    frame = pd.DataFrame({"Date": ["2025-02-30"], "Close": [1.0]})
    with pytest.raises(ValueError, match="row 0: date \"2025-02-30\" is not a "
                                         "calendar date"):
        q.records_from_columns(frame, close_only=True)


@pytest.mark.parametrize("columns, message", [
    ({"close": None}, "columns: expected a column name (str) for the close, not NoneType"),
    ({1: "Close"}, "columns: expected fields as str, not int"),
    (["close"], 'columns: expected a mapping of fields to names or "field=name,...", not list'),
])
def test_columns_that_are_not_names_are_a_type_error(columns, message):
    frame = pd.DataFrame({"Date": ["2025-01-02"], "Close": [1.0]})
    for read in (q.read_csv, q.records_from_columns):
        given = io.BytesIO(frame.to_csv(index=False).encode()) \
            if read is q.read_csv else frame
        with pytest.raises(TypeError) as raised:
            read(given, columns=columns, close_only=True)
        assert str(raised.value) == message


def test_a_date_with_a_time_of_day_beside_a_time_column_is_one_rule():
    # A time of day written in the date, midnight too, and a time column:
    # refused by the CSV reader and the DataFrame road alike. A datetime64
    # at midnight is a date alone, as pandas reads "2025-01-02".
    text = "Date,Time,Close\n2025-01-02,3600,1\n2025-01-03 00:00,3600,1\n"
    refusal = 'date "2025-01-03 00:00" has a time of day, and the time column gives one'
    with pytest.raises(ValueError, match="line 3: " + refusal):
        q.read_csv(io.StringIO(text), close_only=True)
    with pytest.raises(ValueError, match="row 1: " + refusal):
        q.records_from_columns(pd.read_csv(io.StringIO(text)), close_only=True)
    frame = pd.read_csv(io.StringIO(text), parse_dates=["Date"])
    records = q.records_from_columns(frame, close_only=True)
    assert records[["date", "time"]].tolist() == [(20250102, 3600), (20250103, 3600)]
    frame.loc[1, "Date"] += pd.Timedelta(hours=15)
    with pytest.raises(ValueError, match='row 1: date "2025-01-03 15:00:00" has a time of day'):
        q.records_from_columns(frame, close_only=True)


def test_one_column_named_for_two_fields_is_refused_as_such():
    frame = pd.DataFrame({"Day": [20250102], "Close": [1.0]})
    text = io.BytesIO(frame.to_csv(index=False).encode())
    for read, given in ((q.read_csv, text), (q.records_from_columns, frame)):
        with pytest.raises(ValueError, match='^(records: )?columns: "Day" is named '
                           "for the date and the time; a column gives one field$"):
            read(given, columns={"date": "Day", "time": "Day"}, close_only=True)
