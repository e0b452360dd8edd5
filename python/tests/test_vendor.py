"""Vendor-style files (tests/data/vendor, written by make_vendor.py): each
is read by read_csv, by the tool and, through pandas, by the DataFrame
input into the records that pandas.read_csv and the date conversion give,
bit for bit."""
import io
import warnings
from pathlib import Path

import io

import numpy as np
import pandas as pd
import pytest

import qoduvorizodo as q

from conftest import tool_bars

VENDOR = Path(__file__).resolve().parents[2] / "tests" / "data" / "vendor"

# file -> pandas.read_csv arguments, and the columns of each field (None:
# the index); "time" absent: the date's time of day. "date" may name a
# conversion of its own (DATES): the stated conversion of the form.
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
    "hourly_hhmmss.csv": ({"dtype": {"Time": str}},
                          dict(date="Date", time=("Time", "%H%M%S"),
                               open="Open", high="High", low="Low",
                               close="Close", volume="Volume")),
    "intraday_hhmm.csv": ({"dtype": {"Time": str}},
                          dict(date="Date", time=("Time", "%H%M"),
                               open="Open", high="High", low="Low",
                               close="Close", volume="Volume")),
    "epoch_ms.csv": ({}, dict(date=("open_time", "ms"), open="open",
                              high="high", low="low", close="close",
                              volume="volume")),
    "epoch_s.csv": ({}, dict(date=("timestamp", "s"), open="open",
                             high="high", low="low", close="close",
                             volume="volume")),
    "offset_z.csv": ({}, dict(date=("time", "wall"), open="open",
                              high="high", low="low", close="close",
                              volume="volume")),
    "offset_pandas.csv": ({}, dict(date=("Datetime", "wall"), open="Open",
                                   high="High", low="Low", close="Close",
                                   volume="Volume")),
    "r_tab.tsv": ({"sep": "\t"}, dict(date="Date", open="Open", high="High",
                                      low="Low", close="Close",
                                      volume="Volume")),
    "r_write_csv2.csv": ({"sep": ";", "decimal": ",", "index_col": 0},
                         dict(date="Date", open="Open", high="High",
                              low="Low", close="Close", volume="Volume")),
    "mt_history.csv": ({"header": None, "names": list(q.COLUMNS),
                        "dtype": {"date": str, "time": str}},
                       dict(date=("date", "%Y.%m.%d"), time=("time", "%H:%M"),
                            open="open", high="high", low="low",
                            close="close", volume="volume")),
    "mt_tab.csv": ({"sep": "\t"}, dict(date=("<DATE>", "%Y.%m.%d"),
                                       time="<TIME>", open="<OPEN>",
                                       high="<HIGH>", low="<LOW>",
                                       close="<CLOSE>", volume="<VOL>")),
    "quantmod.csv": ({}, dict(date="Index", open="ABC.Open", high="ABC.High",
                              low="ABC.Low", close="ABC.Close",
                              volume="ABC.Volume")),
    "adjusted_split.csv": ({}, dict(date="Date", open="Open", high="High",
                                    low="Low", close="Close",
                                    volume="Volume")),
}


def _stamps(column, how):
    """The timestamps of a column by the stated conversion: Unix times in
    a unit, the wall time of a timestamp with an offset, or a format."""
    if how in ("s", "ms"):
        return pd.to_datetime(column, unit=how)
    if how == "wall":
        return pd.Series([pd.Timestamp(t).tz_localize(None) for t in column])
    return pd.to_datetime(column, format=how)


def pandas_records(name):
    """The records as pandas reads the file, dates converted by pandas."""
    kwargs, fields = FILES[name]
    frame = pd.read_csv(VENDOR / name, float_precision="round_trip", **kwargs)
    expected = np.zeros(len(frame), dtype=q.KLINE_DTYPE)
    date = fields["date"]
    if isinstance(date, tuple):
        stamps = _stamps(frame[date[0]], date[1])
    else:
        dates = frame.index if date is None else frame[date]
        stamps = None if dates.dtype.kind in "iu" else pd.to_datetime(
            pd.Series(dates))
        if stamps is None:
            expected["date"] = dates
    if stamps is not None:
        expected["date"] = (stamps.dt.year * 10000 + stamps.dt.month * 100 +
                            stamps.dt.day)
        expected["time"] = (stamps.dt.hour * 3600 + stamps.dt.minute * 60 +
                            stamps.dt.second)
    time = fields.get("time")
    if isinstance(time, tuple):
        clock = pd.to_datetime(frame[time[0]], format=time[1])
        expected["time"] = (clock.dt.hour * 3600 + clock.dt.minute * 60 +
                            clock.dt.second)
    elif time is not None:
        expected["time"] = pd.to_timedelta(frame[time]).dt.seconds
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
    if name.startswith("pandas_"):
        frame.index = pd.to_datetime(frame.index)  # a DatetimeIndex
    elif "Date" in frame and frame["Date"].dtype.kind not in "iu":
        frame["Date"] = pd.to_datetime(frame["Date"])  # datetime64
    assert_same(q.records_from_columns(frame), pandas_records(name)[1])


@pytest.mark.parametrize("name", sorted(FILES))
def test_the_dataframe_road_takes_the_frame_as_pandas_reads_it(name):
    # The frame of pandas.read_csv as it comes: text dates, an unnamed
    # index column, integer times without their leading zeros.
    kwargs, _ = FILES[name]
    kwargs = {k: v for k, v in kwargs.items() if k != "index_col"}
    frame = pd.read_csv(VENDOR / name, float_precision="round_trip", **kwargs)
    expected = pandas_records(name)[1]
    assert_same(q.records_from_columns(frame), expected)
    bars, volume = q.build_ta_data(frame, decimals=2, as_frame=False)
    assert np.array_equal(bars, q.build_ta_data(expected, decimals=2)[0])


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
    bad.write_text("Date,Close\n2025-01-02T15:00:00+8,1\n")
    with pytest.raises(ValueError, match="line 2: date .* has a UTC offset "
                                         "that is not"):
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
    text = "Date,Time,Close\n2025-01-02,01:00,1\n2025-01-03 00:00,01:00,1\n"
    refusal = 'date "2025-01-03 00:00" has a time of day, and the time column gives one'
    with pytest.raises(ValueError, match="line 3: " + refusal):
        q.read_csv(io.StringIO(text), close_only=True)
    with pytest.raises(ValueError, match="row 1: " + refusal):
        q.records_from_columns(pd.read_csv(io.StringIO(text)), close_only=True)
    frame = pd.read_csv(io.StringIO(text), parse_dates=["Date"])
    records = q.records_from_columns(frame, close_only=True)
    assert records[["date", "time"]].tolist() == [(20250102, 3600), (20250103, 3600)]
    # With one time of day the column holds timestamps, midnights too.
    frame.loc[1, "Date"] += pd.Timedelta(hours=15)
    with pytest.raises(ValueError, match='row 0: date "2025-01-02T00:00:00" has a time of day'):
        q.records_from_columns(frame, close_only=True)


def test_one_column_named_for_two_fields_is_refused_as_such():
    frame = pd.DataFrame({"Day": [20250102], "Close": [1.0]})
    text = io.BytesIO(frame.to_csv(index=False).encode())
    for read, given in ((q.read_csv, text), (q.records_from_columns, frame)):
        with pytest.raises(ValueError, match='^(records: )?columns: "Day" is named '
                           "for the date and the time; a column gives one field$"):
            read(given, columns={"date": "Day", "time": "Day"}, close_only=True)


def test_adjusted_prices_are_the_stated_scaling(tadata):
    """--adjust: open, high and low times adjusted close / close, the close
    the adjusted close, in double precision; a record without a close or
    adjusted close keeps its prices."""
    path = VENDOR / "adjusted_split.csv"
    frame, expected = pandas_records("adjusted_split.csv")
    close = frame["Close"].to_numpy(np.float64)
    adjusted = frame["Adj Close"].to_numpy(np.float64)
    ok = np.isfinite(close) & (close != 0) & np.isfinite(adjusted) & \
        (adjusted != 0)
    assert (~ok).sum() == 2  # the zero adjusted close and the missing close
    for field in ("open", "high", "low"):
        expected[field][ok] = expected[field][ok] * (adjusted[ok] / close[ok])
    expected["close"][ok] = adjusted[ok]
    assert_same(q.read_csv(path, adjust=True), expected)
    assert_same(q.records_from_columns(pd.read_csv(path), adjust=True),
                expected)
    out, max_volume = tool_bars(tadata, path, "--decimals", 2, "--adjust")
    bars, volume = q.build_ta_data(expected, decimals=2)
    assert q.to_csv(bars) == out
    frame_bars, _ = q.build_ta_data(pd.read_csv(path), decimals=2,
                                    adjust=True, as_frame=False)
    assert np.array_equal(frame_bars, bars)
    with pytest.raises(ValueError, match="these records are an array"):
        q.build_ta_data(expected, adjust=True)
    # Without --adjust the adjusted close is ignored and the prices stay.
    assert_same(q.read_csv(path), pandas_records("adjusted_split.csv")[1])
    with pytest.raises(ValueError, match="no adjusted close column"):
        q.read_csv(VENDOR / "pandas_daily.csv", adjust=True)


def test_forms_the_values_do_not_tell_are_named_by_options(tmp_path):
    path = tmp_path / "hhmm.csv"
    path.write_text("Date,Time,Close\n20250102,930,1\n20250102,1600,2\n")
    with pytest.raises(ValueError, match="line 1: time column holds integer "
                                         "times that read as seconds after "
                                         "midnight, HHMMSS and HHMM alike"):
        q.read_csv(path, close_only=True)
    records = q.read_csv(path, close_only=True, time_format="hhmm")
    assert records["time"].tolist() == [34200, 57600]
    frame = pd.read_csv(path)
    with pytest.raises(ValueError, match="records: time column holds"):
        q.records_from_columns(frame, close_only=True)
    assert q.records_from_columns(frame, close_only=True,
                                  time_format="hhmm")["time"].tolist() == \
        [34200, 57600]
    with pytest.raises(ValueError, match="time_format: \"HHMM\" is not"):
        q.read_csv(path, time_format="HHMM")

    path.write_text("timestamp,close\n86400,1\n")
    with pytest.raises(ValueError, match="is not a calendar date yyyymmdd"):
        q.read_csv(path, close_only=True)
    assert q.read_csv(path, close_only=True, epoch="s")["date"].tolist() == \
        [19700102]
    path.write_text("Date;Close;Volume\n2025-01-02;1,5;7\n")
    assert q.read_csv(path, close_only=True)["close"].tolist() == [1.5]
    with pytest.raises(ValueError, match="line 1: the first line is neither"):
        q.read_csv(path, close_only=True, sep=",")


@pytest.mark.skipif(not q._core.tz_available(), reason="no tz database")
def test_offsets_and_unix_times_in_a_zone():
    path = VENDOR / "offset_z.csv"
    frame, _ = pandas_records("offset_z.csv")
    local = pd.to_datetime(frame["time"]).dt.tz_convert("Asia/Tokyo")
    expected_dates = (local.dt.year * 10000 + local.dt.month * 100 +
                      local.dt.day).tolist()
    expected_times = (local.dt.hour * 3600 + local.dt.minute * 60 +
                      local.dt.second).tolist()
    for records in (q.read_csv(path, tz="Asia/Tokyo"),
                    q.records_from_columns(frame, tz="Asia/Tokyo"),
                    q.records_from_columns(
                        frame.assign(time=pd.to_datetime(frame["time"])),
                        tz="Asia/Tokyo")):
        assert records["date"].tolist() == expected_dates
        assert records["time"].tolist() == expected_times
    ms = q.read_csv(VENDOR / "epoch_ms.csv", tz="America/New_York")
    stamps = pd.to_datetime(pd.read_csv(VENDOR / "epoch_ms.csv")["open_time"],
                            unit="ms", utc=True).dt.tz_convert(
                                "America/New_York")
    assert ms["date"].tolist() == (stamps.dt.year * 10000 +
                                   stamps.dt.month * 100 +
                                   stamps.dt.day).tolist()
    with pytest.raises(ValueError, match="tz: \"Nowhere/City\": is not a zone"):
        q.read_csv(path, tz="Nowhere/City")


def test_a_close_series_frame_and_pandas_own_frame_build():
    frame = pd.DataFrame({"Date": ["2025-01-02", "2025-01-03"],
                          "Close": [1.5, 2.5]})
    bars, volume = q.build_ta_data(frame, close_only=True, decimals=1,
                                   as_frame=False)
    assert bars["close"].tolist() == [15, 25]
    assert bars["volume"].tolist() == [0.0, 0.0]
    # No volume column: volume 0, which is no repair.
    records = q.records_from_columns(frame, close_only=True)
    assert records["volume"].tolist() == [0.0, 0.0]
    _, _, report = q.build_ta_data(frame, close_only=True, report=True)
    assert report.counts["volume"] == 0
    # pandas' own file as pandas.read_csv gives it: "Unnamed: 0" the date.
    frame = pd.read_csv(VENDOR / "pandas_daily.csv")
    assert frame.columns[0] == "Unnamed: 0"
    bars, _ = q.build_ta_data(frame, decimals=2, as_frame=False)
    expected, _ = q.build_ta_data(q.read_csv(VENDOR / "pandas_daily.csv"),
                                  decimals=2)
    assert np.array_equal(bars, expected)


def test_the_package_own_records_as_a_frame_build_as_the_array():
    # The sample has dates 0 and negative (no bar) and times in seconds
    # (54000): as a frame of KLINE_DTYPE's columns they read as they are.
    records = q.read_csv(VENDOR.parents[2] / "examples" / "data" / "daily.csv")
    expected, volume = q.build_ta_data(records, decimals=2)
    bars, frame_volume = q.build_ta_data(pd.DataFrame(records), decimals=2,
                                         as_frame=False)
    assert np.array_equal(bars, expected) and frame_volume == volume
    # The same columns in another order are a vendor's: the time column's
    # form is asked for, as a CSV file with that header would be.
    shuffled = pd.DataFrame(records)[["date", "time", "open", "close", "high",
                                      "low", "volume"]]
    with pytest.raises(ValueError, match="time_format="):
        q.build_ta_data(shuffled, decimals=2)


def test_prices_that_round_to_zero_are_warned_of():
    # The smallest price first: every form keeps it, not the last one seen.
    records = np.zeros(2, dtype=q.KLINE_DTYPE)
    records["date"] = [20250102, 20250103]
    for name, values in (("open", [0.0001, 0.004]), ("high", [1, 0.0061]),
                         ("low", [0.0001, 0.0039]), ("close", [1, 0.0044])):
        records[name] = values
    text = ("5 prices round to 0 price units at 2 decimals; 4 decimals keep "
            "every price above 0")
    for extra in ({}, {"as_frame": True}, {"strict": True},
                  {"strict": True, "as_frame": True}):
        with pytest.warns(q.PriceFitWarning, match=f"^{text}$"):
            q.build_ta_data(records, decimals=2, **extra)  # strict: not refused
    with pytest.warns(q.PriceFitWarning, match=f"^{text}$"):
        _, _, report = q.build_ta_data(records, decimals=2, report=True)
    assert (report.zeros, report.counts["to_zero"]) == (text, 5)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _, _, report = q.build_ta_data(records, decimals="auto", report=True)
    assert (report.zeros, report.counts["to_zero"]) == ("", 0)
    assert report.counts["decimals"] == 4
    tiny = records[:1].copy()
    tiny["close"] = 1e-12
    with pytest.warns(q.PriceFitWarning, match="^1 price rounds to 0 price "
                      "units at 9 decimals; no decimals keep every price "
                      "above 0$"):
        q.build_ta_data(tiny, decimals=9, close_only=True)
