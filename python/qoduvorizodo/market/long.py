"""One long CSV of many instruments (a column names each line's), or several
such files in order: read in byte blocks on the cluster's workers, the
lines grouped by instrument and moved to the worker that builds it, each
instrument built and written as the table converter writes it."""
import hashlib
import io
import os
import re
import stat
import sys
import threading
import time
import warnings
import zlib
from pathlib import Path

from .summary import SUMMARY, SUMMARY_HEADER, csv_field, neutral, read_previous_summary, \
    remove_old_summary, still_current
from .table import Refused, parse_flag, parse_int

# The nominal size of a block read by one task; cut at line ends.
BLOCK_SIZE = 32 << 20
# Partitions per worker thread: each build task holds its partition's lines.
PARTS_PER_THREAD = 2
LONG_TABLE_HEADER = ["instrument", "decimals", "class", "subclass", "close_only"]
# The summary of a long run: the table converter's columns and the hash of
# each instrument's lines, which tells an unchanged one in a re-run.
LONG_SUMMARY_HEADER = SUMMARY_HEADER + ["records_sha256"]
# How far a block task reads past a nominal cut to find the line end.
CUT_WINDOW = 1 << 16
# How often the driver looks at the cluster while it waits (s).
POLL = 0.2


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


def instrument_output(key, outdir, format):
    """The output of an instrument named `key` (bytes), or Refused."""
    try:
        name = key.decode("utf-8")
    except UnicodeDecodeError:
        raise Refused("instrument: not UTF-8") from None
    if not name or name.startswith(".") or any(c in name for c in "/\\\0") or \
            name in (".", ".."):
        raise Refused("instrument: gives no output name (empty, hidden or with a "
                      "'/', '\\' or NUL)")
    output = f"{name}.{format}"
    if output == SUMMARY:
        raise Refused(f"output {output}: the name of the summary")
    return os.path.join(outdir, output)


def options_text(settings):
    return (f"decimals={settings['decimals']} class={settings['class_code']} "
            f"subclass={settings['subclass_code']} "
            f"close_only={int(settings['close_only'])}")


def build_one(text, settings, output, format, tag):
    """Builds one instrument from its CSV text (the header and its lines) and
    writes its output; the summary's fields, as convert_instrument gives."""
    import qoduvorizodo
    from .._atomic import _write_atomically
    from .worker import failed, npy_bytes, volume_text

    try:
        records = qoduvorizodo.read_csv(io.BytesIO(text),
                                        close_only=settings["close_only"])
    except ValueError as error:
        return failed(str(error).removeprefix("<file>: "))
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", qoduvorizodo.PriceFitWarning)
            bars, max_volume, report = qoduvorizodo.build_ta_data(
                records, decimals=settings["decimals"],
                class_code=settings["class_code"],
                subclass_code=settings["subclass_code"],
                close_only=settings["close_only"], report=True)
    except ValueError as error:
        return failed(str(error).removeprefix("records: "), str(len(records)))
    data = qoduvorizodo.to_csv(bars) if format == "csv" else npy_bytes(bars)
    try:
        _write_atomically(output, data, tag)
        written = os.stat(output)
    except OSError as error:
        return failed(f"{os.path.basename(output)}: cannot write: "
                      f"{error.strerror or error}", str(len(records)))
    counts = report.counts
    return {"records": str(len(records)), "bars": str(len(bars)),
            "max_volume": volume_text(max_volume), "decimals": str(counts["decimals"]),
            "dropped": str(counts["dropped"]), "repaired": str(counts["repaired"]),
            "did_not_fit": str(counts["did_not_fit"]), "status": "ok", "error": "",
            "output_size": str(written.st_size),
            "output_mtime_ns": str(written.st_mtime_ns)}


def where(line, blocks, numbers_by_piece):
    """The file and line of the instrument's `line` (1 the header, 2 its
    first record line): `numbers_by_piece` is [(block, line numbers)]."""
    index = line - 2
    for block, numbers in numbers_by_piece:
        if index < len(numbers):
            name, first = blocks[block]
            return name, first + int(numbers[index]) + 1
        index -= len(numbers)
    return None


def build_part(job, *pieces):
    """One build task: the pieces of one partition from every block, in
    input order; each instrument of it built (or found unchanged) and
    written. `job`: header, blocks [(file name, its first line)], the
    instruments' settings and outputs, previous summary rows, format, tag,
    force, topic. Returns {key: result}."""
    worker = None
    if job["topic"] is not None:
        from distributed import get_worker

        worker = get_worker()
        worker.log_event(job["topic"], ["grouped", job["part"]])
    lines = {}
    for block, piece in enumerate(pieces):
        for key, text, numbers in piece:
            lines.setdefault(key, []).append((block, text, numbers))
    results = {}
    for key in sorted(lines):
        plan = job["instruments"].get(key)
        if plan is None:  # refused: the driver says why
            continue
        text = job["header"] + b"".join(t for _, t, _ in lines[key])
        identity = {"format": job["format"], "options": plan["options"],
                    "input_size": str(len(text)),
                    "records_sha256": hashlib.sha256(text).hexdigest()}
        previous = plan.get("previous")
        if not job["force"] and still_current(previous, identity, plan["output"]):
            result = dict(previous, **identity, status="unchanged", error="")
        else:
            result = dict(build_one(text, plan["settings"], plan["output"],
                                    job["format"], job["tag"]), **identity)
            found = re.match(r"line (\d+): (.*)", result["error"], re.S)
            if found:
                place = where(int(found[1]), job["blocks"],
                              [(b, n) for b, _, n in lines[key]])
                if place is not None:
                    result["error"] = f"{place[0]}: line {place[1]}: {found[2]}"
        results[key] = result
        if worker is not None:
            worker.log_event(job["topic"], ["built", key])
    return results


class PhaseProgress:
    """Progress per phase on a terminal: one line each, rewritten."""

    def __init__(self, stream):
        self.stream = stream
        self.lock = threading.Lock()
        self.phase = None

    def start(self, phase, total, unit):
        with self.lock:
            self.phase, self.total, self.unit = phase, total, unit
            self.done = set()
            self.began = time.monotonic()
            self._show()

    def add(self, item):
        with self.lock:
            self.done.add(item)
            self._show()

    def end(self):
        with self.lock:
            if self.phase is not None:
                self._show()
                self.stream.write("\n")
                self.stream.flush()
                self.phase = None

    def _show(self):
        seconds = time.monotonic() - self.began
        self.stream.write(f"\r{self.phase}: {len(self.done)} of {self.total} "
                          f"{self.unit}  {seconds:.1f} s")
        self.stream.flush()


def read_long_table(path):
    """The optional table of instruments: {name: row}."""
    import csv

    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
            reader = csv.reader(file)
            if next(reader, None) != LONG_TABLE_HEADER:
                raise LongError(f"{path}: the header must be {','.join(LONG_TABLE_HEADER)}")
            rows = {}
            for line, fields in enumerate(reader, start=2):
                if not fields:
                    continue
                if len(fields) != len(LONG_TABLE_HEADER):
                    raise LongError(f"{path}: line {line}: {len(fields)} fields, "
                                    f"expected {len(LONG_TABLE_HEADER)}")
                if fields[0] in rows:
                    raise LongError(f"{path}: line {line}: {fields[0]} listed twice")
                rows[fields[0]] = dict(zip(LONG_TABLE_HEADER, fields))
            return rows
    except OSError as error:
        raise LongError(f"{path}: cannot read: {error.strerror}") from None
    except (UnicodeDecodeError, csv.Error) as error:
        raise LongError(f"{path}: not a CSV table: {error}") from None


def settings_of(row, decimals):
    """An instrument's settings: its table row's, or the defaults."""
    if row is None:
        return {"decimals": decimals, "class_code": 0, "subclass_code": 0,
                "close_only": False}
    return {"decimals": "auto" if row["decimals"] == "auto" else
            parse_int(row["decimals"], "decimals"),
            "class_code": parse_int(row["class"], "class"),
            "subclass_code": parse_int(row["subclass"], "subclass"),
            "close_only": parse_flag(row["close_only"], "close_only")}


def column_index(fields, by, path):
    wanted = by.strip().lower()
    found = [i for i, f in enumerate(fields)
             if f.decode("utf-8", "replace").strip().lower() == wanted]
    if len(found) != 1:
        raise LongError(f"{path}: {'no' if not found else 'more than one'} column "
                        f"named {by!r} (--by)")
    return found[0]


def wait_all(client, futures, on_done, timeout):
    """Waits for `futures`, calling on_done(future) as each finishes; a
    cluster without workers for `timeout` seconds raises LongError."""
    from distributed import as_completed

    pending = as_completed(futures, with_results=False)
    lonely = None
    while not pending.is_empty():
        for future in pending.next_batch(block=False):
            on_done(future)
        if pending.is_empty():
            break
        try:
            workers = len(client.scheduler_info().get("workers", {}))
        except Exception:
            workers = 0
        if workers:
            lonely = None
        elif lonely is None:
            lonely = time.monotonic()
        elif time.monotonic() - lonely > timeout:
            raise LongError(f"the cluster has had no workers for {timeout:g} s "
                            "(--timeout)")
        time.sleep(POLL)


def summary_text(rows):
    lines = [",".join(LONG_SUMMARY_HEADER)]
    for row in rows:
        lines.append(",".join(csv_field(str(row.get(k, "")), k in ("instrument", "error"))
                              for k in LONG_SUMMARY_HEADER))
    return "\n".join(lines) + "\n"


def convert_long(inputs, outdir, *, by, client, table=None, decimals=2, format="csv",
                 force=False, block_size=BLOCK_SIZE, progress=None, timeout=30.0,
                 state=None):
    """Converts the long CSV inputs `inputs` (files, or folders of them, in
    name order) on the Dask cluster of `client`: one output per value of
    the column `by`, and OUTDIR/summary.csv. `table` names an optional CSV
    of ``instrument,decimals,class,subclass,close_only``; other instruments
    take `decimals` (a number or ``"auto"``), class 0, subclass 0, and are
    not close series. Returns the summary's rows (dicts). Raises LongError
    for inputs that cannot be read as one. `state` (a dict), when given,
    receives the rows known so far, for a caller that is interrupted."""
    from .worker import failed

    state = {} if state is None else state
    outdir = os.path.abspath(outdir)
    files = input_files(inputs)
    headers = [read_header(path) for path in files]
    fields = headers[0][0]
    for path, header in zip(files, headers):
        if header[0] != fields:
            raise LongError(f"{path}: its header differs from that of {files[0]}")
    column = column_index(fields, by, files[0])
    rows_by_name = read_long_table(table) if table is not None else {}
    threads = sum(client.nthreads().values()) or 1
    parts = max(1, PARTS_PER_THREAD * threads)

    # Reading: the blocks of every file, in input order.
    blocks = []
    for path, (_, end, _) in zip(files, headers):
        size = os.path.getsize(path)
        starts = list(range(end, size, block_size)) or [end]
        for n, start in enumerate(starts):
            blocks.append((str(path), start, start + block_size, n == 0))
    futures = [client.submit(read_block, path, start, stop, first, column, parts,
                             key=f"long-read-{n}-{state.get('tag', '')}", pure=False)
               for n, (path, start, stop, first) in enumerate(blocks)]
    metas = [client.submit(pick, future, -1, key=f"long-meta-{n}-{state.get('tag', '')}")
             for n, future in enumerate(futures)]
    state["futures"] = futures + metas
    if progress:
        progress.start("reading", len(blocks), "blocks")
    wait_all(client, metas, lambda f: progress and progress.add(f.key), timeout)
    if progress:
        progress.end()
    metas = client.gather(metas)

    # Where each block's lines start in its file, and the first fault.
    firsts = []
    line = {str(path): header[2] for path, header in zip(files, headers)}
    for (path, _, _, _), meta in zip(blocks, metas):
        if "error" in meta:
            at, message = meta["error"]
            raise LongError(f"{path}: line {line[path] + at}: {message}")
        firsts.append((path, line[path]))
        line[path] += meta["lines"]

    sizes = {}
    for meta in metas:
        for key, size in meta["keys"].items():
            sizes[key] = sizes.get(key, 0) + size
    previous = {} if force else read_previous_summary(os.path.join(outdir, SUMMARY))
    results = {}
    instruments = [{} for _ in range(parts)]
    outputs = {}
    for key in sorted(sizes):
        name = key.decode("utf-8", "replace")
        try:
            output = instrument_output(key, outdir, format)
            settings = settings_of(rows_by_name.get(name), decimals)
        except Refused as why:
            results[key] = dict(failed(str(why)), format=format)
            continue
        outputs[output] = name
        instruments[part_of(key, parts)][key] = {
            "output": output, "settings": settings, "options": options_text(settings),
            "previous": previous.get(neutral(name)) if previous.get(neutral(name)) else None}
    for name in rows_by_name:
        if name.encode() not in sizes:
            results[name.encode()] = dict(failed("no records in the input"), format=format)
    # No output may replace an input.
    inputs_ids = {}
    for path in files + ([Path(table)] if table is not None else []):
        info = os.stat(path)
        inputs_ids[(info.st_dev, info.st_ino)] = str(path)
    for output in list(outputs) + [os.path.join(outdir, SUMMARY)]:
        try:
            info = os.stat(output)
        except OSError:
            continue
        replaced = inputs_ids.get((info.st_dev, info.st_ino))
        if replaced is not None:
            raise LongError(f"{output}: would replace the input {replaced}; "
                            "choose another OUTDIR")
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as error:
        raise LongError(f"{outdir}: cannot create: {error.strerror}") from None
    state["started"] = True
    state["results"] = results
    state["names"] = sorted(set(sizes) | set(results))
    remove_old_summary(os.path.join(outdir, SUMMARY))

    # Grouping and building: one task per partition, fed by every block.
    tag = state.get("tag", "long")
    topic = f"qoduvorizodo-long-{tag}" if progress else None
    counted = {"grouped": set(), "built": set()}
    if progress:
        def seen(event):
            kind, what = event[1]
            counted[kind].add(what)
            if kind == "grouped" and progress.phase == "grouping":
                progress.add(what)
                if len(counted["grouped"]) == parts:
                    progress.end()
                    progress.start("building", sum(map(len, instruments)), "instruments")
                    for done in counted["built"]:
                        progress.add(done)
            elif kind == "built" and progress.phase == "building":
                progress.add(what)
        client.subscribe_topic(topic, seen)
        progress.start("grouping", parts, "partitions")
    built = []
    for p in range(parts):
        pieces = [client.submit(pick, future, p, key=f"long-piece-{n}-{p}-{tag}")
                  for n, future in enumerate(futures)]
        job = {"part": p, "header": header_line(fields), "blocks": firsts,
               "instruments": instruments[p], "format": format, "tag": tag,
               "force": force, "topic": topic}
        built.append(client.submit(build_part, job, *pieces, key=f"long-build-{p}-{tag}",
                                   pure=False))
    del futures
    state["futures"] = built

    def done(future):
        if future.status == "finished":
            results.update(future.result())
        else:  # e.g. its worker died too often
            error = future.exception()
            for key in instruments[built.index(future)]:
                results[key] = dict(failed(f"{type(error).__name__}: {error}"),
                                    format=format)
    try:
        wait_all(client, built, done, timeout)
    finally:
        if progress:
            client.unsubscribe_topic(topic)
            progress.end()
    state["finished"] = True
    return finish(outdir, state, tag)


def summary_rows(state):
    """The summary's rows from what the run knows: instruments not done are
    ``cancelled``."""
    rows = []
    for key in state.get("names", []):
        result = state["results"].get(key) or {"status": "cancelled"}
        rows.append(dict(result, instrument=key.decode("utf-8", "replace")))
    return rows


def finish(outdir, state, tag):
    from .._atomic import _write_atomically

    rows = summary_rows(state)
    try:
        _write_atomically(os.path.join(outdir, SUMMARY), summary_text(rows).encode(), tag)
    except OSError as error:
        raise LongError(f"{os.path.join(outdir, SUMMARY)}: cannot write: "
                        f"{error.strerror or error}") from None
    return rows
