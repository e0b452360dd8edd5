"""OUTDIR/summary.csv: written from the results, and read back to find
what an earlier run left current."""
import csv
import os
import stat

from .._atomic import _write_atomically

SUMMARY = "summary.csv"
# The summary's columns, in order; every other place takes them from here.
SUMMARY_HEADER = ["instrument", "records", "bars", "max_volume", "decimals", "dropped",
                  "repaired", "did_not_fit", "status", "format",
                  "options", "input_size", "input_mtime_ns", "output_size",
                  "output_mtime_ns", "error"]
# Text from outside, which a spreadsheet must show as text.
NEUTRALISED = {"instrument", "error"}


def read_previous_summary(path):
    """The rows of the last run's summary by instrument (as the summary
    writes the name), each with the fields it gives; {} when there is none
    or it cannot be read. A name listed twice matches nothing."""
    found = {}
    try:
        with open(path, newline="", encoding="utf-8") as file:
            for row in csv.DictReader(file):
                name = row.get("instrument")
                if name is not None:
                    found[name] = None if name in found else row
    except (OSError, UnicodeDecodeError, csv.Error):
        return {}
    return found


def still_current(previous, identity, output):
    """Whether the last run's summary row `previous` shows this instrument
    converted from the same input with the same options and format, into
    the output that is there now."""
    if previous is None or previous.get("status") not in ("ok", "unchanged"):
        return False
    if not identity["input_size"] or \
            any(previous.get(key) != value for key, value in identity.items()):
        return False
    try:
        info = os.lstat(output)
    except OSError:
        return False
    return (stat.S_ISREG(info.st_mode) and
            previous.get("output_size") == str(info.st_size) and
            previous.get("output_mtime_ns") == str(info.st_mtime_ns))
# What a spreadsheet reads as the start of a formula.
FORMULA_START = ("=", "+", "-", "@", "\t", "\r")


def neutral(text):
    """Text from outside with a leading ' when it starts as a formula does,
    as spreadsheet-safe CSV writers do."""
    return "'" + text if text.startswith(FORMULA_START) else text


def csv_field(text, neutralise=False):
    """One field of the summary: quoted when it holds a comma, a quote, CR or
    LF; with `neutralise`, see neutral."""
    if neutralise:
        text = neutral(text)
    if any(c in text for c in ',"\r\n'):
        text = '"' + text.replace('"', '""') + '"'
    return text


def summary_text(rows, results):
    lines = [",".join(SUMMARY_HEADER)]
    for row, result in zip(rows, results):
        fields = dict(result, instrument=row["file"])
        lines.append(",".join(csv_field(str(fields.get(k, "")), k in NEUTRALISED)
                              for k in SUMMARY_HEADER))
    return "\n".join(lines) + "\n"


def write_summary(path, text, tag):
    try:
        _write_atomically(path, text.encode(), tag)
    except OSError as error:
        raise SystemExit(f"{path}: cannot write: {error.strerror or error}") from None


def remove_old_summary(path):
    """Before the first output is replaced: an old summary would describe
    outputs that are no longer there if the run stops part-way."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as error:
        raise SystemExit(f"{path}: cannot remove the old summary: "
                         f"{error.strerror}") from None
