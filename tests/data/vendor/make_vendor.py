#!/usr/bin/env python3
"""Writes the vendor-style K-line files beside itself: the layouts in which
data vendors, pandas and R write daily and intraday prices, with the same
seeded random walk in each, so that every run writes the same files.

  yahoo_daily.csv       Yahoo-like: Date,Open,High,Low,Close,Adj Close,Volume,
                        prices with six decimals, "null" for a missing row
  pandas_daily.csv      DataFrame.to_csv with an unnamed DatetimeIndex,
                        NaN written empty
  pandas_intraday.csv   DataFrame.to_csv with a DatetimeIndex named
                        "Datetime", one-minute bars
  r_write_csv.csv       R write.csv: quoted names and dates, quoted row
                        names, NA, CRLF line ends
  metatrader.csv        <DATE>,<TIME>,<OPEN>,... with HH:MM:SS times and
                        extra columns, no final line end
"""
import datetime
import random
import sys
from pathlib import Path

DAYS = 12
MINUTES = 30


def walk(rng, count, start=100.0):
    rows = []
    close = start
    for _ in range(count):
        open_ = close + rng.uniform(-0.5, 0.5)
        close = open_ + rng.uniform(-1.0, 1.0)
        high = max(open_, close) + rng.uniform(0.0, 0.5)
        low = min(open_, close) - rng.uniform(0.0, 0.5)
        rows.append((open_, high, low, close, rng.randrange(1000, 90000)))
    return rows


def trading_days(count):
    day = datetime.date(2025, 1, 2)
    while count:
        if day.weekday() < 5:
            yield day
            count -= 1
        day += datetime.timedelta(days=1)


def main(out):
    rng = random.Random(20)
    days = list(trading_days(DAYS))
    daily = walk(rng, DAYS)
    minutes = [datetime.datetime(2025, 1, 2, 9, 30) +
               datetime.timedelta(minutes=i) for i in range(MINUTES)]
    intraday = walk(rng, MINUTES)

    lines = ["Date,Open,High,Low,Close,Adj Close,Volume"]
    for i, (day, (o, h, l, c, v)) in enumerate(zip(days, daily)):
        if i == 4:
            lines.append(f"{day:%Y-%m-%d},null,null,null,null,null,null")
            continue
        lines.append(f"{day:%Y-%m-%d},{o:.6f},{h:.6f},{l:.6f},{c:.6f},"
                     f"{c * 0.98:.6f},{v}")
    Path(out, "yahoo_daily.csv").write_text("\n".join(lines) + "\n")

    lines = [",Open,High,Low,Close,Volume"]
    for i, (day, (o, h, l, c, v)) in enumerate(zip(days, daily)):
        o = "" if i == 3 else repr(round(o, 2))
        lines.append(f"{day:%Y-%m-%d},{o},{round(h, 2)!r},{round(l, 2)!r},"
                     f"{round(c, 2)!r},{float(v)!r}")
    Path(out, "pandas_daily.csv").write_text("\n".join(lines) + "\n")

    lines = ["Datetime,Open,High,Low,Close,Volume"]
    for when, (o, h, l, c, v) in zip(minutes, intraday):
        lines.append(f"{when:%Y-%m-%d %H:%M:%S},{o!r},{h!r},{l!r},{c!r},{v}")
    Path(out, "pandas_intraday.csv").write_text("\n".join(lines) + "\n")

    lines = ['"","Date","Open","High","Low","Close","Volume","Symbol"']
    for i, (day, (o, h, l, c, v)) in enumerate(zip(days, daily)):
        values = [f"{x:.15g}" for x in (o, h, l, c)]
        if i == 6:
            values[2] = "NA"
        lines.append(f'"{i + 1}","{day:%Y-%m-%d}",{",".join(values)},{v},'
                     '"AB ""C"""')
    Path(out, "r_write_csv.csv").write_bytes(
        ("\r\n".join(lines) + "\r\n").encode())

    lines = ["<TICKER>,<DATE>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<TICKVOL>,"
             "<VOL>,<SPREAD>"]
    for when, (o, h, l, c, v) in zip(minutes, intraday):
        lines.append(f"ABC,{when:%Y%m%d},{when:%H:%M:%S},{o:.5f},{h:.5f},"
                     f"{l:.5f},{c:.5f},{v // 10},{v},2")
    Path(out, "metatrader.csv").write_text("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
