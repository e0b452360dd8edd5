"""The arguments' checks shared by the package: 32-bit integers and bools."""

from __future__ import annotations

import operator

import numpy as np


_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


def _int_argument(value, name):
    """A Python int within 32 bits, or TypeError/ValueError naming `name`."""
    if type(value) is int and _INT32_MIN <= value <= _INT32_MAX:
        return value  # the common case, without the general tests
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(
            f"{name}: expected an integer, not {type(value).__name__}"
        ) from None
    if not _INT32_MIN <= number <= _INT32_MAX:
        raise ValueError(f"{name}: {number} is outside the 32-bit range")
    return number


def _bool_argument(value, name):
    """`value` as a bool; anything but a bool ("False" would be true) is a
    TypeError naming `name`."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}: expected a bool, not {type(value).__name__}")
    return bool(value)


def _as_int32(values, name):
    """`values` as int32, refusing anything that is not a 32-bit integer."""
    values = np.asarray(values)
    kind = values.dtype.kind
    if kind not in ("i", "u", "f"):
        raise TypeError(f"{name}: expected integers, not dtype {values.dtype}")
    if values.size == 0:
        return values.astype(np.int32, order="C", copy=False)
    if kind == "f":
        bad = ~np.isfinite(values) | (values != np.trunc(values))
        if bad.any():
            index = np.unravel_index(np.argmax(bad), values.shape)
            raise ValueError(
                f"{name}: {values[index]!r} at {_position(index)} is not an integer"
            )
    low, high = values.min(), values.max()
    if low < _INT32_MIN or high > _INT32_MAX:
        outside = (values < _INT32_MIN) | (values > _INT32_MAX)
        index = np.unravel_index(np.argmax(outside), values.shape)
        raise ValueError(
            f"{name}: {values[index]} at {_position(index)} is outside the 32-bit range"
        )
    return values.astype(np.int32, order="C", copy=False)


def _position(index):
    return "row " + str(index[0]) if len(index) == 1 else "index " + str(index)
