#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/: small inputs that reach each
path of the targets' input formats (see the comments in the targets)."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
NAN = float("nan")
INF = float("inf")


def write(target, name, data):
    path = os.path.join(HERE, "corpus", target)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# builder_fuzz.cpp ------------------------------------------------------------
def raw_record(date, time, volume, o, h, l, c):
    return bytes([0x80]) + struct.pack("<i4xi4xd8xdddd", date, time, volume,
                                       c, o, h, l)


def compact_record(date_mode, date, time, volume, c, o, h, l):
    """Prices in hundredths (int16); date_mode as the tag's low two bits."""
    tag = date_mode & 3
    out = bytes([tag])
    if tag == 0:
        out += struct.pack("<b", date)
    elif tag == 1:
        out += bytes([date])
    elif tag == 2:
        out += struct.pack("<i", date)
    return out + struct.pack("<hB4h", time, volume, c, o, h, l)


def builder(flags=0, kind=0, decimals=2, klass=1, subclass=0, count_mode=0,
            count_arg=0, throw_on=0xFF, ktype=5, records=b""):
    def small(v):
        return bytes([v]) if 0 <= v < 8 else b"\xf8" + struct.pack("<i", v)

    dec = (bytes([decimals + 1]) if -1 <= decimals <= 10 else
           b"\xf0" + struct.pack("<i", decimals))
    return (bytes([flags, kind]) + dec + small(klass) + small(subclass) +
            bytes([count_mode, count_arg, throw_on, ktype & 0xFF]) + records)


example1 = b"".join([
    raw_record(101, 930, 1500.0, 10.00, 10.50, 9.80, 10.25),
    raw_record(102, 931, 1200.0, 10.30, 10.20, 10.40, 10.10),
    raw_record(103, 932, 900.0, 10.00, 10.60, -1.00, 10.40),
    raw_record(104, 933, 1100.0, 0.00, 10.80, 10.30, 10.50),
    raw_record(0, 934, 5000.0, 11.00, 11.00, 11.00, 11.00),
    raw_record(106, 935, -1.0, NAN, NAN, NAN, 10.60),
    raw_record(107, 936, NAN, 10.125, 10.40, 10.00, 0.00),
])
example2 = b"".join([
    raw_record(1, 0, 200.0, 99.0, 99.0, 99.0, 3.4567),
    raw_record(2, 0, 300.0, 99.0, 99.0, 99.0, NAN),
    raw_record(3, 0, 400.0, 99.0, 99.0, 99.0, -2.5),
])
negatives = b"".join([
    raw_record(1, 1, 1.0, -5, -2, -10, -3),
    raw_record(2, 1, 2.0, 10, 12, 0, 11),
    raw_record(3, 1, 3.0, 5, 10, -3, 8),
])
compact = b"".join([
    compact_record(1, 1, 900, 10, 1025, 1000, 1050, 980),
    compact_record(0, -1, 901, 20, 1100, 1100, 1100, 1100),
    compact_record(3, 0, 902, 230, -32768, -32767, -32766, -32765),
    compact_record(2, 2147483647, -1, 240, 0, 0, 0, 0),
    compact_record(1, 5, 32767, 0, 1010, -100, 990, 1200),
])
write("builder", "worked-example-1", builder(records=example1))
write("builder", "worked-example-2-close-only",
      builder(kind=1, decimals=3, records=example2))
write("builder", "class-6-1-negative-prices",
      builder(klass=6, subclass=1, decimals=0, records=negatives))
write("builder", "class-1-0-negative-prices",
      builder(klass=1, subclass=0, decimals=0, records=negatives))
write("builder", "compact-records", builder(kind=3, records=compact))
write("builder", "count-ex", builder(flags=0x01, records=example1))
write("builder", "count-ex-negative-flag", builder(flags=0x81, records=compact))
write("builder", "short-count",
      builder(count_mode=5, count_arg=3, records=example1))
write("builder", "former-bars-no-max-volume",
      builder(flags=0x70, records=example1))
write("builder", "decimals-9", builder(decimals=9, records=example1))
write("builder", "decimals-negative", builder(decimals=-1, records=example1))
write("builder", "all-dates-invalid",
      builder(records=compact_record(0, 0, 1, 1, 1, 1, 1, 1) +
              compact_record(3, 0, 1, 1, 1, 1, 1, 1)))
for name, kw in [
        ("fail-null-key", dict(flags=0x02)),
        ("fail-no-series", dict(flags=0x04)),
        ("fail-null-records", dict(flags=0x06)),
        ("fail-no-attributes", dict(flags=0x48)),
        ("fail-decimals-10", dict(decimals=10)),
        ("fail-decimals-int-max", dict(decimals=2147483647)),
        ("fail-count-0", dict(count_mode=6, count_arg=0)),
        ("fail-count-negative", dict(count_mode=6, count_arg=1)),
        ("fail-count-int-min", dict(count_mode=7)),
]:
    write("builder", name, builder(records=example1, **kw))
for call, name in [(0, "GetKData"), (1, "GetAttr"), (4, "GetKind"),
                   (5, "GetCount"), (8, "GetBarSeries")]:
    write("builder", "throw-" + name, builder(flags=0x20, throw_on=call,
                                              records=example1))
write("builder", "throw-GetCloseSeries",
      builder(kind=1, throw_on=7, records=example2))
write("builder", "throw-GetCountEx",
      builder(flags=0x01, throw_on=6, records=example2))


# price_units_fuzz.cpp --------------------------------------------------------
def raw_case(price, multiplier):
    return (b"\x00" + struct.pack("<d", price) +
            struct.pack("<i", multiplier) + b"\x00")


def cases(pairs):
    return b"".join(raw_case(p, m) for p, m in pairs)


below_half = 0.49999999999999994
write("price_units", "multiplier-1-edges", cases(
    [(0.0, 1), (-0.0, 1), (0.4, 1), (-0.4, 1), (0.5, 1), (-0.5, 1), (2.5, 1),
     (-2.5, 1), (below_half, 1), (-below_half, 1), (1.5, 1), (-1.5, 1)]))
write("price_units", "non-finite", cases(
    [(NAN, 1), (INF, 1), (-INF, 1), (NAN, 0), (INF, 0), (-INF, 100)]))
write("price_units", "range-limits", cases(
    [(2147483647.4, 1), (2147483647.5, 1), (-2147483647.4, 1),
     (-2147483647.5, 1), (-2147483648.5, 1), (-2147483648.0, 1),
     (2147483648.0, 1), (4294967296.0, 1), (1e300, 1000000000)]))
write("price_units", "multiplier-100", cases(
    [(1.005, 100), (10.125, 100), (21474836.47, 100), (21474836.475, 100),
     (9.80, 100), (3.4567, 1000), (-2.5, 1000)]))
write("price_units", "odd-multipliers", cases(
    [(1.0, 0), (-3.25, -1), (0.5, -2147483648), (1e-9, 2147483647),
     (5e-324, 1000000000), (2.2250738585072014e-308, 1), (0.125, 1),
     (-0.125, 3)]))
# Modes 1 to 3: decimal prices, near-ties and edge multipliers.
write("price_units", "modes",
      b"\x01" + struct.pack("<q", 1005 << 10) + struct.pack("<I", 3) + b"\x02" +
      b"\x02" + struct.pack("<Q", 4) + struct.pack("<i", 1012) + b"\x02" +
      b"\x02" + struct.pack("<Q", 0) + struct.pack("<i", -7) + b"\x05" +
      b"\x03" + struct.pack("<d", 0.5) + struct.pack("<I", 0) + b"\x03")


# loaders_fuzz.cpp ------------------------------------------------------------
write("loaders", "csv-with-header",
      b"date,time,open,high,low,close,volume\n"
      b"20260105,930,10.00,10.50,9.80,10.25,1500\n"
      b"20260106,930,10.30,10.20,10.40,10.10,1200\n")
write("loaders", "csv-bom-crlf-comments",
      b"\xef\xbb\xbf# exported\r\n\r\n  \t\r\n"
      b"date,time,open,high,low,close,volume\r\n"
      b"1,0,1e2,1.5E-3,-0,0.25,3\r\n#tail")
write("loaders", "csv-missing-and-nonfinite",
      b"5,1,,NaN,inf,-Infinity,\n6,2,-nan,INF,1e400,-1e-400,0\n")
write("loaders", "csv-no-header-no-final-newline",
      b"-2147483648,2147483647,1,2,3,4,5")
write("loaders", "csv-lone-cr-line-ends",
      b"date,time,open,high,low,close,volume\r5,1,,NaN,inf,-Infinity,\n"
      b"5,1,,nan,1,2,\r\r6,4,-nan,INF,1e4,6,0")
write("loaders", "csv-error-field-count", b"1,2,3,4,5,6\n")
write("loaders", "csv-error-plus-sign", b"1,+2,3,4,5,6,7\n")
write("loaders", "csv-error-space", b"1,2, 3,4,5,6,7\n")
write("loaders", "csv-error-int-range", b"2147483648,0,1,1,1,1,1\n")
write("loaders", "csv-error-bytes", b"1,2,3,4,\x01\xff,6,7\n")
write("loaders", "csv-header-reordered-quoted-aliases",
      b'\xef\xbb\xbf "Date" ,Close,OPEN,<HIGH>,low,Adj Close,Vol.\r\n'
      b'"2025-01-02",10.5,10,11,9,"10,4",100\r\n'
      b'2025/01/03,NA,N/A,null,NaN,"x ""y""",\r\n')
write("loaders", "csv-header-datetime-index",
      b",Open,High,Low,Close,Volume\n2025-01-02 09:30:00,1,2,0.5,1.5,7\n"
      b"2025-01-02T09:31,1,2,0.5,1.5,7")
write("loaders", "csv-header-close-series-time-column",
      b"timestamp,c\n2024-02-29,1\n"
      b"date,time,c,o,h,l\n20250102,15:00:00,1,1,1,1\n")
write("loaders", "csv-error-date-forms",
      b"date,open,high,low,close\n2025-02-30,1,1,1,1\n"
      b"2025-01-02 15:00:00+08:00,1,1,1,1\n2025-01-02T15:00:00.5Z,1,1,1,1\n")
write("loaders", "csv-error-header-names",
      b"Date,Datetime,Foo\n1,2,3\n")
write("loaders", "raw-two-records", example1[1:65] + example1[66:130])
write("loaders", "raw-incomplete", example1[1:66])
write("loaders", "empty", b"")
