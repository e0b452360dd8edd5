"""Long inputs: one CSV of many instruments (a column names each line's),
or several such files in order, converted on a Dask cluster. The blocks are
read by tasks (long_read), each partition of instruments goes to the task
that builds it (long_build), fed by a small task per block that picks its
part, so that only that part moves; the run writes the summary."""
import contextlib
import csv
import os
import threading
import time
from pathlib import Path

from .long_build import build_part, instrument_output, options_text
from .long_read import LongError, header_line, input_files, part_of, pick, read_block, \
    read_header
from .outdir import TAG, held, remove_leftovers
from .signals import Stopped, signals_held
from .summary import SUMMARY, SUMMARY_HEADER, neutral, remove_old_summary, row_check, \
    summary_text, write_summary
from .table import Refused, parse_flag, parse_int

# The nominal size of a block read by one task; cut at line ends.
BLOCK_SIZE = 32 << 20
# Partitions per worker thread: each build task holds its partition's lines.
PARTS_PER_THREAD = 2
LONG_TABLE_HEADER = ["instrument", "decimals", "class", "subclass", "close_only"]
# How often the driver looks at the cluster while it waits (s).
POLL = 0.2


class PhaseProgress:
    """Progress per phase on a terminal: one line each, rewritten."""

    def __init__(self, stream):
        self.stream = stream
        self.lock = threading.RLock()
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
    """Waits for `futures`, calling on_done(future) as each is done (finished,
    failed or cancelled: nothing on it blocks then); a cluster without
    workers for `timeout` seconds raises LongError."""
    from .cluster import worker_count

    pending = list(futures)
    lonely = None
    while pending:
        for future in [f for f in pending if f.done()]:
            if future.status == "cancelled":  # not by this run
                raise LongError("the cluster dropped the run's tasks (its scheduler "
                                "went away or restarted)")
            pending.remove(future)
            on_done(future)
        if not pending:
            break
        if worker_count(client):
            lonely = None
        elif lonely is None:
            lonely = time.monotonic()
        elif time.monotonic() - lonely > timeout:
            raise LongError(f"the cluster has had no workers for {timeout:g} s "
                            "(--timeout)")
        time.sleep(POLL)


def read_previous(path):
    """The rows of the last long run's summary that hold a current
    conversion, by instrument as the summary writes it; {} without one."""
    try:
        with open(path, newline="", encoding="utf-8") as file:
            reader = csv.DictReader(file)
            if reader.fieldnames != SUMMARY_HEADER:
                return {}
            return {row["instrument"]: row for row in reader
                    if None not in row and row["status"] in ("ok", "unchanged") and
                    row["check"] == row_check(row)}
    except (OSError, UnicodeDecodeError, csv.Error):
        return {}


def convert_long(inputs, outdir, *, by, client, table=None, decimals=2, format="csv",
                 force=False, block_size=BLOCK_SIZE, progress=None, timeout=30.0,
                 state=None):
    """Converts the long CSV inputs `inputs` (files, or folders of them, in
    name order) on the Dask cluster of `client`: one output per value of
    the column `by`, and OUTDIR/summary.csv. `table` names an optional CSV
    of ``instrument,decimals,class,subclass,close_only``; other instruments
    take `decimals` (a number or ``"auto"``), class 0, subclass 0, and are
    not close series. Returns the summary's rows (dicts, by instrument).

    Raises LongError for inputs that cannot be read as one (nothing is
    written then) and for a cluster without workers for `timeout` seconds
    while building; that and Stopped while building come after the summary
    is written, with the instruments not done ``cancelled``. `state` (a
    dict) receives "started" once OUTDIR is touched and "rows"."""
    from .worker import failed

    state = {} if state is None else state
    tag = f"{TAG}-{state.get('tag', os.urandom(6).hex())}"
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
        blocks += [(str(path), start, start + block_size, n == 0)
                   for n, start in enumerate(starts)]
    futures = [client.submit(read_block, path, start, stop, first, column, parts,
                             key=f"long-read-{n}-{tag}", pure=False)
               for n, (path, start, stop, first) in enumerate(blocks)]
    metas = [client.submit(pick, future, -1, key=f"long-meta-{n}-{tag}")
             for n, future in enumerate(futures)]
    state["futures"] = futures + metas
    if progress:
        progress.start("reading", len(blocks), "blocks")
    try:
        wait_all(client, metas, lambda f: progress and progress.add(f.key), timeout)
    finally:
        if progress:
            progress.end()
    for future in metas:
        if future.status == "error":  # a task that failed; tell it
            error = future.exception()
            raise LongError(f"a reading task failed: {type(error).__name__}: {error}")
    try:
        metas = [future.result(timeout=timeout) for future in metas]
    except TimeoutError:  # its worker died meanwhile, and no other took it
        raise LongError(f"the cluster lost what it read and did not read it again "
                        f"within {timeout:g} s (--timeout)") from None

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
    results = {}
    planned = [{} for _ in range(parts)]
    outputs = []
    for key in sizes:
        try:
            output = instrument_output(key, outdir, format)
            settings = settings_of(rows_by_name.get(key.decode()), decimals)
        except Refused as why:
            results[key] = dict(failed(str(why)), format=format)
            continue
        outputs.append(output)
        planned[part_of(key, parts)][key] = {
            "output": output, "settings": settings, "options": options_text(settings)}
    for name in rows_by_name:
        if name.encode() not in sizes:
            results[name.encode()] = dict(failed("no records in the input"), format=format)
    check_inputs_kept(files + ([Path(table)] if table is not None else []),
                      outputs + [os.path.join(outdir, SUMMARY)])
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as error:
        raise LongError(f"{outdir}: cannot create: {error.strerror}") from None

    with held(outdir, timeout):
        remove_leftovers(outdir)
        if not force:
            previous = read_previous(os.path.join(outdir, SUMMARY))
            for instruments in planned:
                for key, plan in instruments.items():
                    plan["previous"] = previous.get(neutral(key.decode()))
        state["started"] = True
        names = sorted(set(sizes) | set(results))
        remove_old_summary(os.path.join(outdir, SUMMARY))
        stop = None
        try:
            build(client, futures, planned, results, {
                "header": header_line(fields), "blocks": firsts, "format": format,
                "tag": tag}, progress, timeout, state)
        except (Stopped, LongError) as error:
            stop = error
            with contextlib.suppress(Exception):  # a scheduler gone cancels nothing
                client.cancel(state["futures"])
        finally:
            del futures
        rows = {key: dict(results.get(key) or
                          {"status": "cancelled", "format": format, "error": ""})
                for key in names}
        state["rows"] = rows
        with signals_held():
            write_summary(os.path.join(outdir, SUMMARY), summary_text(
                [{"file": key.decode("utf-8", "replace")} for key in names],
                [rows[key] for key in names]), tag)
        if stop is not None:
            raise stop
    return rows


def check_inputs_kept(inputs, outputs):
    """LongError when an output, renamed into place, would replace an input
    (the same file by device and inode)."""
    known = {}
    for path in inputs:
        info = os.stat(path)
        known.setdefault((info.st_dev, info.st_ino), str(path))
    for output in outputs:
        try:
            info = os.stat(output)
        except OSError:
            continue
        replaced = known.get((info.st_dev, info.st_ino))
        if replaced is not None:
            raise LongError(f"{output}: would replace the input {replaced}; "
                            "choose another OUTDIR")


def build(client, futures, planned, results, common, progress, timeout, state):
    """Grouping and building: one task per partition, fed by a pick task
    per block; each partition's results into `results` as it ends."""
    from .worker import failed

    parts = len(planned)
    topic = f"{common['tag']}-events"
    total = sum(map(len, planned))
    seen_kinds = {"grouped": set(), "built": set()}

    def seen(event):
        # What is done is known per instrument, also of a partition whose
        # worker dies later; built events may come before the last
        # partition is grouped.
        kind, what = event[1]
        if kind == "built":
            what, result = what
            results.setdefault(what, result)
        seen_kinds[kind].add(what)
        if progress is None:
            return
        with progress.lock:
            if progress.phase == "grouping":
                if kind == "grouped":
                    progress.add(what)
                if len(seen_kinds["grouped"]) == parts:
                    progress.end()
                    progress.start("building", total, "instruments")
                    for key in seen_kinds["built"]:
                        progress.add(key)
            elif progress.phase == "building" and kind == "built":
                progress.add(what)
    client.subscribe_topic(topic, seen)
    if progress:
        progress.start("grouping", parts, "partitions")
    built = []
    for p in range(parts):
        pieces = [client.submit(pick, future, p, key=f"long-piece-{n}-{p}-{common['tag']}")
                  for n, future in enumerate(futures)]
        job = dict(common, part=p, instruments=planned[p], topic=topic)
        built.append(client.submit(build_part, job, *pieces,
                                   key=f"long-build-{p}-{common['tag']}", pure=False))
    state["futures"] = state["futures"] + built

    def done(future):
        if future.status == "finished":
            with contextlib.suppress(TimeoutError):  # lost: the events tell
                results.update(future.result(timeout=timeout))
        elif future.status == "error":  # e.g. its worker died too often
            error = future.exception()
            for key in planned[built.index(future)]:
                results.setdefault(key, dict(failed(f"{type(error).__name__}: {error}"),
                                             format=common["format"]))
    try:
        wait_all(client, built, done, timeout)
    finally:
        with contextlib.suppress(Exception):
            client.unsubscribe_topic(topic)
        if progress:
            progress.end()
