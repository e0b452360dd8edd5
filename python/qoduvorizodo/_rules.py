"""The library's validity rules over arrays."""

from __future__ import annotations

import numpy as np

from . import _core
from ._checks import _as_int32, _int_argument


def is_date_valid(a) -> np.ndarray:
    """CDataCheckUtil.IsDateValid over an array: True for positive dates.

    ``a`` holds 32-bit integers (any integer dtype, or whole floats, within
    the 32-bit range; ValueError otherwise, TypeError for non-numbers).
    Returns a bool array of the same shape.
    """
    return _core.is_date_valid(_as_int32(a, "date"))


def is_time_valid(a) -> np.ndarray:
    """CDataCheckUtil.IsTimeValid over an array: True for 1 to 86400.

    ``a`` as for is_date_valid. Returns a bool array of the same shape.
    """
    return _core.is_time_valid(_as_int32(a, "time"))


def is_price_valid(a, class_code=0, subclass_code=0) -> np.ndarray:
    """CDataCheckUtil.IsPriceValid over an array of prices in price units.

    Under class_code 6 with subclass_code 1 every price but NO_VALUE is
    valid; under every other pair only positive prices are. ``a`` as for
    is_date_valid. Returns a bool array of the same shape.
    """
    class_code = _int_argument(class_code, "class_code")
    subclass_code = _int_argument(subclass_code, "subclass_code")
    return _core.is_price_valid(_as_int32(a, "price"), class_code, subclass_code)


def is_volume_valid(a) -> np.ndarray:
    """CDataCheckUtil.IsVolumeValid over an array of volumes.

    False for NO_VOLUME, negatives, -inf and NaN; True otherwise (-0.0 and
    +inf included). ``a`` is converted to float64 (TypeError for
    non-numbers). Returns a bool array of the same shape.
    """
    values = np.asarray(a)
    if values.dtype.kind not in ("i", "u", "f"):
        raise TypeError(f"volume: expected numbers, not dtype {values.dtype}")
    return _core.is_volume_valid(values.astype(np.float64, order="C", copy=False))
