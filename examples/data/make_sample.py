#!/usr/bin/env python3
"""Writes the sample daily K-lines: daily.csv and the same records as
daily.bin (64-byte KDataRecord records, little-endian).

A year of trading days of one instrument with two price decimals, seeded so
that every run writes the same files, with the faults of real feeds put in
on purpose (listed in FAULTS). In daily.bin the bytes that the builder does
not read hold a fill pattern, which it ignores."""
import datetime
import random
import struct
import sys
from pathlib import Path

COUNT = 250
FILL = b"\xa5" * 4

# record index -> (field, text written instead, why)
FAULTS = {
    0: ("open", "", "missing open on the first record"),
    2: ("high", "{close_minus}", "high below the close"),
    4: ("close", "0.00", "zero close"),
    5: ("volume", "-1", "negative volume"),
    7: ("date", "0", "bad date (0)"),
    9: ("low", "{open_plus}", "low above the open"),
    11: ("open", "", "missing open"),
    40: ("open", "0.00", "zero open"),
    63: ("volume", "", "missing volume"),
    88: ("high", "inf", "infinite high"),
    120: ("low", "0", "zero low"),
    150: ("open", "", "missing open"),
    151: ("close", "nan", "missing close (nan)"),
    190: ("date", "-20250930", "bad date (negative)"),
    230: ("volume", "-2147483648", "volume holding the no-value sentinel"),
}
FIELDS = ["date", "time", "open", "high", "low", "close", "volume"]


def trading_days(start, count):
    day = start
    while count:
        if day.weekday() < 5:
            yield day
            count -= 1
        day += datetime.timedelta(days=1)


def main(out_dir):
    rng = random.Random(20250102)
    rows = []
    close = 12.34
    for i, day in enumerate(trading_days(datetime.date(2025, 1, 2), COUNT)):
        open_ = max(1.0, close + rng.uniform(-0.15, 0.15))
        close = max(1.0, open_ + rng.uniform(-0.4, 0.4))
        high = max(open_, close) + rng.uniform(0.0, 0.2)
        low = min(open_, close) - rng.uniform(0.0, 0.2)
        row = {
            "date": day.strftime("%Y%m%d"),
            "time": "54000",  # 15:00, in seconds after midnight
            "open": f"{open_:.2f}",
            "high": f"{high:.2f}",
            "low": f"{low:.2f}",
            "close": f"{close:.2f}",
            "volume": str(rng.randrange(80_000, 400_000, 100)),
        }
        if i in FAULTS:
            field, text, _ = FAULTS[i]
            row[field] = text.format(
                close_minus=f"{float(row['close']) - 0.05:.2f}",
                open_plus=f"{float(row['open']) + 0.05:.2f}")
        rows.append(row)

    lines = ["# Sample daily K-lines of one instrument: 2 price decimals, "
             "class 0, subclass 0.",
             "# date yyyymmdd; time in seconds after midnight (54000 is "
             "15:00).",
             "# Faults on purpose (record number: fault):"]
    lines += [f"#   {i + 1}: {why}" for i, (_, _, why) in sorted(FAULTS.items())]
    lines.append(",".join(FIELDS))
    lines += [",".join(row[f] for f in FIELDS) for row in rows]
    Path(out_dir, "daily.csv").write_text("\n".join(lines) + "\n")

    def number(text):
        return float(text) if text else float("nan")

    with open(Path(out_dir, "daily.bin"), "wb") as raw:
        for row in rows:
            raw.write(struct.pack("<i4si4sd8sdddd", int(row["date"]), FILL,
                                  int(row["time"]), FILL,
                                  number(row["volume"]), FILL * 2,
                                  number(row["close"]), number(row["open"]),
                                  number(row["high"]), number(row["low"])))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
