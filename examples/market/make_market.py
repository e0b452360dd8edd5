#!/usr/bin/env python3
"""Writes a generated market for convert_market.py: K-line files of many
instruments (raw 64-byte records and CSV) and the instrument table
instruments.csv beside them.

    make_market.py OUTDIR [--count N] [--records R] [--seed S]

Sizes are spread from a single record to about R records (default 200,000);
prices are random walks with the faults of real feeds (missing, zero,
negative, infinite prices and volumes, prices beyond 32 bits, invalid dates),
under varied decimals, class codes and close-only series. Some instruments
are bad on purpose: a malformed CSV line, a raw file with an incomplete last
record, an empty series, more than 9 decimals, a missing file, a folder in
the place of a file. Every run with the same arguments writes the same
bytes."""
import argparse
import sys
from pathlib import Path

import numpy as np

# The raw format: 64-byte little-endian records; the bytes between the
# fields are not read and hold a fill pattern here.
RAW_DTYPE = np.dtype({
    "names": ["date", "time", "volume", "close", "open", "high", "low"],
    "formats": ["<i4", "<i4", "<f8", "<f8", "<f8", "<f8", "<f8"],
    "offsets": [0, 8, 16, 32, 40, 48, 56],
    "itemsize": 64,
})
CLASS_PAIRS = [(0, 0), (0, 0), (1, 0), (6, 1), (1, 6), (6, 0)]
DECIMALS = [0, 1, 2, 2, 2, 3, 4, 9]


def walk(rng, count, decimals, signed):
    """Open, high, low, close and volume columns of a random walk."""
    level = float(rng.choice([0.5, 3.0, 12.0, 150.0, 2500.0]))
    if decimals >= 4:
        level = min(level, 12.0)
    steps = rng.normal(0.0, level * 0.01, count)
    close = level + np.cumsum(steps)
    if not signed:
        close = np.abs(close) + level * 0.01
    open_ = np.concatenate(([level], close[:-1])) + rng.normal(0.0, level * 0.002, count)
    spread = np.abs(rng.normal(0.0, level * 0.005, (2, count)))
    high = np.maximum(open_, close) + spread[0]
    low = np.minimum(open_, close) - spread[1]
    tick = 10.0 ** -min(decimals, 6)
    prices = [np.round(p / tick) * tick for p in (open_, high, low, close)]
    volume = np.round(rng.gamma(2.0, 5000.0, count))
    return prices, volume


def inject_faults(rng, columns, volume, dates, decimals, share):
    """Puts the faults of real feeds into about `share` of the values, and
    prices near a half price unit, where rounding shows."""
    count = len(dates)
    bad_prices = np.array([np.nan, 0.0, -1.0, np.inf, -np.inf, 3e9, 1e300])
    for column in columns:
        hit = rng.random(count) < share
        column[hit] = rng.choice(bad_prices, hit.sum())
        halves = rng.random(count) < share
        unit = 10.0 ** decimals
        with np.errstate(over="ignore", invalid="ignore"):
            column[halves] = (np.trunc(column[halves] * unit) + 0.5) / unit
    hit = rng.random(count) < share
    volume[hit] = rng.choice(np.array([np.nan, -1.0, -2147483648.0, -0.0, -np.inf]), hit.sum())
    if rng.random() < 0.1:
        volume[rng.integers(count)] = np.inf
    hit = rng.random(count) < share / 2
    dates[hit] = rng.choice(np.array([0, -1, -2147483648], dtype=np.int32), hit.sum())


def records(rng, count, decimals, signed):
    prices, volume = walk(rng, count, decimals, signed)
    dates = (20000101 + np.arange(count, dtype=np.int64) // 240).astype(np.int32)
    times = (93000 + (np.arange(count) % 240) * 100).astype(np.int32)
    inject_faults(rng, prices, volume, dates, decimals, share=0.02)
    out = np.zeros(count, RAW_DTYPE)
    out["date"], out["time"], out["volume"] = dates, times, volume
    out["open"], out["high"], out["low"], out["close"] = prices
    return out


def number(value):
    """A CSV price or volume: `repr` reads back to the same double; NaN is
    written as an empty field now and then."""
    if value != value:
        return "nan"
    if value in (float("inf"), float("-inf")):
        return "inf" if value > 0 else "-inf"
    return repr(float(value))


def write_csv(path, recs):
    lines = ["date,time,open,high,low,close,volume"]
    for r in recs.tolist():
        date, time, volume, close, open_, high, low = r
        fields = [number(v) for v in (open_, high, low, close, volume)]
        fields = ["" if f == "nan" and (date + time) % 3 == 0 else f for f in fields]
        lines.append(f"{date},{time}," + ",".join(fields))
    path.write_text("\n".join(lines) + "\n")


def write_raw(path, recs):
    raw = bytearray(recs.tobytes())
    # Fill the unread bytes (4..7, 12..15, 24..31) so that a reader of them
    # would see garbage.
    view = np.frombuffer(raw, np.uint8).reshape(-1, 64)
    for lo, hi in ((4, 8), (12, 16), (24, 32)):
        view[:, lo:hi] = 0xA5
    path.write_bytes(bytes(raw))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir", type=Path)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--records", type=int, default=200000)
    parser.add_argument("--seed", type=int, default=20250102)
    args = parser.parse_args(argv)
    rng = np.random.default_rng(args.seed)
    data = args.outdir / "data"
    data.mkdir(parents=True, exist_ok=True)

    rows = []
    bad = {  # instrument number -> how it is bad
        7: "bad-line", 19: "short-raw", 31: "empty", 43: "decimals",
        55: "missing", 67: "folder", 79: "plus-sign",
    }
    for i in range(args.count):
        # Log-uniform sizes: many small instruments, a few large ones.
        count = max(1, int(round(np.exp(rng.uniform(0.0, np.log(args.records))))))
        decimals = int(rng.choice(DECIMALS))
        class_code, subclass_code = CLASS_PAIRS[int(rng.integers(len(CLASS_PAIRS)))]
        close_only = int(rng.random() < 0.2)
        raw = rng.random() < 0.6
        name = f"I{i:03d}" + (".bin" if raw else ".csv")
        recs = records(rng, count, decimals, (class_code, subclass_code) == (6, 1))
        kind = bad.get(i)
        path = data / name
        if kind == "decimals":
            decimals = 10
        if kind == "missing":
            pass
        elif kind == "folder":
            path.mkdir(exist_ok=True)
        elif kind in ("bad-line", "plus-sign", "empty"):
            path = path.with_suffix(".csv")
            name = path.name
            write_csv(path, recs[:0] if kind == "empty" else recs)
            if kind != "empty":
                lines = path.read_text().splitlines(keepends=True)
                at = 1 + len(recs) // 2
                date = lines[at].split(",", 1)
                lines[at] = ("2025-02-30," + date[1] if kind == "bad-line"
                             else lines[at].replace(",", ",+", 1))
                path.write_text("".join(lines))
        elif kind == "short-raw":
            path = path.with_suffix(".bin")
            name = path.name
            write_raw(path, recs)
            with path.open("ab") as f:
                f.write(b"\x01\x02\x03")
        elif raw:
            write_raw(path, recs)
        else:
            write_csv(path, recs)
        rows.append(f"data/{name},{decimals},{class_code},{subclass_code},{close_only}")

    table = args.outdir / "instruments.csv"
    table.write_text("file,decimals,class,subclass,close_only\n" + "\n".join(rows) + "\n")
    print(f"{table}: {len(rows)} instruments", file=sys.stderr)


if __name__ == "__main__":
    main()
