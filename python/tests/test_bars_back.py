"""Bars back to people and files: the decimals that travel with them
(to_prices), their timestamps (to_datetime), the frame and file forms
(read_csv as a frame, to_csv to a path, load_bars of the tool's and the
market's outputs)."""

import io
import os
import pickle

import numpy as np
import pandas as pd
import pytest

import qoduvorizodo as q
from conftest import tool_bars

TEXT = ("date,open,high,low,close,volume\n"
        "2025-01-02 09:30,12.25,12.5,12.125,12.375,100\n"
        "2025-01-03 15:00,12.4,12.6,12.3,12.5,0\n")


@pytest.fixture
def records():
    """TEXT's records and one dated 0, which gives no bar."""
    read = q.read_csv(io.StringIO(TEXT))
    records = np.zeros(len(read) + 1, q.KLINE_DTYPE)
    records[:-1], records[-1] = read, read[0]
    records["date"][-1] = 0
    return records


def test_the_decimals_travel_with_the_bars(records):
    # "auto" picks 3 here; the bars carry them to to_prices, as a result
    # (array) or in a frame's attrs, through the frame's own operations.
    result = q.build_ta_data(records, decimals="auto")
    assert isinstance(result, tuple) and len(result) == 2
    bars, max_volume = result
    assert (result.bars is bars, result.max_volume, result.decimals) == (True, 100.0, 3)
    assert q.to_prices(result)["close"].tolist() == [12.375, 12.5]
    assert q.to_prices(result)["close"].tolist() == q.to_prices(bars, 3)["close"].tolist()
    frame, _ = q.build_ta_data(pd.DataFrame(records[:2]).drop(columns="time"), decimals="auto")
    assert frame.attrs["decimals"] == 3
    assert q.to_prices(frame.head(2))["open"].tolist() == [12.25, 12.4]
    reported = q.build_ta_data(records, decimals="auto", report=True)
    bars, max_volume, report = reported
    assert (reported.decimals, report.counts["decimals"]) == (3, 3)
    assert q.to_prices(reported).tobytes() == q.to_prices(result).tobytes()
    again = pickle.loads(pickle.dumps(result))
    assert type(again) is q.BuildResult and again.decimals == 3
    assert again.bars.tobytes() == result.bars.tobytes()


@pytest.mark.parametrize("given, decimals, message", [
    ("array", None, "decimals: these bars carry none"),
    ("result", 2, "decimals 2: the bars were built at 3 decimals"),
    ("frame", 4, "decimals 4: the bars were built at 3 decimals"),
])
def test_to_prices_has_no_silent_decimals(records, given, decimals, message):
    result = q.build_ta_data(records, decimals=3)
    bars = {"array": result.bars, "result": result,
            "frame": q.build_ta_data(pd.DataFrame(records[:2]).drop(columns="time"), decimals=3).bars}[given]
    with pytest.raises(ValueError, match=message):
        q.to_prices(bars, decimals)
    assert q.to_prices(result, 3).tobytes() == q.to_prices(result.bars, 3).tobytes()


def test_to_datetime_is_the_inverse_of_the_readers_conversion(records):
    stamps = np.array(["2025-01-02T09:30", "2025-01-03T15:00", "NaT"],
                      dtype="datetime64[s]")
    np.testing.assert_array_equal(q.to_datetime(records), stamps)
    bars = q.build_ta_data(records)
    np.testing.assert_array_equal(q.to_datetime(bars), stamps[:2])
    # A frame's timestamps are an index; the readers' road and back.
    frame = pd.DataFrame({"Date": pd.to_datetime(stamps[:2]), "Close": [1.0, 2.0]})
    back = q.to_datetime(q.build_ta_data(frame, close_only=True).bars)
    pd.testing.assert_index_equal(back, pd.DatetimeIndex(frame["Date"], name="datetime"))
    odd = np.zeros(6, q.BAR_DTYPE)
    odd["date"] = [0, -20250102, 20250230, 20251301, 20240229, 20250102]
    odd["time"] = [0, 0, 0, 0, 86400, -1]
    assert np.isnat(q.to_datetime(odd)).tolist() == [True] * 4 + [False, True]
    assert q.to_datetime(odd)[4] == np.datetime64("2024-03-01T00:00:00")
    with pytest.raises(TypeError, match="fields date and time"):
        q.to_datetime(np.zeros(2))


def test_read_csv_as_a_frame_and_to_csv_to_a_path(records, tmp_path):
    records = records[:2]
    frame = q.read_csv(io.StringIO(TEXT), as_frame=True)
    assert list(frame.columns) == list(q.COLUMNS)
    for name in q.COLUMNS:
        assert frame[name].to_numpy().tobytes() == records[name].tobytes(), name
    bars = q.build_ta_data(records)
    assert q.build_ta_data(frame, as_frame=False).bars.tobytes() == bars.bars.tobytes()
    path = tmp_path / "bars.csv"
    assert q.to_csv(bars, path) is None
    assert path.read_bytes() == q.to_csv(bars.bars) == q.to_csv(bars)


def _summary(folder, path, decimals, **changes):
    """A market summary beside `path` with its row for it."""
    info = os.stat(path)
    row = {"instrument": "x.csv", "decimals": str(decimals), "status": "ok",
           "format": path.suffix[1:], "output_size": str(info.st_size),
           "output_mtime_ns": str(info.st_mtime_ns), **changes}
    (folder / "summary.csv").write_text(
        ",".join(row) + "\n" + ",".join(row.values()) + "\n")


def test_load_bars_gives_the_outputs_bars_with_their_decimals(tadata, sample_csv,
                                                             tmp_path):
    built = q.build_ta_data(q.read_csv(sample_csv), decimals=3)
    csv_path, npy_path = tmp_path / "x.csv", tmp_path / "x.npy"
    csv_path.write_bytes(tool_bars(tadata, "--decimals=3", sample_csv)[0])
    np.save(npy_path, built.bars)
    for path in (csv_path, npy_path):
        loaded = q.load_bars(path, 3)
        assert loaded.bars.tobytes() == built.bars.tobytes()
        assert (loaded.max_volume, loaded.decimals) == (built.max_volume, 3)
        with pytest.raises(ValueError, match="no market summary beside it"):
            q.load_bars(path)
        _summary(tmp_path, path, 3)
        frame = q.load_bars(path, as_frame=True).bars
        assert frame.attrs["decimals"] == 3
        assert q.to_prices(frame)["close"].tolist() == q.to_prices(built)["close"].tolist()
        for stale in ({"output_size": "1"}, {"output_mtime_ns": "1"},
                      {"status": "failed"}, {"format": "npz"}):
            _summary(tmp_path, path, 3, **stale)
            with pytest.raises(ValueError, match="describes this file as it is"):
                q.load_bars(path)
    crlf = tmp_path / "crlf.csv"  # as a Windows copy of the file has it
    crlf.write_bytes(csv_path.read_bytes().replace(b"\n", b"\r\n"))
    assert q.load_bars(crlf, 3).bars.tobytes() == built.bars.tobytes()
    empty = tmp_path / "empty.csv"
    q.to_csv(built.bars[:0], empty)
    bars, max_volume = q.load_bars(empty, 2)
    assert (bars.dtype, bars.shape, max_volume) == (q.BAR_DTYPE, (0,), -1.0)


@pytest.mark.parametrize("content, message", [
    (b"date,close\n1,2\n", "line 1: expected the bars' header"),
    (b"date,time,open,high,low,close,volume\n1,2,3,4,5,6\n", "after the header"),
    (b"date,time,open,high,low,close,volume\n1,2,3,4,5,2147483648,1\n",
     "after the header"),
])
def test_load_bars_refuses_what_is_not_bars(tmp_path, content, message):
    path = tmp_path / "bad.csv"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=f"^{path}: {message}"):
        q.load_bars(path, 2)
    np.save(tmp_path / "bad.npy", np.zeros(2, q.KLINE_DTYPE))
    with pytest.raises(ValueError, match="expected a 1-D BAR_DTYPE array"):
        q.load_bars(tmp_path / "bad.npy", 2)
