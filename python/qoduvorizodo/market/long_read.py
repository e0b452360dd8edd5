"""The reading of long inputs: their files, headers and blocks, each block
cut at line ends by the reader's rule and its lines grouped by instrument
into the partitions that the build tasks take."""
import os
import re
import zlib
from pathlib import Path

# How far a block task reads past a nominal cut to find the line end.
CUT_WINDOW = 1 << 16


class LongError(Exception):
    """The run cannot go on: the message says why (exit 2)."""


def input_files(paths):
    """The files of INPUT...: each file as given, a folder's regular files
    that are not hidden, in name order."""
    files = []
    for path in map(Path, paths):
        if path.is_dir():
            names = sorted(p for p in path.iterdir()
                           if not p.name.startswith(".") and p.is_file())
            if not names:
                raise LongError(f"{path}: a folder without files")
            files.extend(names)
        elif path.is_file():
            files.append(path)
        else:
            raise LongError(f"{path}: not a regular file or a folder")
    return files


def read_header(path):
    """The header of one input: (fields as bytes, where its records start,
    the lines up to the header)."""
    from .. import _core

    size = CUT_WINDOW
    with open(path, "rb") as file:
        while True:
            file.seek(0)
            text = file.read(size)
            at_end = len(text) < size
            try:
                found = _core.header_fields(text, at_end)
            except ValueError as error:
                raise LongError(f"{path}: {error}") from None
            if found is not None:
                return found
            size *= 4


def header_line(fields):
    """The header as one line of text, its fields quoted where they must."""
    def quoted(field):
        if any(c in field for c in b',"\r\n'):
            return b'"' + field.replace(b'"', b'""') + b'"'
        return field
    return b",".join(map(quoted, fields)) + b"\n"


def find_cut(file, at, size):
    """Where the piece that holds byte `at` of `file` (its `size` bytes) ends
    and the next begins: the reader's cut rule, read around `at`."""
    from .. import _core

    if at >= size:
        return size
    window = CUT_WINDOW
    while True:
        file.seek(at - 1)
        text = file.read(window)
        cut = _core.next_cut(text, 1, at - 1 + len(text) >= size)
        if cut >= 0:
            return at - 1 + cut
        window *= 4


def part_of(key, parts):
    """The partition of an instrument: the same on every process."""
    return zlib.crc32(key) % parts


def read_block(path, start, end, first, column, parts):
    """One block task: the lines of `path` between the cuts at or after
    byte `start` and `end` (`start` itself when `first`), grouped by
    instrument and split into `parts` partitions.

    Returns ``(meta, pieces)``: meta ``{"lines", "bytes", "keys": {key:
    bytes}}`` or ``{"error": (line in the block, message)}``; pieces[p] a
    list of ``(key, text, line numbers)``."""
    from .. import _core

    size = os.path.getsize(path)
    with open(path, "rb") as file:
        begin = start if first else find_cut(file, start, size)
        stop = find_cut(file, end, size)
        file.seek(begin)
        text = file.read(max(0, stop - begin))
    try:
        lines, keys, texts, numbers = _core.group_lines(text, column)
    except ValueError as error:
        found = re.match(r"line (\d+): (.*)", str(error), re.S)
        return {"error": (int(found[1]), found[2])}, [[] for _ in range(parts)]
    pieces = [[] for _ in range(parts)]
    for key, lines_text, line_numbers in zip(keys, texts, numbers):
        pieces[part_of(key, parts)].append((key, lines_text, line_numbers))
    meta = {"lines": lines, "bytes": len(text),
            "keys": {key: len(t) for key, t in zip(keys, texts)}}
    return meta, pieces


def pick(pair, index):
    """Part `index` of a read_block result (the meta is 0, pieces 1...)."""
    return pair[0] if index < 0 else pair[1][index]


