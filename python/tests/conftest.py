"""Shared fixtures: the installed tadata tool, the sample data and a
generator of K-line records full of the faults of real feeds."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import qoduvorizodo as q

DATA = Path(__file__).resolve().parents[2] / "examples" / "data"


@pytest.fixture(scope="session")
def tadata():
    """Runs the tadata tool: (stdout bytes, max volume of the summary line)."""
    path = os.environ.get("QODUVORIZODO_TADATA") or shutil.which("tadata")
    if not path:
        pytest.fail("set QODUVORIZODO_TADATA to the tadata tool to compare with")

    def run(*args):
        done = subprocess.run([path, *map(str, args)], capture_output=True,
                              check=False)
        return done.returncode, done.stdout, done.stderr.decode()

    return run


def tool_bars(run, *args):
    """The tool's CSV and max volume for a successful run."""
    status, out, err = run(*args)
    assert status == 0, err
    summary = err.strip().splitlines()[-1]
    return out, float(summary.split("max volume: ", 1)[1].split(" ", 1)[0])


@pytest.fixture(scope="session")
def sample_csv():
    return DATA / "daily.csv"


@pytest.fixture(scope="session")
def sample_raw():
    return DATA / "daily.bin"


# Prices that the conversion must get right: halves on either side of the
# double product, values beyond 32 bits at any decimals, the specials.
_PRICE_FAULTS = np.array([
    np.nan, np.inf, -np.inf, 0.0, -0.0, -1.0, 1e10, -1e10, 21474836.47,
    21474836.48, 21474836.475, 10.125, 0.005, 0.015, 2.5, -2.5, 1.005,
    0.49999999999999994, 5e-324, 1e300, 4.35, 1.115,
])
_VOLUME_FAULTS = np.array([
    np.nan, -1.0, np.inf, -np.inf, q.NO_VOLUME, -0.0, 1e300, 5e-324, 0.5,
])
_DATE_FAULTS = np.array([0, -1, q.NO_VALUE, 2**31 - 1], dtype=np.int32)


# For tests whose records have prices beyond the price units on purpose
# (generated faults such as 1e10): the PriceFitWarning is expected there and
# asserted elsewhere (test_report.py, test_properties.py).
UNFIT_PRICES = pytest.mark.filterwarnings("ignore::qoduvorizodo.PriceFitWarning")


def generated_records(count, seed):
    """A random walk around 100.00 with a fifth of its values faulty."""
    rng = np.random.default_rng(seed)
    records = np.zeros(count, dtype=q.KLINE_DTYPE)
    records["date"] = 20250000 + np.arange(count, dtype=np.int32)
    records["time"] = rng.integers(-(2**31), 2**31, count, dtype=np.int64)
    close = np.round(100 + np.cumsum(rng.normal(0, 0.5, count)), 2)
    for name, shift in (("open", 0.1), ("high", 0.6), ("low", -0.6),
                        ("close", 0.0)):
        records[name] = close + shift * rng.random(count)
        faulty = rng.random(count) < 0.2
        records[name][faulty] = rng.choice(_PRICE_FAULTS, faulty.sum())
    records["volume"] = rng.integers(0, 500000, count).astype(np.float64)
    faulty = rng.random(count) < 0.2
    records["volume"][faulty] = rng.choice(_VOLUME_FAULTS, faulty.sum())
    faulty = rng.random(count) < 0.05
    records["date"][faulty] = rng.choice(_DATE_FAULTS, faulty.sum())
    return records
