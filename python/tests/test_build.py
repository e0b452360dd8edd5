"""build_ta_data against the tadata tool, its input forms and its errors."""

import tracemalloc

import numpy as np
import pandas as pd
import pytest

import qoduvorizodo as q
from conftest import generated_records, tool_bars

# decimals, class code, subclass code, close only, count from GetCountEx
OPTIONS = [
    (2, 0, 0, False, False),
    (0, 6, 1, False, False),
    (9, 1, 6, False, True),
    (-2, 6, 1, True, False),
    (2, 6, 0, True, True),
    (3, 0, 0, False, False),
]


def tool_options(decimals, class_code, subclass_code, close_only, count_ex):
    args = [f"--decimals={decimals}", f"--class={class_code}",
            f"--subclass={subclass_code}"]
    return args + ["--close-only"] * close_only + ["--count-ex"] * count_ex


@pytest.mark.parametrize("path", ["sample_csv", "sample_raw"])
def test_sample_data_gives_the_tools_bars(request, tadata, path):
    path = request.getfixturevalue(path)
    records = q.read_raw(path) if path.suffix == ".bin" else q.read_csv(path)
    bars, max_volume = q.build_ta_data(records, decimals=2)
    expected, expected_max = tool_bars(tadata, path)
    assert (len(records), len(bars), max_volume) == (250, 248, 399900.0)
    assert q.to_csv(bars) == expected
    assert max_volume == expected_max


@pytest.mark.parametrize("options", OPTIONS)
@pytest.mark.parametrize("seed", [1, 2])
def test_generated_faults_give_the_tools_bars(tadata, tmp_path, options, seed):
    records = generated_records(3000, seed)
    path = tmp_path / "records.bin"
    records.tofile(path)
    decimals, class_code, subclass_code, close_only, count_ex = options
    bars, max_volume = q.build_ta_data(
        records, decimals=decimals, class_code=class_code,
        subclass_code=subclass_code, close_only=close_only, count_ex=count_ex)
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


@pytest.fixture(scope="module")
def records():
    return generated_records(500, 7)


@pytest.fixture(scope="module")
def expected(records):
    return q.build_ta_data(records, decimals=2, class_code=6, subclass_code=1)


def columns_of(records):
    return {name: records[name] for name in q.COLUMNS}


@pytest.mark.parametrize("form", [
    "read-only", "memmap", "unaligned", "dataframe", "dict of lists",
    "nullable dataframe", "float dates",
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
    else:
        given = columns_of(records)
        given["date"] = given["date"].astype(np.float64)
    bars, max_volume = q.build_ta_data(given, decimals=2, class_code=6,
                                       subclass_code=1)
    assert bars.tobytes() == expected[0].tobytes()
    assert max_volume == expected[1]


def test_dataframe_of_bars(records, expected):
    frame = pd.DataFrame(expected[0])
    assert list(frame.columns) == list(q.COLUMNS)
    assert frame["close"].dtype == np.int32
    assert (frame["close"].to_numpy() == expected[0]["close"]).all()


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
    (np.zeros(2, dtype=q.KLINE_DTYPE), {"class_code": 1.5}, TypeError,
     "class_code: expected an integer, not float"),
    (np.zeros(2, dtype=q.BAR_DTYPE), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros((2, 64), dtype=np.uint8), {}, TypeError,
     "records: expected dtype KLINE_DTYPE"),
    (np.zeros(2, dtype=q.KLINE_DTYPE.newbyteorder(">")), {}, TypeError,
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
     "date: 2147483648 at row 1 is outside the 32-bit range"),
    (_frame(time=[-(2**31) - 1, 0]), {}, ValueError,
     "time: -2147483649 at row 0 is outside the 32-bit range"),
    (_frame(date=[20250101.0, np.nan]), {}, ValueError,
     "date: nan at row 1 is not an integer"),
    (_frame(time=[1.5, 0.0]), {}, ValueError,
     "time: 1.5 at row 0 is not an integer"),
    (pd.DataFrame(_frame()).astype({"low": "string"}), {}, TypeError,
     "column 'low': expected numbers"),
    (_frame(volume=[[1.0], [2.0]]), {}, ValueError,
     "column 'volume': expected one dimension, not 2"),
]


@pytest.mark.parametrize("given, options, error, message", BAD_INPUTS)
def test_bad_input_raises_one_clear_line(given, options, error, message):
    with pytest.raises(error) as raised:
        q.build_ta_data(given, **options)
    text = str(raised.value)
    assert message in text
    assert "\n" not in text
