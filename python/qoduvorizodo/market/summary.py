"""OUTDIR/summary.csv: written from the results, and read back to find
what an earlier run left current."""
import csv
import hashlib
import os
import re
import stat

from .._atomic import _write_atomically
from .worker import FORMATS

SUMMARY = "summary.csv"
# What fingerprints a file, as git's index does: a file rewritten in place
# with its modification time put back still gets a new ctime, and a file
# swapped for another gets a new inode (`file` is "device:inode").
FINGERPRINT = ("size", "mtime_ns", "ctime_ns", "file")
# The summary's columns, in order; every other place takes them from here.
# `check` is a digest of the row's other fields: a row edited by hand is
# not taken as current.
SUMMARY_HEADER = ["instrument", "records", "bars", "max_volume", "decimals", "dropped",
                  "repaired", "did_not_fit", "status", "format", "options",
                  *(f"input_{key}" for key in FINGERPRINT),
                  *(f"output_{key}" for key in FINGERPRINT),
                  "input_sha256", "output_sha256", "error", "check"]
COUNTS = ("records", "bars", "decimals", "dropped", "repaired", "did_not_fit")
# Text from outside, which a spreadsheet must show as text.
NEUTRALISED = {"instrument", "error"}
# The longest message in the summary or on standard error.
MESSAGE_LIMIT = 800


def fingerprint(info, side):
    """The summary's fields `side`_size, ... of an os.stat result."""
    values = (info.st_size, info.st_mtime_ns, info.st_ctime_ns,
              f"{info.st_dev}:{info.st_ino}")
    return {f"{side}_{key}": str(value) for key, value in zip(FINGERPRINT, values)}


def file_sha256(path):
    """The SHA-256 of the regular file at `path` (links followed), or None
    when it cannot be read or is not a regular file."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as file:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        digest = hashlib.sha256()
        while chunk := file.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def row_check(fields):
    """The `check` of a row: its other fields as the summary holds them."""
    text = "\x1f".join(fields.get(key, "") for key in SUMMARY_HEADER[:-1])
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def read_previous_summary(path):
    """The rows of the last run's summary by instrument (as the summary
    writes the name), each a dict of its fields, or None when the row does
    not hold a current conversion (see sound); {} when there is no summary,
    it cannot be read or it is not a regular file (a FIFO, a device). A
    name listed twice matches nothing."""
    found = {}
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return {}
    try:
        with os.fdopen(fd, "r", newline="", encoding="utf-8") as file:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                return {}
            reader = csv.DictReader(file)
            if reader.fieldnames != SUMMARY_HEADER:
                return {}
            for row in reader:
                name = row["instrument"]
                found[name] = None if name in found or not sound(row) else row
    except (OSError, UnicodeDecodeError, csv.Error):
        return {}
    return found


def sound(row):
    """Whether a summary row, as read, is one this converter wrote for an
    instrument converted or unchanged: every field there and of its form,
    and its check right."""
    if None in row or any(row.get(key) is None for key in SUMMARY_HEADER):
        return False  # more or fewer fields than the header
    if row["status"] not in ("ok", "unchanged") or row["format"] not in FORMATS or \
            row["error"] or row["check"] != row_check(row):
        return False
    if not all(re.fullmatch(r"[0-9]+", row[key]) for key in COUNTS):
        return False
    try:
        float(row["max_volume"])
    except ValueError:
        return False
    return all(re.fullmatch(r"[0-9]+:[0-9]+" if key == "file" else r"-?[0-9]+",
                            row[f"{side}_{key}"])
               for side in ("input", "output") for key in FINGERPRINT)


def still_current(previous, known, output, checksum):
    """The output's fingerprint fields when the last run's summary row
    `previous` (see read_previous_summary) shows this instrument converted
    with the same options and format from the same input (`known`, the
    planned row's fields) into the output that is there now, else None.
    The same is by fingerprint, or with `checksum` by content (SHA-256)."""
    if previous is None or previous["format"] != known["format"] or \
            previous["options"] != known["options"]:
        return None
    try:
        info = os.lstat(output)
    except OSError:
        return None
    if not stat.S_ISREG(info.st_mode):
        return None
    now = fingerprint(info, "output")
    if checksum:
        if not known.get("input_sha256") or previous["input_sha256"] != known["input_sha256"] \
                or previous["output_sha256"] != file_sha256(output):
            return None
    elif not known["input_size"] or \
            any(previous[key] != known[key] for key in known if key.startswith("input_")) or \
            any(previous[key] != value for key, value in now.items()):
        return None
    return now


# What a spreadsheet reads as the start of a formula, and the quote that
# neutral puts before it (so that "'=x" stays apart from "=x").
FORMULA_START = ("=", "+", "-", "@", "\t", "\r", "'")


def neutral(text):
    """Text from outside with a leading ' when it starts as a formula does
    (or with a '), as spreadsheet-safe CSV writers do."""
    return "'" + text if text.startswith(FORMULA_START) else text


def bounded(message, limit=MESSAGE_LIMIT):
    """`message` of at most about `limit` characters: a long list in it
    (items between ", ") keeps its first items and its end, with the number
    left out between them."""
    if len(message) <= limit:
        return message
    items = message.split(", ")
    head, size = [], 0
    while items and size + len(items[0]) + 2 <= limit // 2:
        size += len(items[0]) + 2
        head.append(items.pop(0))
    tail, size = [], 0
    while items and size + len(items[-1]) + 2 <= limit // 2:
        size += len(items[-1]) + 2
        tail.insert(0, items.pop())
    if not head:  # one long item: cut it
        return message[:limit // 2] + f"... ({len(message)} characters)"
    shown = ", ".join(head) + f" and {len(items)} more"
    return shown + (", " + ", ".join(tail) if tail else "") if items else message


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
        fields = {key: str(result.get(key, "")) for key in SUMMARY_HEADER[:-1]}
        fields["instrument"] = row["file"]
        fields["error"] = bounded(fields["error"])
        for key in NEUTRALISED:
            fields[key] = neutral(fields[key])
        fields["check"] = row_check(fields)
        lines.append(",".join(csv_field(fields[key]) for key in SUMMARY_HEADER))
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
