#!/usr/bin/env python3
"""Draws what BuildTAData repaired: an instrument's records and its built
bars as candlesticks one above the other, each bar that the package's
report (build_ta_data(..., report=True)) says was repaired marked and
labelled, and writes a picture.

    plot_repairs.py [INPUT] [-o PATH] [--format FORMAT] [--decimals N]
                    [--class C] [--subclass S]

INPUT is a K-line file as tadata reads it (raw when it ends in .bin, CSV
otherwise; default: the sample data examples/data/daily.csv). Also prints
the repaired records, one line each: "record 5, date 20250108: close from
the open". Full bars only (not close series).

The picture goes to exactly PATH (default repairs.png), in the format of its
extension or of --format (png, svg, pdf and the others of matplotlib),
through a new file beside it renamed over it once complete: a failed write
leaves the old picture as it was. A PATH that exists and is no regular file
is refused. Past a few hundred records the candles are drawn per group of
consecutive records (first open, highest high, lowest low, last close), and
past a few hundred repairs the repaired places are shaded without a label
each; the title counts the repairs by kind.

Exit status: 0 drawn, 2 an unreadable input, no valid date, or a picture
that cannot be written."""
import argparse
import io
import sys
from pathlib import Path

import numpy as np

import qoduvorizodo as q
from qoduvorizodo._atomic import _write_atomically

SAMPLE = Path(__file__).resolve().parent.parent / "data" / "daily.csv"
SIZE = (16, 9)  # inches, at DPI: 1600 x 900 pixels
DPI = 100
# Beyond these, one candle stands for several records and the repairs get
# no label each: the picture's time and size stay linear in the records.
MAX_CANDLES = 800
MAX_LABELS = 300


def price_units(prices, decimals):
    """The builder's conversion: the double product rounded half away from
    zero (0.5 added or taken, then truncated); NaN, infinities and what does
    not fit 32 bits become NO_VALUE."""
    with np.errstate(invalid="ignore", over="ignore"):
        product = prices * float(10 ** max(decimals, 0))
        rounded = np.trunc(np.where(product >= 0.0, product + 0.5, product - 0.5))
        fits = np.isfinite(rounded) & (rounded >= -2**31) & (rounded <= 2**31 - 1)
        return np.where(fits, rounded, q.NO_VALUE).astype(np.int64)


# The picture's labels of the package's report flags, in this order.
LABELS = [
    (q.DROPPED, "record dropped"),
    (q.OPEN_FROM_LAST_CLOSE, "open from the last close"),
    (q.HIGH_RAISED, "high raised"),
    (q.LOW_LOWERED, "low lowered"),
    (q.LOW_RAISED, "low raised"),
    (q.CLOSE_FROM_OPEN, "close from the open"),
    (q.VOLUME_CLEARED, "volume cleared"),
]


def repair_bits(records, report):
    """Per record the report's bits of LABELS: DROPPED, or the repairs of
    its bar."""
    bits = np.zeros(len(records), dtype=np.uint16)
    bits[report.dropped] = q.DROPPED
    bits[report.record] = report.flags & q.REPAIRED
    return bits


def repairs(bits):
    """(record index, labels) for each record with a repair, in order."""
    return [(int(i), [label for bit, label in LABELS if bits[i] & bit])
            for i in np.flatnonzero(bits)]


def groups(x, values, size):
    """Candles of `size` consecutive records each: at the group's middle, its
    first valid open, highest high, lowest low and last valid close (NaN when
    it has none). `x` are record numbers, in order."""
    o, h, l, c = values
    group = (x - 1) // size
    starts = np.flatnonzero(np.r_[True, group[1:] != group[:-1]])
    at = group[starts] * size + (size + 1) / 2

    def reduce(ufunc, v):
        return ufunc.reduceat(v, starts) if len(v) else v

    def first_valid(v, last=False):
        out = np.full(len(starts), np.nan)
        ok = np.flatnonzero(~np.isnan(v))
        where = np.searchsorted(starts, ok, side="right") - 1
        if last:
            ok, where = ok[::-1], where[::-1]
        index, first = np.unique(where, return_index=True)
        out[index] = v[ok[first]]
        return out

    with np.errstate(invalid="ignore"):
        return at, (first_valid(o), reduce(np.fmax, h), reduce(np.fmin, l),
                    first_valid(c, last=True))


def candles(ax, x, values, scale, size):
    """Candlesticks, one per `size` records; NaN parts (values that fail the
    price rule) are left out."""
    values = tuple(np.asarray(v, dtype=np.float64) / scale for v in values)
    if size > 1:
        x, values = groups(x, values, size)
    o, h, l, c = values
    ax.vlines(x, l, h, color="0.25", linewidth=0.8)
    up = c >= o
    for mask, colour in ((up, "tab:green"), (~up, "tab:red")):
        ax.bar(x[mask], np.abs(c - o)[mask], bottom=np.minimum(o, c)[mask],
               width=0.7 * size, color=colour, linewidth=0)


def place_labels(ax, marks, top, step, char_width):
    """Labels over the bars, each on the lowest row free at its place."""
    rows_end = []
    for x, anchor, text in marks:
        width = len(text) * char_width
        row = next((i for i, end in enumerate(rows_end) if end < x - 1), len(rows_end))
        if row == len(rows_end):
            rows_end.append(0.0)
        rows_end[row] = x + width
        y = top + step * (row + 1)
        ax.annotate(text, (x, anchor), (x, y), fontsize=8, ha="left", va="bottom",
                    arrowprops=dict(arrowstyle="-", color="tab:orange", linewidth=0.7))
    return top + step * (len(rows_end) + 1.5)


def shade(ax, places, count, size):
    """The repaired places, each group of `size` records holding one shaded
    once: a single collection, however many there are."""
    spans = np.unique((places - 1) // size) * size + 0.5
    ax.broken_barh(list(zip(spans, np.full(len(spans), float(size)))), (0, 1),
                   transform=ax.get_xaxis_transform(), color="tab:orange", alpha=0.25,
                   linewidth=0)


def figure(records, bars, decimals, class_code, subclass_code, bits, title):
    """The picture as a matplotlib figure (bars: at least one)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    scale = 10.0 ** max(decimals, 0)
    x = np.arange(1, len(records) + 1)
    size = -(-len(records) // MAX_CANDLES)  # records per candle
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=SIZE, dpi=DPI)
    converted = []
    for f in ("open", "high", "low", "close"):
        units = price_units(records[f], decimals)
        valid = q.is_price_valid(units, class_code, subclass_code)
        converted.append(np.where(valid, units, np.nan))
    kept = q.is_date_valid(records["date"])
    candles(top, x[kept], [v[kept] for v in converted], scale, size)
    candles(bottom, x[kept], [bars[f] for f in ("open", "high", "low", "close")], scale, size)

    low = np.min(bars["low"]) / scale
    high = np.max(bars["high"]) / scale
    step = max(high - low, 1.0 / scale) * 0.06
    dropped = np.flatnonzero(bits & q.DROPPED) + 1
    repaired = np.flatnonzero(bits & q.REPAIRED) + 1
    top_end = bottom_end = high + step * 1.5
    if len(dropped) + len(repaired) <= MAX_LABELS:
        # Each repaired bar pointed at over its high; a dropped record has none.
        char_width = len(records) / 1450 * 5.5
        bar_at = np.cumsum(kept) - 1
        top_end = place_labels(top, [(i, high, "dropped") for i in dropped],
                               high, step, char_width)
        marks = [(i + 1, bars["high"][bar_at[i]] / scale + step * 0.2, ", ".join(labels))
                 for i, labels in repairs(bits) if bits[i] & q.REPAIRED]
        bottom_end = place_labels(bottom, marks, high, step, char_width)
    for ax in (top, bottom):
        shade(ax, np.r_[dropped, repaired], len(records), 1 if size == 1 else size)
    top.set_ylim(low - step, top_end)
    bottom.set_ylim(low - step, bottom_end)

    counts = [(label, int(np.count_nonzero(bits & bit)))
              for bit, label in LABELS if bit != q.DROPPED]
    kinds = ", ".join(f"{label} {n:,}" for label, n in counts if n)
    grouped = f"; a candle per {size:,} records" if size > 1 else ""
    top.set_title(f"{title}: records as read (converted; values that fail the price rule "
                  f"left out, invalid dates not drawn){grouped}", fontsize=10, loc="left")
    bottom.set_title(f"bars built by BuildTAData: {len(repaired):,} repaired, "
                     f"{len(dropped):,} records dropped (marked)"
                     + (f": {kinds}" if kinds else ""), fontsize=10, loc="left")
    bottom.set_xlabel("record")
    for ax in (top, bottom):
        ax.set_ylabel("price")
        ax.grid(True, color="0.9", linewidth=0.5)
        ax.set_xlim(0, len(records) + 1)
    fig.tight_layout()
    return fig


def picture_format(path, given):
    """The format to write: `given`, or the path's extension; None when
    neither names one that matplotlib writes."""
    from matplotlib.backend_bases import FigureCanvasBase

    known = FigureCanvasBase.get_supported_filetypes()
    name = (given or Path(path).suffix.removeprefix(".")).lower()
    return name if name in known else None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", nargs="?", default=str(SAMPLE))
    parser.add_argument("-o", "--output", default="repairs.png", metavar="PATH")
    parser.add_argument("--format", help="the picture's format (default: from PATH's "
                        "extension): png, svg, pdf, ...")
    parser.add_argument("--decimals", type=int, default=2)
    parser.add_argument("--class", dest="class_code", type=int, default=0)
    parser.add_argument("--subclass", dest="subclass_code", type=int, default=0)
    args = parser.parse_args(argv)
    try:
        read = q.read_raw if args.input.endswith(".bin") else q.read_csv
        records = read(args.input)
        bars, _, report = q.build_ta_data(records, decimals=args.decimals,
                                          class_code=args.class_code,
                                          subclass_code=args.subclass_code,
                                          report=True)
    except (OSError, ValueError) as error:
        print(f"plot_repairs.py: {error}", file=sys.stderr)
        return 2
    if len(bars) == 0:
        print(f"plot_repairs.py: {args.input}: no record with a valid date, "
              "nothing to draw", file=sys.stderr)
        return 2
    form = picture_format(args.output, args.format)
    if form is None:
        print(f"plot_repairs.py: {args.output}: no picture format "
              f"{'given' if args.format else 'from its extension'}; name one "
              "with --format (png, svg, pdf, ...)", file=sys.stderr)
        return 2
    bits = repair_bits(records, report)
    dates = records["date"]
    sys.stdout.writelines(f"record {i + 1}, date {dates[i]}: {', '.join(labels)}\n"
                          for i, labels in repairs(bits))
    fig = figure(records, bars, args.decimals, args.class_code, args.subclass_code, bits,
                 Path(args.input).name)
    picture = io.BytesIO()
    fig.savefig(picture, format=form, dpi=DPI)
    try:
        _write_atomically(args.output, picture.getvalue(), "plot", sync=True)
    except OSError as error:
        print(f"plot_repairs.py: {args.output}: cannot write: {error.strerror or error}",
              file=sys.stderr)
        return 2
    print(f"{args.output}: {SIZE[0] * DPI} x {SIZE[1] * DPI}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
