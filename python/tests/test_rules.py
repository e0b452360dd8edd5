"""The constants, the dtypes and the validity rules over arrays."""

import numpy as np
import pytest

import qoduvorizodo as q

SUBNORMAL = np.nextafter(0.0, -1.0)
QUIET_NAN = np.float64("nan")
SIGNALLING_NAN = np.frombuffer(np.uint64(0x7FF0000000000001).tobytes(),
                               np.float64)[0]


def test_constants_and_dtypes():
    assert (q.NO_VALUE, q.NO_VOLUME, q.MAX_PRICE_DECIMALS) == (
        -(2**31), -2147483648.0, 9)
    assert q.KLINE_DTYPE.itemsize == 64
    offsets = {name: q.KLINE_DTYPE.fields[name][1]
               for name in ("date", "time", "volume", "close", "open",
                            "high", "low")}
    assert offsets == {"date": 0, "time": 8, "volume": 16, "close": 32,
                       "open": 40, "high": 48, "low": 56}
    assert q.BAR_DTYPE == np.dtype([
        ("date", "<i4"), ("time", "<i4"), ("open", "<i4"), ("high", "<i4"),
        ("low", "<i4"), ("close", "<i4"), ("volume", "<f8")])


# The rules' edge cases are the C++ tests' (tests/data_check_util_test.cpp);
# these rows catch a fault of the bindings: each tells its rule from the
# others (a date of 86401 is valid, a time is not), the class codes from
# their swap (6, 1 takes zero and negative prices, 1, 6 does not), and a
# volume read as anything but the same double (a float would make the
# negative subnormal -0.0, a valid volume).
CASES = [
    (q.is_date_valid, (), [q.NO_VALUE, 0, 1, 86401], [0, 0, 1, 1]),
    (q.is_time_valid, (), [q.NO_VALUE, 0, 1, 86401], [0, 0, 1, 0]),
    (q.is_price_valid, (6, 1), [q.NO_VALUE, -1, 0, 1], [0, 1, 1, 1]),
    (q.is_price_valid, (1, 6), [q.NO_VALUE, -1, 0, 1], [0, 0, 0, 1]),
    (q.is_volume_valid, (),
     [-0.0, SUBNORMAL, np.inf, -QUIET_NAN, SIGNALLING_NAN], [1, 0, 1, 0, 0]),
]


@pytest.mark.parametrize("rule, codes, values, expected", CASES)
def test_rules_match_the_edge_cases(rule, codes, values, expected):
    result = rule(np.array(values), *codes)
    assert result.dtype == np.bool_
    assert result.tolist() == [bool(v) for v in expected]


def test_rules_keep_the_shape_and_take_any_integer_dtype():
    values = np.array([[0, 1], [86400, 86401]], dtype=np.uint64)
    assert q.is_time_valid(values).tolist() == [[False, True], [True, False]]
    assert q.is_date_valid(np.int8(3)).shape == ()
    assert q.is_volume_valid([]).shape == (0,)


@pytest.mark.parametrize("call, error, message", [
    (lambda: q.is_date_valid([2**31]), ValueError,
     "date: 2147483648 at row 0 is outside the 32-bit range"),
    (lambda: q.is_price_valid([[1, -(2**40)]]), ValueError,
     "price: -1099511627776 at index (0, 1) is outside the 32-bit range"),
    (lambda: q.is_time_valid([0.5]), ValueError,
     "time: 0.5 at row 0 is not an integer"),
    (lambda: q.is_date_valid(["1"]), TypeError, "date: expected integers"),
    (lambda: q.is_volume_valid(["1"]), TypeError, "volume: expected numbers"),
    (lambda: q.is_price_valid([1], 2**31, 0), ValueError,
     "class_code: 2147483648 is outside the 32-bit range"),
])
def test_rules_refuse_what_is_not_a_32_bit_value(call, error, message):
    with pytest.raises(error, match="^" + message.replace("(", r"\(")
                       .replace(")", r"\)")):
        call()
