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
  hourly_hhmmss.csv     Date,Time,... with integer yyyymmdd dates and
                        HHMMSS times written at their width (010000)
  intraday_hhmm.csv     Date,Time,... with HHMM times (0930)
  epoch_ms.csv          an exchange API's klines: open_time and close_time
                        in Unix milliseconds
  epoch_s.csv           timestamp,open,... in Unix seconds
  offset_z.csv          R data.table::fwrite: ISO times with Z (UTC)
  offset_pandas.csv     DataFrame.to_csv with a tz-aware index (-05:00)
  r_tab.tsv             R write.table(sep="\t", row.names=FALSE): tabs,
                        quoted names and dates
  r_write_csv2.csv      R write.csv2: ";" between fields, decimal commas
  mt_history.csv        a trading platform's history export: no header,
                        YYYY.MM.DD dates, HH:MM times
  mt_tab.csv            the platform's tab-separated export with
                        <DATE> <TIME> ... <TICKVOL> <VOL> <SPREAD>
  quantmod.csv          R write.zoo of a quantmod series: "Index",
                        "ABC.Open", ..., "ABC.Adjusted"
  adjusted_split.csv    Yahoo-like with Adj Close over a 2:1 split and a
                        dividend, for --adjust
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

    more_forms(out, days)


def more_forms(out, days):
    """The forms of the second round, from a random walk of their own so
    that the files above stay as they were."""
    rng = random.Random(29)
    hours = [datetime.datetime(2025, 1, 2) + datetime.timedelta(hours=i)
             for i in range(48)]
    hourly = walk(rng, len(hours))
    lines = ["Date,Time,Open,High,Low,Close,Volume"]
    for when, (o, h, l, c, v) in zip(hours, hourly):
        lines.append(f"{when:%Y%m%d},{when:%H%M%S},{o:.4f},{h:.4f},{l:.4f},"
                     f"{c:.4f},{v}")
    Path(out, "hourly_hhmmss.csv").write_text("\n".join(lines) + "\n")

    quarters = [datetime.datetime(2025, 1, 2, 9, 30) +
                datetime.timedelta(minutes=15 * i) for i in range(27)]
    rows = walk(rng, len(quarters))
    lines = ["Date,Time,Open,High,Low,Close,Volume"]
    for when, (o, h, l, c, v) in zip(quarters, rows):
        lines.append(f"{when:%Y%m%d},{when:%H%M},{o:.2f},{h:.2f},{l:.2f},"
                     f"{c:.2f},{v}")
    Path(out, "intraday_hhmm.csv").write_text("\n".join(lines) + "\n")

    utc = datetime.timezone.utc
    minutes = [datetime.datetime(2025, 1, 2, 23, 55, tzinfo=utc) +
               datetime.timedelta(minutes=i) for i in range(10)]
    rows = walk(rng, len(minutes), start=42000.0)
    lines = ["open_time,open,high,low,close,volume,close_time,"
             "quote_asset_volume,number_of_trades"]
    for when, (o, h, l, c, v) in zip(minutes, rows):
        ms = int(when.timestamp()) * 1000
        lines.append(f"{ms},{o:.2f},{h:.2f},{l:.2f},{c:.2f},{v / 1000:.5f},"
                     f"{ms + 59999},{c * v / 1000:.4f},{v // 100}")
    Path(out, "epoch_ms.csv").write_text("\n".join(lines) + "\n")

    stamps = [datetime.datetime(2025, 1, 2, 14, 30, tzinfo=utc) +
              datetime.timedelta(days=i) for i in range(len(days))]
    rows = walk(rng, len(stamps))
    lines = ["timestamp,open,high,low,close,volume"]
    for when, (o, h, l, c, v) in zip(stamps, rows):
        lines.append(f"{int(when.timestamp())},{o!r},{h!r},{l!r},{c!r},{v}")
    Path(out, "epoch_s.csv").write_text("\n".join(lines) + "\n")

    rows = walk(rng, len(minutes))
    lines = ["time,open,high,low,close,volume"]
    for when, (o, h, l, c, v) in zip(minutes, rows):
        lines.append(f"{when:%Y-%m-%dT%H:%M:%S}Z,{o:.15g},{h:.15g},{l:.15g},"
                     f"{c:.15g},{v}")
    Path(out, "offset_z.csv").write_text("\n".join(lines) + "\n")

    eastern = datetime.timezone(datetime.timedelta(hours=-5))
    opens = [datetime.datetime(2025, 1, 2, 9, 30, tzinfo=eastern) +
             datetime.timedelta(minutes=i) for i in range(10)]
    rows = walk(rng, len(opens))
    lines = ["Datetime,Open,High,Low,Close,Volume"]
    for when, (o, h, l, c, v) in zip(opens, rows):
        lines.append(f"{when:%Y-%m-%d %H:%M:%S}-05:00,{o!r},{h!r},{l!r},"
                     f"{c!r},{v}")
    Path(out, "offset_pandas.csv").write_text("\n".join(lines) + "\n")

    rows = walk(rng, len(days))
    lines = ['"Date"\t"Open"\t"High"\t"Low"\t"Close"\t"Volume"']
    for day, (o, h, l, c, v) in zip(days, rows):
        values = "\t".join(f"{x:.15g}" for x in (o, h, l, c))
        lines.append(f'"{day:%Y-%m-%d}"\t{values}\t{v}')
    Path(out, "r_tab.tsv").write_text("\n".join(lines) + "\n")

    rows = walk(rng, len(days))
    lines = ['"";"Date";"Open";"High";"Low";"Close";"Volume"']
    for i, (day, (o, h, l, c, v)) in enumerate(zip(days, rows)):
        values = [f"{x:.15g}".replace(".", ",") for x in (o, h, l, c)]
        if i == 2:
            values[1] = "NA"
        lines.append(f'"{i + 1}";"{day:%Y-%m-%d}";{";".join(values)};{v}')
    Path(out, "r_write_csv2.csv").write_bytes(
        ("\r\n".join(lines) + "\r\n").encode())

    rows = walk(rng, len(quarters))
    lines = []
    for when, (o, h, l, c, v) in zip(quarters, rows):
        lines.append(f"{when:%Y.%m.%d},{when:%H:%M},{o:.5f},{h:.5f},{l:.5f},"
                     f"{c:.5f},{v}")
    Path(out, "mt_history.csv").write_bytes(
        ("\r\n".join(lines) + "\r\n").encode())

    rows = walk(rng, len(quarters))
    lines = ["<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t"
             "<VOL>\t<SPREAD>"]
    for when, (o, h, l, c, v) in zip(quarters, rows):
        lines.append(f"{when:%Y.%m.%d}\t{when:%H:%M:%S}\t{o:.5f}\t{h:.5f}\t"
                     f"{l:.5f}\t{c:.5f}\t{v // 10}\t{v}\t{v % 7}")
    Path(out, "mt_tab.csv").write_text("\n".join(lines) + "\n")

    rows = walk(rng, len(days))
    lines = ['"Index","ABC.Open","ABC.High","ABC.Low","ABC.Close",'
             '"ABC.Volume","ABC.Adjusted"']
    for day, (o, h, l, c, v) in zip(days, rows):
        values = ",".join(f"{x:.15g}" for x in (o, h, l, c))
        lines.append(f'"{day:%Y-%m-%d}",{values},{v},{c * 0.97:.15g}')
    Path(out, "quantmod.csv").write_text("\n".join(lines) + "\n")

    # A 2:1 split before the eighth day and a dividend of 0.5 before the
    # fourth: the adjusted close as a vendor computes it, from the last day
    # back.
    rows = walk(rng, len(days), start=200.0)
    prices = []
    for i, (o, h, l, c, v) in enumerate(rows):
        scale = 0.5 if i >= 7 else 1.0
        prices.append([x * scale for x in (o, h, l, c)] + [v])
    factors = [1.0] * len(days)
    for i in range(len(days) - 2, -1, -1):
        factor = factors[i + 1]
        if i + 1 == 7:
            factor *= 0.5
        if i + 1 == 3:
            factor *= 1 - 0.5 / prices[i][3]
        factors[i] = factor
    lines = ["Date,Open,High,Low,Close,Adj Close,Volume"]
    for i, (day, (o, h, l, c, v)) in enumerate(zip(days, prices)):
        adjusted = "0.000000" if i == 5 else f"{c * factors[i]:.6f}"
        close = "null" if i == 9 else f"{c:.6f}"
        lines.append(f"{day:%Y-%m-%d},{o:.6f},{h:.6f},{l:.6f},{close},"
                     f"{adjusted},{v}")
    Path(out, "adjusted_split.csv").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
