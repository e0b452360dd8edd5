from collections.abc import Mapping
from os import PathLike
from typing import Any, Final, Literal, Union, overload

import numpy as np
import numpy.typing as npt

KLINE_DTYPE: Final[np.dtype[np.void]]
BAR_DTYPE: Final[np.dtype[np.void]]
NO_VALUE: Final[int]
NO_VOLUME: Final[float]
MAX_PRICE_DECIMALS: Final[int]
__version__: Final[str]
COLUMNS: Final[tuple[str, ...]]
PRICE_FIELDS: Final[tuple[str, ...]]
DROPPED: Final[int]
OPEN_FROM_LAST_CLOSE: Final[int]
HIGH_RAISED: Final[int]
LOW_LOWERED: Final[int]
LOW_RAISED: Final[int]
CLOSE_FROM_OPEN: Final[int]
VOLUME_CLEARED: Final[int]
REPAIRED: Final[int]
DID_NOT_FIT: Final[int]
NOT_FINITE: Final[int]

class PriceFitWarning(UserWarning): ...

class RepairReport:
    counts: dict[str, int]
    record: npt.NDArray[np.int64]
    flags: npt.NDArray[np.uint16]
    dropped: npt.NDArray[np.int64]
    warning: str
    zeros: str

class BuildResult(tuple[Any, float]):
    bars: Any  # a BAR_DTYPE array or a DataFrame
    max_volume: float
    decimals: int
    def __new__(cls, sequence: tuple[Any, float, int]) -> BuildResult: ...

class ReportedBuildResult(tuple[Any, float, RepairReport]):
    bars: Any
    max_volume: float
    report: RepairReport
    decimals: int
    def __new__(cls, sequence: tuple[Any, float, RepairReport, int]) -> ReportedBuildResult: ...

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
# A KLINE_DTYPE array, a pandas DataFrame or a mapping of columns.
_Records = Union[npt.NDArray[np.void], Mapping[str, Any], Any]

def records_from_columns(
    data: Mapping[str, Any] | Any,
    *,
    columns: Mapping[str, str] | str | None = ...,
    close_only: bool = ...,
    time_format: Literal["seconds", "hhmmss", "hhmm"] | None = ...,
    epoch: Literal["s", "ms", "us", "ns"] | None = ...,
    tz: str | None = ...,
    adjust: bool = ...,
) -> npt.NDArray[np.void]: ...
@overload
def build_ta_data(
    records: _Records,
    *,
    decimals: int | Literal["auto"] = 2,
    class_code: int = 0,
    subclass_code: int = 0,
    close_only: bool = False,
    count_ex: bool = False,
    as_frame: bool | None = None,
    report: Literal[False] = False,
    strict: bool = False,
    time_format: Literal["seconds", "hhmmss", "hhmm"] | None = None,
    epoch: Literal["s", "ms", "us", "ns"] | None = None,
    tz: str | None = None,
    adjust: bool = False,
) -> BuildResult: ...  # (bars, max_volume): an array or a DataFrame
@overload
def build_ta_data(
    records: _Records,
    *,
    decimals: int | Literal["auto"] = 2,
    class_code: int = 0,
    subclass_code: int = 0,
    close_only: bool = False,
    count_ex: bool = False,
    as_frame: bool | None = None,
    report: Literal[True],
    strict: bool = False,
    time_format: Literal["seconds", "hhmmss", "hhmm"] | None = None,
    epoch: Literal["s", "ms", "us", "ns"] | None = None,
    tz: str | None = None,
    adjust: bool = False,
) -> ReportedBuildResult: ...
def describe_flags(flags: int) -> str: ...
@overload
def read_csv(
    source: _Path | Any,
    *,
    columns: Mapping[str, str] | str | None = ...,
    close_only: bool = ...,
    time_format: Literal["seconds", "hhmmss", "hhmm"] | None = ...,
    epoch: Literal["s", "ms", "us", "ns"] | None = ...,
    tz: str | None = ...,
    sep: Literal[",", "\t", ";"] | None = ...,
    adjust: bool = ...,
    as_frame: Literal[False] = False,
) -> npt.NDArray[np.void]: ...
@overload
def read_csv(
    source: _Path | Any,
    *,
    columns: Mapping[str, str] | str | None = ...,
    close_only: bool = ...,
    time_format: Literal["seconds", "hhmmss", "hhmm"] | None = ...,
    epoch: Literal["s", "ms", "us", "ns"] | None = ...,
    tz: str | None = ...,
    sep: Literal[",", "\t", ";"] | None = ...,
    adjust: bool = ...,
    as_frame: Literal[True],
) -> Any: ...  # a DataFrame
def read_raw(path: _Path | Any) -> npt.NDArray[np.void]: ...
@overload
def to_csv(bars: npt.NDArray[np.void] | BuildResult, path: None = None) -> bytes: ...
@overload
def to_csv(bars: npt.NDArray[np.void] | BuildResult, path: _Path) -> None: ...
def load_bars(
    path: _Path, decimals: int | None = None, *, as_frame: bool = False
) -> BuildResult: ...
def to_prices(
    bars: npt.NDArray[np.void] | BuildResult | ReportedBuildResult | Any,
    decimals: int | None = None,
) -> npt.NDArray[np.void] | Any: ...
def to_datetime(bars: Any) -> npt.NDArray[np.datetime64] | Any: ...
def is_date_valid(a: npt.ArrayLike) -> npt.NDArray[np.bool_]: ...
def is_time_valid(a: npt.ArrayLike) -> npt.NDArray[np.bool_]: ...
def is_price_valid(
    a: npt.ArrayLike, class_code: int = 0, subclass_code: int = 0
) -> npt.NDArray[np.bool_]: ...
def is_volume_valid(a: npt.ArrayLike) -> npt.NDArray[np.bool_]: ...
