"""build_ta_data against the tadata tool, its input forms and its errors."""

import tracemalloc
import warnings

import numpy as np
import pandas as pd
import pytest

import qoduvorizodo as q
from conftest import UNFIT_PRICES, generated_records, tool_bars

# decimals, class code, subclass code, close only. (count_ex selects which
# of the stand-in's two counts the builder reads, and both are the number
# of records: it changes no bar, so these runs leave it out.)
OPTIONS = [
    (2, 0, 0, False),
    (0, 6, 1, False),
    (9, 1, 6, False),
    (-2, 6, 1, True),
    (2, 6, 0, True),
    (3, 0, 0, False),
]


def tool_options(decimals, class_code, subclass_code, close_only):
    args = [f"--decimals={decimals}", f"--class={class_code}",
            f"--subclass={subclass_code}"]
    return args + ["--close-only"] * close_only


@pytest.mark.parametrize("path", ["sample_csv", "sample_raw"])
def test_sample_data_gives_the_tools_bars(request, tadata, path):
    path = request.getfixturevalue(path)
    records = q.read_raw(path) if path.suffix == ".bin" else q.read_csv(path)
    bars, max_volume = q.build_ta_data(records, decimals=2)
    expected, expected_max = tool_bars(tadata, path)
    assert (len(records), len(bars), max_volume) == (250, 248, 399900.0)
    assert q.to_csv(bars) == expected
    assert max_volume == expected_max


@UNFIT_PRICES
@pytest.mark.parametrize("options", OPTIONS)
@pytest.mark.parametrize("seed", [1, 2])
def test_generated_faults_give_the_tools_bars(tadata, tmp_path, options, seed):
    records = generated_records(3000, seed)
    path = tmp_path / "records.bin"
    records.tofile(path)
    decimals, class_code, subclass_code, close_only = options
    bars, max_volume = q.build_ta_data(
        records, decimals=decimals, class_code=class_code,
        subclass_code=subclass_code, close_only=close_only)
    expected, expected_max = tool_bars(tadata, *tool_options(*options), path)
    assert q.to_csv(bars) == expected
    assert max_volume == expected_max
    assert len(bars) == q.is_date_valid(records["date"]).sum()


def test_bars_are_bit_for_bit_those_of_the_records_fields():
    # The close-only path takes every price from the close; dates and times
    # are copied unchanged, including the sentinel time.
    records = np.zeros(3, dtype=q.KLINE_DTYPE)
    records["date"] = [7, 8, 9]
    records["time"] = [q.NO_VALUE, 5, 86400]
    # 10.125 and 2.675 give exact halves as products, 1.005 gives
    # 100.49999999999999: rounded half away from zero on the product.
    records["close"] = [10.125, 1.005, 2.675]
    records["open"] = [99.0, 99.0, 99.0]
    records["volume"] = [-0.0, 1.0, np.nan]
    bars, max_volume = q.build_ta_data(records, decimals=2, close_only=True)
    assert bars.dtype == q.BAR_DTYPE
    assert bars.tolist() == [
        (7, q.NO_VALUE, 1013, 1013, 1013, 1013, -0.0),
        (8, 5, 100, 100, 100, 100, 1.0),
        (9, 86400, 268, 268, 268, 268, 0.0),
    ]
    assert np.signbit(bars["volume"]).tolist() == [True, False, False]
    assert max_volume == 1.0


def test_no_valid_date_gives_no_bars_and_minus_one():
    records = np.zeros(2, dtype=q.KLINE_DTYPE)
    records["date"] = [0, -5]
    bars, max_volume = q.build_ta_data(records)
    assert (len(bars), max_volume) == (0, -1.0)
    assert bars.dtype == q.BAR_DTYPE
    # More than half dropped: the bars are copied into an array of their own.
    records = np.zeros(6, dtype=q.KLINE_DTYPE)
    records["date"] = [0, 7, 0, 8, 0, 0]
    records["close"] = [1, 2, 3, 4, 5, 6]
    records["volume"] = [9, 1, 9, 2, 9, 9]
    bars, max_volume = q.build_ta_data(records, decimals=0, close_only=True)
    assert bars.tolist() == [(7, 0, 2, 2, 2, 2, 1.0), (8, 0, 4, 4, 4, 4, 2.0)]
    assert max_volume == 2.0


@pytest.fixture(scope="module")
def records():
    return generated_records(500, 7)


@pytest.fixture(scope="module")
def expected(records):
    return q.build_ta_data(records, decimals=2, class_code=6, subclass_code=1)


def columns_of(records):
    return {name: records[name] for name in q.COLUMNS}


# The record layout with its unread bytes as named fields, as files and
# arrays made before KLINE_DTYPE left them out may carry it.
PADDED_DTYPE = np.dtype({
    "names": ["date", "reserved4", "time", "reserved12", "volume",
              "reserved24", "close", "open", "high", "low"],
    "formats": ["<i4", "V4", "<i4", "V4", "<f8", "V8", "<f8", "<f8", "<f8",
                "<f8"],
    "offsets": [0, 4, 8, 12, 16, 24, 32, 40, 48, 56], "itemsize": 64})


def dtype_with(itemsize=64, **changes):
    """KLINE_DTYPE with fields' (format, offset) changed, or left out (None)."""
    fields = {name: q.KLINE_DTYPE.fields[name][:2]
              for name in q.KLINE_DTYPE.names}
    fields.update(changes)
    fields = {name: field for name, field in fields.items() if field}
    return np.dtype({"names": list(fields),
                     "formats": [form for form, _ in fields.values()],
                     "offsets": [offset for _, offset in fields.values()],
                     "itemsize": itemsize})


@UNFIT_PRICES
@pytest.mark.parametrize("form", [
    "read-only", "memmap", "unaligned", "dataframe", "dict of lists",
    "nullable dataframe", "float dates", "padded dtype",
    "dtype in another field order", "dataframe with a DatetimeIndex",
])
def test_input_forms_give_the_same_bars(records, expected, tmp_path, form):
    if form == "read-only":
        given = records.copy()
        given.flags.writeable = False
    elif form == "memmap":
        records.tofile(tmp_path / "r.bin")
        given = np.memmap(tmp_path / "r.bin", dtype=q.KLINE_DTYPE, mode="r")
    elif form == "unaligned":
        buffer = np.zeros(records.nbytes + 1, dtype=np.uint8)
        given = buffer[1:].view(q.KLINE_DTYPE)
        given[:] = records
        assert given.ctypes.data % 8 != 0
    elif form == "dataframe":
        given = pd.DataFrame(columns_of(records))
    elif form == "dict of lists":
        given = {name: column.tolist()
                 for name, column in columns_of(records).items()}
    elif form == "nullable dataframe":
        frame = pd.DataFrame(columns_of(records))
        frame = frame.astype({"date": "Int32", "time": "Int64",
                              "open": "Float64"})
        frame.loc[np.isnan(records["open"]), "open"] = pd.NA
        given = frame
    elif form == "float dates":
        given = columns_of(records)
        given["date"] = given["date"].astype(np.float64)
    elif form == "padded dtype":
        given = records.view(PADDED_DTYPE)
    elif form == "dtype in another field order":
        names = sorted(q.KLINE_DTYPE.names)
        given = records.view(np.dtype({
            "names": names, "itemsize": 64,
            "formats": [q.KLINE_DTYPE.fields[n][0] for n in names],
            "offsets": [q.KLINE_DTYPE.fields[n][1] for n in names]}))
    else:
        given = pd.DataFrame(columns_of(records), index=pd.date_range(
            "2020-01-01", periods=len(records), freq="h"))
    bars, max_volume = q.build_ta_data(given, decimals=2, class_code=6,
                                       subclass_code=1, as_frame=False)
    assert bars.tobytes() == expected[0].tobytes()
    assert max_volume == expected[1]


@UNFIT_PRICES
def test_the_frame_of_an_array_is_the_array_indexed_by_record(records,
                                                              expected):
    frame, max_volume = q.build_ta_data(records, decimals=2, class_code=6,
                                        subclass_code=1, as_frame=True)
    assert max_volume == expected[1]
    assert list(frame.columns) == list(q.COLUMNS)
    for name in q.COLUMNS:
        assert frame[name].dtype == q.BAR_DTYPE.fields[name][0], name
        assert frame[name].to_numpy().tobytes() == expected[0][name].tobytes()
    # Each bar's index is the position of the record it came from.
    assert (records["date"][frame.index.to_numpy()] == frame["date"]).all()
    assert len(frame) == int(q.is_date_valid(records["date"]).sum())


def test_records_make_a_dataframe_that_prints_and_saves(records, tmp_path):
    assert q.KLINE_DTYPE.names == ("date", "time", "volume", "close", "open",
                                   "high", "low")
    assert q.KLINE_DTYPE.itemsize == 64
    frame = pd.DataFrame(records[:3])
    assert "volume" in str(frame)
    frame.to_csv(tmp_path / "records.csv", index=False)
    again = pd.read_csv(tmp_path / "records.csv")
    assert list(again.columns) == list(q.KLINE_DTYPE.names)
    assert again["date"].tolist() == records["date"][:3].tolist()


def test_a_dataframe_gives_a_frame_indexed_by_the_kept_rows():
    # Rows 1 and 3 are dated 0 and -1: no bar, and their index labels go.
    when = pd.date_range("2025-01-02 09:30", periods=5, freq="min",
                         tz="Asia/Shanghai", name="when")
    frame = pd.DataFrame({"date": [20250102, 0, 20250102, -1, 20250102],
                          "time": [1, 2, 3, 4, 5], "open": 1.0, "high": 2.0,
                          "low": 0.5, "close": 1.5, "volume": 10.0},
                         index=when)
    bars, max_volume = q.build_ta_data(frame)
    assert isinstance(bars, pd.DataFrame)
    assert list(bars.columns) == list(q.COLUMNS)
    pd.testing.assert_index_equal(bars.index, when[[0, 2, 4]])
    assert bars["time"].tolist() == [1, 3, 5]
    assert bars["close"].dtype == np.int32 and max_volume == 10.0

    array, _ = q.build_ta_data(frame, as_frame=False)
    assert array.dtype == q.BAR_DTYPE
    positions, _ = q.build_ta_data(q.records_from_columns(frame),
                                   as_frame=True)
    assert positions.index.tolist() == [0, 2, 4]
    assert (positions.to_records(index=False).tolist() == array.tolist())


def test_a_close_series_of_columns_needs_no_open_high_or_low():
    # The close series' flag reaches the columns' reading: a frame and a
    # mapping of date and close alone give the bars of the same records.
    close = {"Date": ["2025-01-02", "2025-01-03"], "Close": [1.25, 1.5]}
    records = q.records_from_columns(close, close_only=True)
    expected, _ = q.build_ta_data(records, close_only=True)
    assert expected[["open", "high", "low", "close"]].tolist() == [(125,) * 4, (150,) * 4]
    for given in (close, pd.DataFrame(close)):
        bars, _ = q.build_ta_data(given, close_only=True, as_frame=False)
        assert bars.tobytes() == expected.tobytes()


@pytest.mark.parametrize("options", [
    {}, {"decimals": 9}, {"decimals": 3, "class_code": 6, "subclass_code": 1},
    {"close_only": True, "count_ex": True}, {"strict": True},
])
def test_the_one_step_call_is_the_general_one(options):
    # A plain array and plain arguments take build_ta_data's one step into
    # the extension; the same records as a subclass and a numpy bool take
    # the general road. Both give the same result, warn the same for the
    # caller's line, and refuse the same.
    records = generated_records(2000, 3)
    slow = {**options, "count_ex": np.bool_(options.get("count_ex", False))}
    subclass = records.view(type("Sub", (np.ndarray,), {}))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        arguments = [options.get(k, d) for k, d in (
            ("decimals", 2), ("class_code", 0), ("subclass_code", 0),
            ("close_only", False), ("count_ex", False), ("strict", False))]
        for given, road in ((records, "one step"),
                            (records.view(PADDED_DTYPE), "one step"),
                            (subclass, None)):
            try:
                taken = q._core.build_plain(given, *arguments) is not None
            except ValueError:
                taken = True
            assert taken == (road == "one step")
    results = []
    for given, arguments in ((records, options), (subclass, options),
                             (records.view(PADDED_DTYPE), options),
                             (np.ma.masked_array(records), slow)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                results.append(q.build_ta_data(given, **arguments))
            except ValueError as error:
                results.append(str(error))
        results.append([(w.category, str(w.message), w.filename) for w in caught])
    assert all(r == results[1] for r in results[1::2])
    first = results[0]
    if isinstance(first, str):
        assert first.startswith("records: ")
        assert results[2] == results[4] == results[6] == first
        return
    assert results[1] and results[1][0][2] == __file__
    for other in results[2::2]:
        assert type(other) is q.BuildResult
        assert (other.bars.tobytes(), other.max_volume, other.decimals) == (
            first.bars.tobytes(), first.max_volume, first.decimals)


def test_a_dtype_renamed_after_a_call_is_refused():
    # The one-step call remembers each dtype of the records' layout, with the
    # fields that it had: numpy lets a dtype's names be set, and then the
    # same object is another dtype.
    dtype = dtype_with()
    records = np.zeros(2, dtype)
    records["date"] = 20250102
    assert records.dtype is dtype
    assert q._core.build_plain(records, 2, 0, 0, False, False, False) is not None
    dtype.names = ("day",) + dtype.names[1:]
    assert q._core.build_plain(records, 2, 0, 0, False, False, False) is None
    with pytest.raises(TypeError, match="^records: expected dtype KLINE_DTYPE"):
        q.build_ta_data(records)


def test_to_prices_divides_by_the_multiplier_and_leaves_no_value_nan():
    bars = np.array([(1, 2, 1223, -5, q.NO_VALUE, 2**31 - 1, 7.5)],
                    dtype=q.BAR_DTYPE)
    prices = q.to_prices(bars, 2)
    assert prices.dtype.names == q.BAR_DTYPE.names
    assert prices[0].tolist()[:4] == (1, 2, 12.23, -0.05)
    assert np.isnan(prices["low"][0]) and prices["close"][0] == 21474836.47
    assert prices["volume"][0] == 7.5
    assert q.to_prices(bars, -3)["open"][0] == 1223.0
    frame = q.to_prices(pd.DataFrame(bars, index=["x"]), 9)
    assert frame.index.tolist() == ["x"]
    assert frame["open"].tolist() == [1.223e-6]
    assert frame["date"].dtype == np.int32


@pytest.mark.parametrize("bars, decimals, error, message", [
    (np.zeros(1, dtype=q.KLINE_DTYPE), 2, TypeError,
     "bars: expected a BAR_DTYPE array or a DataFrame of bars, not dtype"),
    ([(1, 2, 3, 4, 5, 6, 7.0)], 2, TypeError,
     "bars: expected a BAR_DTYPE array or a DataFrame of bars, not list"),
    (pd.DataFrame({"open": [1.5], "high": [1], "low": [1], "close": [1]}), 2,
     TypeError, "column 'open': expected price units (integers), not dtype "
     "float64"),
    (pd.DataFrame({"open": [1], "high": [1], "low": [1]}), 2, ValueError,
     "bars: no column 'close'"),
    (np.zeros(1, dtype=q.BAR_DTYPE), 10, ValueError, "decimals 10: at most 9"),
    (np.zeros(1, dtype=q.BAR_DTYPE), 2.0, TypeError,
     "decimals: expected an integer, not float"),
])
def test_to_prices_refuses_what_is_not_bars(bars, decimals, error, message):
    with pytest.raises(error) as raised:
        q.to_prices(bars, decimals)
    assert str(raised.value).startswith(message)
    assert "\n" not in str(raised.value)


@UNFIT_PRICES
def test_records_are_not_copied():
    # numpy's allocations are traced: the new bars (32 bytes a record) are
    # all that a call may allocate; a copy of the records would add 64.
    records = generated_records(100000, 5)
    records["date"] = 20250101
    q.build_ta_data(records)
    tracemalloc.start()
    try:
        bars, _ = q.build_ta_data(records)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert bars.nbytes == records.nbytes // 2
    assert peak < records.nbytes * 3 // 4


def _frame(**changes):
    columns = {name: [1.0, 2.0] for name in q.COLUMNS}
    columns.update(date=[20250101, 20250102], time=[0, 0])
    columns.update(changes)
    return columns


BAD_INPUTS = [
    (np.zeros(0, dtype=q.KLINE_DTYPE), {}, ValueError, "no records"),
    (np.zeros(2, dtype=q.KLINE_DTYPE), {"decimals": 10}, ValueError,
     "decimals 10: BuildTAData takes at most 9 price decimals"),
    (np.zeros(2, dtype=q.KLINE_DTYPE), {"decimals": 2**40}, ValueError,
     "decimals: 1099511627776 is outside the 32-bit range"),
    (np.zeros(2, dtype=q.KLINE_DTYPE), {"class_code": -2**40}, ValueError,
     "class_code: -1099511627776 is outside the 32-bit range"),
    (np.zeros(2, dtype=q.KLINE_DTYPE), {"class_code": 1.5}, TypeError,
     "class_code: expected an integer, not float"),
    (np.zeros(2, dtype=q.BAR_DTYPE), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros((2, 64), dtype=np.uint8), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros(2, dtype=q.KLINE_DTYPE.newbyteorder(">")), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros(2, dtype=dtype_with(open=("<f8", 32), close=("<f8", 40))), {},
     TypeError, "records: expected dtype KLINE_DTYPE"),
    (np.zeros(2, dtype=dtype_with(time=("<u4", 8))), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros(2, dtype=dtype_with(itemsize=72)), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros(2, dtype=dtype_with(low=None)), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros((2, 2), dtype=q.KLINE_DTYPE), {}, ValueError,
     "records: expected a one-dimensional array, not 2 dimensions"),
    (np.zeros(4, dtype=q.KLINE_DTYPE)[::2], {}, ValueError,
     "records: the array is not C-contiguous"),
    ([1, 2, 3], {}, TypeError, "records: expected a KLINE_DTYPE array"),
    (_frame(close=[None, 1.0]), {}, TypeError,
     "column 'close': expected numbers, not dtype object"),
    ({k: v for k, v in _frame().items() if k != "low"}, {}, ValueError,
     "records: no low column"),
    (_frame(high=["1.5", "2"]), {}, TypeError, "column 'high': expected numbers"),
    (_frame(open=[1.0, 2.0, 3.0]), {}, ValueError,
     "records: the columns differ in length"),
    (_frame(date=[20250101, 2**31]), {}, ValueError,
     'records: row 1: date "2147483648" is not a 32-bit integer'),
    (_frame(time=[-(2**31) - 1, 0]), {}, ValueError,
     'records: row 0: time "-2147483649" is not a 32-bit integer'),
    (_frame(date=[20250101.0, np.nan]), {}, ValueError,
     "date: nan at row 1 is not an integer"),
    (_frame(time=[1.5, 0.0]), {}, ValueError,
     "time: 1.5 at row 0 is not an integer"),
    (pd.DataFrame(_frame()).astype({"low": "string"}), {}, TypeError,
     "column 'low': expected numbers"),
    (_frame(volume=[[1.0], [2.0]]), {}, ValueError,
     "column 'volume': expected one dimension, not 2"),
    # Flags are bools: the string "False" is not false.
    (np.zeros(2, dtype=q.KLINE_DTYPE), {"close_only": "False"}, TypeError,
     "close_only: expected a bool, not str"),
    (np.zeros(2, dtype=q.KLINE_DTYPE), {"count_ex": 1}, TypeError,
     "count_ex: expected a bool, not int"),
    # Integers beyond 2**53 as given, not rounded through float64.
    (pd.DataFrame(_frame(date=[2**53 + 1, 1])), {}, ValueError,
     'records: row 0: date "9007199254740993" is not a 32-bit integer'),
    (pd.DataFrame(_frame(time=[0, -(2**63)])).astype({"time": "Int64"}), {},
     ValueError,
     'records: row 1: time "-9223372036854775808" is not a 32-bit integer'),
    (np.ma.masked_array(np.ones(3, q.KLINE_DTYPE),
                        mask=[(False,) * 7, (True,) * 7, (False,) * 7]), {},
     ValueError, "date: masked at row 1"),
    ({**_frame(), "time": np.ma.masked_array([0, 1], mask=[False, True])}, {},
     ValueError, "time: nan at row 1 is not an integer"),
]


@pytest.mark.parametrize("given, options, error, message", BAD_INPUTS)
def test_bad_input_raises_one_clear_line(given, options, error, message):
    with pytest.raises(error) as raised:
        q.build_ta_data(given, **options)
    text = str(raised.value)
    assert message in text
    assert "\n" not in text


@UNFIT_PRICES
def test_masked_prices_and_volumes_are_missing():
    # Masked values are repaired as NaN is; the data under the mask is not read.
    records = generated_records(2000, 11)
    mask = np.zeros(len(records), dtype=[(n, bool) for n in records.dtype.names])
    rng = np.random.default_rng(3)
    for name in ("open", "high", "low", "close", "volume"):
        mask[name] = rng.random(len(records)) < 0.1
    masked = np.ma.masked_array(records.copy(), mask=mask)
    as_nan = records.copy()
    for name in ("open", "high", "low", "close", "volume"):
        as_nan[name][mask[name]] = np.nan
    got, want = q.build_ta_data(masked), q.build_ta_data(as_nan)
    assert got[0].tobytes() == want[0].tobytes() and got[1] == want[1]
    assert got[0].tobytes() != q.build_ta_data(records)[0].tobytes()
    for name in records.dtype.names:  # the caller's data, unchanged
        np.testing.assert_array_equal(masked.data[name], records[name])
    # Masked columns of a mapping too.
    columns = {n: np.ma.masked_array(records[n], mask=mask[n]) for n in q.COLUMNS}
    assert q.build_ta_data(columns)[0].tobytes() == want[0].tobytes()
    # Nothing masked: the same bars as the plain array.
    plain = np.ma.masked_array(records)
    assert q.build_ta_data(plain)[0].tobytes() == q.build_ta_data(records)[0].tobytes()


def _meminfo_bytes(*names):
    with open("/proc/meminfo") as info:
        fields = dict(line.split(":", 1) for line in info)
    return sum(int(fields[n].split()[0]) * 1024 for n in names)


def test_too_many_records_fail_before_a_record_is_read(tmp_path):
    # A map of 2**31 - 1 zero records (a sparse file): the bars could never
    # fit, so the call must not touch the map's pages before it says so.
    count = 2**31 - 1
    need = count * 2 * q.BAR_DTYPE.itemsize
    try:
        with open("/proc/sys/vm/overcommit_memory") as mode:
            strict = mode.read().strip() != "1"
        small = _meminfo_bytes("MemTotal", "SwapTotal") < need
    except OSError:
        pytest.skip("no /proc to see whether the system refuses such a request")
    if not (strict and small):
        pytest.skip("this system would grant the bars' room")
    path = tmp_path / "huge.bin"
    with open(path, "wb") as file:
        file.truncate(count * q.KLINE_DTYPE.itemsize)
    records = np.memmap(path, dtype=q.KLINE_DTYPE, mode="r")
    import resource
    before = resource.getrusage(resource.RUSAGE_SELF)
    # The map, and the map as a plain array (the one-step call's input).
    for given in (records, records.view(np.ndarray)):
        with pytest.raises(MemoryError, match="2147483647 records need at least"):
            q.build_ta_data(given)
    after = resource.getrusage(resource.RUSAGE_SELF)
    # Reading the records would fault in 2**35 bytes: millions of pages.
    assert after.ru_minflt - before.ru_minflt < 10000
    assert after.ru_majflt - before.ru_majflt < 10000
