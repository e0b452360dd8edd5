"""The instrument table: its rows read, checked and planned as jobs, the
outputs kept from the inputs, and the jobs grouped into batches."""
import csv
import heapq
import os
import re
import stat
from pathlib import Path, PurePosixPath

from .._checks import _int_argument
from .summary import FINGERPRINT, SUMMARY, fingerprint
from .worker import file_identity

TABLE_HEADER = ["file", "decimals", "class", "subclass", "close_only"]


class Refused(Exception):
    """A row of the table that cannot be converted, with why."""

def plan_batches(jobs, count):
    """`jobs`: ``(index, arguments, weight)``. At most `count` batches of
    ``(index, arguments)`` of about equal total weight, the heaviest job
    first into the lightest batch; the heaviest batch first."""
    count = max(1, min(count, len(jobs)))
    heap = [(0, n) for n in range(count)]
    batches = [[] for _ in range(count)]
    totals = [0] * count
    for index, arguments, weight in sorted(jobs, key=lambda job: -job[2]):
        total, n = heapq.heappop(heap)
        batches[n].append((index, arguments))
        totals[n] = total + weight
        heapq.heappush(heap, (totals[n], n))
    order = sorted(range(count), key=lambda n: -totals[n])
    return [batches[n] for n in order if batches[n]]


def job_weight(size, raw):
    """The work of one instrument, roughly: a CSV byte costs about twice a
    raw one (parsing against copying)."""
    return (size or 0) * (1 if raw else 2)


def parse_int(text, what):
    """The tool's integers: an optional '-' and ASCII decimal digits, nothing
    else (no sign '+', spaces, '_', other digits or base prefixes), within
    32 bits as the package takes them."""
    if not re.fullmatch(r"-?[0-9]+", text):
        raise Refused(f"{what} {text!r} is not an integer")
    try:
        return _int_argument(int(text, 10), what)
    except ValueError as error:
        raise Refused(str(error)) from None


def parse_flag(text, what):
    """0 or 1, as parse_int reads it."""
    value = parse_int(text, what)
    if value not in (0, 1):
        raise Refused(f"{what} {text} is outside 0 to 1")
    return value == 1


def source_path(name, table_dir, folders=None):
    """Where the row's file is, its links followed. The name comes from
    outside, so it and what it leads to must stay inside the table's folder
    (`table_dir`, itself resolved). `folders` keeps the folders resolved
    for the next rows: {folder: its real path}."""
    posix = PurePosixPath(name)
    if not name or name.startswith(("/", "\\")) or Path(name).is_absolute() or \
            posix.is_absolute():
        raise Refused("file: an absolute name; names are relative to the table's folder")
    if ".." in posix.parts or "\\" in name or "\0" in name:
        raise Refused("file: must stay inside the table's folder (no '..' or '\\')")
    real = Path(real_path(str(table_dir / posix), {} if folders is None else folders))
    if not real.is_relative_to(table_dir):
        raise Refused("file: a link that leads outside the table's folder")
    return real


def real_path(path, folders):
    """os.path.realpath(`path`), its folder's taken from `folders` (and kept
    there): a row's file costs one lstat, not one per part of its path."""
    folder, name = os.path.split(path)
    if folder not in folders:
        folders[folder] = os.path.realpath(folder)
    joined = os.path.join(folders[folder], name)
    try:
        if not stat.S_ISLNK(os.lstat(joined).st_mode):
            return joined
    except OSError:  # nothing there: realpath keeps the name as it is
        return joined
    return os.path.realpath(joined)


def plan(row, source, outdir, taken, format, tag):
    """The job of one table row: its identity for the summary and the
    arguments of convert_instrument, reading `source` (see source_path)
    and writing inside OUTDIR."""
    name = row["file"]
    posix = PurePosixPath(name)
    if posix.suffix in (".gz", ".zst", ".zip"):  # read as its contents are
        posix = posix.with_suffix("")
    stem = posix.name[: -len(posix.suffix)] if posix.suffix else posix.name
    if stem.startswith(".") or not stem:
        # Hidden names are the temporary files' own.
        raise Refused(f"file: {name!r} gives no output name (or a hidden one)")
    output_name = f"{stem}.{format}"
    if output_name == SUMMARY:
        raise Refused(f"output {output_name}: the name of the summary")
    if output_name in taken:
        raise Refused(f"output {output_name}: also the output of {taken[output_name]}")
    arguments = {
        "source": str(source),
        "output": str(outdir / output_name),
        "decimals": "auto" if row["decimals"] == "auto" else
        parse_int(row["decimals"], "decimals"),
        "class_code": parse_int(row["class"], "class"),
        "subclass_code": parse_int(row["subclass"], "subclass"),
        "close_only": parse_flag(row["close_only"], "close_only"),
        # The loaders read by the name ending in .bin, not by what it leads to.
        "raw": posix.name.endswith(".bin"),
        "format": format,
        "tag": tag,
    }
    taken[output_name] = name
    try:  # before the worker reads it: a change meanwhile shows next time
        found = fingerprint(os.stat(source), "input")
    except OSError:  # the worker says why
        found = {f"input_{key}": "" for key in FINGERPRINT}
    known = {
        "format": format,
        "options": (f"decimals={arguments['decimals']} class={arguments['class_code']} "
                    f"subclass={arguments['subclass_code']} "
                    f"close_only={int(arguments['close_only'])}"),
        **found}
    return arguments, known


def check_inputs_kept(table, sources, outputs):
    """Refuses (SystemExit) a run in which an output, when renamed into place,
    would replace the table or an instrument's file: the same file by device
    and inode, under its own name, a hard link or a symbolic one."""
    inputs = {}
    for path, what in [(table, "the table")] + sources:
        key = file_identity(path)
        if key is not None:
            inputs.setdefault(key, what)
    for output in outputs:
        what = inputs.get(file_identity(output))
        if what is not None:
            raise SystemExit(f"{output}: would replace {what}; choose another OUTDIR")


def read_table(path):
    """The rows of the instrument table; a bad table is a bad argument."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
        with open(fd, newline="", encoding="utf-8-sig") as file:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise SystemExit(f"{path}: cannot read: not a regular file")
            reader = csv.reader(file)
            header = next(reader, None)
            if header != TABLE_HEADER:
                raise SystemExit(f"{path}: the header must be {','.join(TABLE_HEADER)}")
            rows = []
            for line, fields in enumerate(reader, start=2):
                if not fields:
                    continue
                if len(fields) != len(TABLE_HEADER):
                    raise SystemExit(f"{path}: line {line}: {len(fields)} fields, "
                                     f"expected {len(TABLE_HEADER)}")
                rows.append(dict(zip(TABLE_HEADER, fields)))
            return rows
    except OSError as error:
        raise SystemExit(f"{path}: cannot read: {error.strerror}") from None
    except (UnicodeDecodeError, csv.Error) as error:
        raise SystemExit(f"{path}: not a CSV table: {error}") from None
