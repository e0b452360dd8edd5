#!/usr/bin/env python3
"""Draws what BuildTAData repaired: an instrument's records and its built
bars as candlesticks one above the other, each bar that the package's
report (build_ta_data(..., report=True)) says was repaired marked and
labelled, and writes a PNG.

    plot_repairs.py [INPUT] [-o PNG] [--decimals N] [--class C] [--subclass S]

INPUT is a K-line file as tadata reads it (raw when it ends in .bin, CSV
otherwise; default: the sample data examples/data/daily.csv). Also prints
the repaired records, one line each: "record 5, date 20250108: close from
the open". Full bars only (not close series)."""
import argparse
import sys
from pathlib import Path

import numpy as np

import qoduvorizodo as q

SAMPLE = Path(__file__).resolve().parent.parent / "data" / "daily.csv"
SIZE = (16, 9)  # inches, at DPI: 1600 x 900 pixels
DPI = 100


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
    (q.OPEN_FROM_LAST_CLOSE, "open from the last close"),
    (q.HIGH_RAISED, "high raised"),
    (q.LOW_LOWERED, "low lowered"),
    (q.LOW_RAISED, "low raised"),
    (q.CLOSE_FROM_OPEN, "close from the open"),
    (q.VOLUME_CLEARED, "volume cleared"),
]


def repairs(report):
    """(record index, labels) for each record dropped or repaired, from the
    package's report of the build."""
    found = {int(i): ["record dropped"] for i in report.dropped}
    for i, flags in zip(report.record, report.flags):
        labels = [label for bit, label in LABELS if flags & bit]
        if labels:
            found[int(i)] = labels
    return sorted(found.items())


def candles(ax, x, o, h, l, c, scale):
    """Candlesticks; NaN parts (values that fail the price rule) are left out."""
    o, h, l, c = (v / scale for v in (o, h, l, c))
    ax.vlines(x, l, h, color="0.25", linewidth=0.8)
    up = c >= o
    for mask, colour in ((up, "tab:green"), (~up, "tab:red")):
        ax.bar(x[mask], np.abs(c - o)[mask], bottom=np.minimum(o, c)[mask],
               width=0.7, color=colour, linewidth=0)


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


def draw(records, bars, decimals, class_code, subclass_code, found, output, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    scale = 10.0 ** max(decimals, 0)
    x = np.arange(1, len(records) + 1)
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=SIZE, dpi=DPI)
    converted = {}
    for f in ("open", "high", "low", "close"):
        units = price_units(records[f], decimals)
        valid = q.is_price_valid(units, class_code, subclass_code)
        converted[f] = np.where(valid, units, np.nan)
    kept = q.is_date_valid(records["date"])
    candles(top, x[kept], *(converted[f][kept] for f in ("open", "high", "low", "close")), scale)
    candles(bottom, x[kept], bars["open"], bars["high"], bars["low"], bars["close"], scale)

    low = np.nanmin(bars["low"]) / scale
    high = np.nanmax(bars["high"]) / scale
    step = (high - low) * 0.06
    char_width = len(records) / 1450 * 5.5
    for i, _ in found:
        for ax in (top, bottom):
            ax.axvspan(i + 0.5, i + 1.5, color="tab:orange", alpha=0.25, linewidth=0)
    # Repaired bars are pointed at over their high; a dropped record has none.
    bar_at = np.cumsum(kept) - 1
    dropped = [(i + 1, high, "dropped") for i, labels in found if labels == ["record dropped"]]
    repaired = [(i + 1, bars["high"][bar_at[i]] / scale + step * 0.2, ", ".join(labels))
                for i, labels in found if labels != ["record dropped"]]
    top.set_ylim(low - step, place_labels(top, dropped, high, step, char_width))
    bottom.set_ylim(low - step, place_labels(bottom, repaired, high, step, char_width))

    top.set_title(f"{title}: records as read (converted; values that fail the price rule "
                  "left out, invalid dates not drawn)", fontsize=10, loc="left")
    bottom.set_title(f"bars built by BuildTAData: {len(repaired)} repaired, "
                     f"{len(dropped)} records dropped (marked)", fontsize=10, loc="left")
    bottom.set_xlabel("record")
    for ax in (top, bottom):
        ax.set_ylabel("price")
        ax.grid(True, color="0.9", linewidth=0.5)
        ax.set_xlim(0, len(records) + 1)
    fig.tight_layout()
    fig.savefig(output, dpi=DPI)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("input", nargs="?", default=str(SAMPLE))
    parser.add_argument("-o", "--output", default="repairs.png")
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
    found = repairs(report)
    for i, labels in found:
        print(f"record {i + 1}, date {records['date'][i]}: {', '.join(labels)}")
    draw(records, bars, args.decimals, args.class_code, args.subclass_code, found,
         args.output, Path(args.input).name)
    print(f"{args.output}: {SIZE[0] * DPI} x {SIZE[1] * DPI}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
