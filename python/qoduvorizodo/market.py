"""Converts a whole market's K-lines into bars on a dask.distributed cluster.

    python3 -m qoduvorizodo.market INSTRUMENTS.csv OUTDIR [--workers N]
        [--scheduler ADDRESS] [--format csv|npy] [--force] [--timeout SECONDS]

``qoduvorizodo-market`` is the same command where pip installed the
package. It needs dask and distributed; ``import qoduvorizodo`` alone
imports neither.

INSTRUMENTS.csv (UTF-8, a byte order mark ignored) has the header
``file,decimals,class,subclass,close_only`` (decimals a number or ``auto``,
as tadata's ``--decimals``); each file is relative to the
table's folder and must lie inside it once its links are followed. It is
read as raw 64-byte records when its name ends in ``.bin`` and as CSV
otherwise, as tadata reads it; only regular files are read. The numbers are
the tool's integers (an optional '-' and ASCII digits). Each instrument's
bars go to ``OUTDIR/<file's name without extension>.csv`` in tadata's CSV
form (the same bytes), or with ``--format npy`` to ``<name>.npy``, a numpy
array of ``BAR_DTYPE`` that ``numpy.load(path, mmap_mode="r")`` opens without
parsing. Each file is written beside its final name and renamed into place,
so that a reader sees the old file or the new one, never a part. A run
whose output would replace one of its inputs or the table is refused before
anything is written.

``OUTDIR/summary.csv`` lists every instrument: records, bars, max volume,
the decimals used, the records dropped and repaired, the prices that did
not fit the price units (a warning on standard error counts the
instruments with such prices), status (``ok``, ``unchanged``, ``failed`` or ``cancelled``), the output
format, the options, the input's size and modification time (ns), the
output's, and the error's line when it failed. The previous run's summary is
removed before the first output is replaced.

Incremental runs: an instrument whose previous summary row is ``ok`` or
``unchanged`` and whose input (size and modification time), options, format
and output (a regular file of the recorded size and modification time) are
the same is not converted again (``unchanged``); ``--force`` converts all.

The cluster is a local one of N worker processes (default: one per core),
all of its servers on 127.0.0.1, or the existing cluster whose scheduler is
at ADDRESS; its workers must import qoduvorizodo and see the instrument
files and OUTDIR at the same paths. Starting the local cluster, reaching the
scheduler and waiting for a first worker each take at most SECONDS
(default 30). The instruments go to the cluster in batches of about equal
size, a few per worker thread, the largest first; on a terminal the
progress shows per instrument. The local cluster's workers keep glibc's own
malloc trimming (distributed's nanny would set MALLOC_TRIM_THRESHOLD_=65536,
which returns memory to the system after every large bar array and output
text, so that the next one faults its pages in again: 20 to 30% slower
here).

SIGINT (Ctrl+C) or SIGTERM: the tasks not yet done are cancelled (a worker
finishes the instrument it is writing), no temporary file is left in
OUTDIR, and the summary lists the instruments not done as ``cancelled``; a
re-run converts just those.

``convert_instrument`` is the worker's step for one instrument and
``convert_batch`` for several, to call in a Dask graph of one's own.

Exit status: 0 all instruments converted or unchanged, 1 some failed (see
the summary), 2 bad arguments, an unusable table, an output that would
replace an input, no cluster, or a summary that cannot be written; 130
after SIGINT and 143 after SIGTERM.
"""
import argparse
import contextlib
import csv
import heapq
import io
import logging
import os
import re
import signal
import stat
import sys
import tempfile
import threading
import time
import uuid
import warnings
from pathlib import Path, PurePosixPath

__all__ = ["convert_instrument", "convert_batch", "main"]

SUMMARY = "summary.csv"
TABLE_HEADER = ["file", "decimals", "class", "subclass", "close_only"]
# The summary's columns, in order; every other place takes them from here.
SUMMARY_HEADER = ["instrument", "records", "bars", "max_volume", "decimals", "dropped",
                  "repaired", "did_not_fit", "status", "format",
                  "options", "input_size", "input_mtime_ns", "output_size",
                  "output_mtime_ns", "error"]
# Text from outside, which a spreadsheet must show as text.
NEUTRALISED = {"instrument", "error"}
FORMATS = ("csv", "npy")
DEFAULT_TIMEOUT = 30.0
# Batches per worker thread: enough that one large instrument does not hold
# up the end of the run, few enough that the scheduler's round trips stay
# small beside the work.
BATCHES_PER_THREAD = 3
# The dask servers that a local cluster starts: every listener on this
# address, and the HTTP servers that dask always opens without routes (they
# would serve logs and live call stacks).
LOCAL_HOST = "127.0.0.1"
QUIET_HTTP = {"distributed.scheduler.http.routes": [],
              "distributed.worker.http.routes": []}
# Set by distributed's nanny in every worker unless told otherwise; see the
# module's help.
TRIM_VARIABLE = "MALLOC_TRIM_THRESHOLD_"


class Refused(Exception):
    """A row of the table that cannot be converted, with why."""


STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM}


class Stopped(BaseException):
    """SIGINT or SIGTERM arrived; `signum` says which."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def write_atomically(path, data, tag):
    """Writes `data` to `path` through a new file beside it, renamed over
    `path` when complete. `tag` is in the temporary file's name, so that what
    a killed writer leaves can be found and removed."""
    path = Path(path)
    # Short, whatever the final name's length: a name near the limit must
    # not make its temporary one too long.
    temp = path.with_name(f".{tag}-{uuid.uuid4().hex[:16]}.tmp")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
        os.replace(temp, path)
    except BaseException:
        temp.unlink(missing_ok=True)
        raise


def remove_leftovers(outdir, tag):
    for name in os.listdir(outdir):
        if name.startswith(f".{tag}-") and name.endswith(".tmp"):
            (Path(outdir) / name).unlink(missing_ok=True)


def volume_text(value):
    """The tool's text of a volume (shortest round trip, "inf", "-1")."""
    import numpy as np
    import qoduvorizodo

    bar = np.zeros(1, qoduvorizodo.BAR_DTYPE)
    bar["volume"] = value
    return qoduvorizodo.to_csv(bar).rstrip(b"\n").rsplit(b",", 1)[1].decode()


def failed(error, records=""):
    return {"records": records, "bars": "", "max_volume": "", "decimals": "",
            "dropped": "", "repaired": "", "did_not_fit": "", "status": "failed",
            "error": error}


def npy_bytes(bars):
    import numpy as np

    buffer = io.BytesIO()
    np.save(buffer, bars, allow_pickle=False)
    return buffer.getvalue()


def convert_instrument(source, output, *, decimals=2, class_code=0, subclass_code=0,
                       close_only=False, raw=None, format="csv", tag="qoduvorizodo"):
    """Reads one instrument's K-line file `source`, builds its bars and writes
    them to `output`, as the converter's workers do.

    `source` is read as raw 64-byte records when `raw` is true (None: when
    its name ends in ``.bin``) and as CSV otherwise. `format` ``"csv"`` writes
    tadata's CSV (the same bytes), ``"npy"`` a numpy ``.npy`` file of
    ``BAR_DTYPE``; the file is written beside `output` (a hidden name with
    `tag`) and renamed over it when complete. A failure does not raise:
    the result says why.

    Returns the summary's fields as text: ``records``, ``bars``,
    ``max_volume``, ``decimals`` (used), ``dropped``, ``repaired``,
    ``did_not_fit``, ``status`` (``"ok"`` or ``"failed"``), ``error`` (empty
    when ok), and when ok ``output_size`` and ``output_mtime_ns`` of the
    file written; ``records`` is empty when the file could not be read."""
    import qoduvorizodo

    source = os.fspath(source)
    output = os.fspath(output)
    if raw is None:
        raw = source.endswith(".bin")
    if format not in FORMATS:
        raise ValueError(f"format: {format!r} is not one of {', '.join(FORMATS)}")
    try:
        if raw:
            records = qoduvorizodo.read_raw(source)
        else:  # a close series needs no open, high or low column
            records = qoduvorizodo.read_csv(source, close_only=close_only)
    except OSError as error:
        return failed(f"cannot read: {error.strerror or error}")
    except ValueError as error:
        # The loaders name the file by the path given; the summary names it.
        message = str(error)
        return failed(message.removeprefix(source + ": "))
    try:
        with warnings.catch_warnings():
            # Prices that do not fit are counted in the summary instead.
            warnings.simplefilter("ignore", qoduvorizodo.PriceFitWarning)
            bars, max_volume, report = qoduvorizodo.build_ta_data(
                records, decimals=decimals, class_code=class_code,
                subclass_code=subclass_code, close_only=close_only,
                report=True)
    except ValueError as error:
        return failed(str(error).removeprefix("records: "), str(len(records)))
    data = qoduvorizodo.to_csv(bars) if format == "csv" else npy_bytes(bars)
    try:
        write_atomically(output, data, tag)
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


def task_cancelled():
    """Whether the Dask task running this code was cancelled (its client
    cancelled it or went away); False outside a Dask worker."""
    try:
        from distributed import get_worker
        from distributed.worker import thread_state

        task = get_worker().state.tasks.get(thread_state.key)
    except Exception:  # not on a worker, or a worker without this state
        return False
    return task is None or task.state in ("cancelled", "released")


def convert_batch(jobs, topic=None):
    """Converts several instruments one after another: `jobs` is a list of
    ``(index, arguments)``, the arguments a dict of ``convert_instrument``'s.

    Returns ``[index, result]`` for each instrument converted. Run as a Dask
    task, it stops before the next instrument once the task is cancelled
    (the rest are then missing from the result), and with a `topic` it logs
    each ``[index, result]`` as an event of that topic as it is done
    (``Client.subscribe_topic``, ``Client.get_events``)."""
    worker = None
    if topic is not None:
        from distributed import get_worker

        worker = get_worker()
    done = []
    for index, arguments in jobs:
        if task_cancelled():
            break
        result = convert_instrument(**arguments)
        done.append([index, result])
        if worker is not None:
            worker.log_event(topic, [index, result])
    return done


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


def parse_int(text, what, low=-2**31, high=2**31 - 1):
    """The tool's integers: an optional '-' and ASCII decimal digits, nothing
    else (no sign '+', spaces, '_', other digits or base prefixes)."""
    if not re.fullmatch(r"-?[0-9]+", text):
        raise Refused(f"{what} {text!r} is not an integer")
    value = int(text, 10)
    if not low <= value <= high:
        raise Refused(f"{what} {text} is outside {low} to {high}")
    return value


def source_path(name, table_dir):
    """Where the row's file is, its links followed. The name comes from
    outside, so it and what it leads to must stay inside the table's folder
    (`table_dir`, itself resolved)."""
    posix = PurePosixPath(name)
    if not name or name.startswith(("/", "\\")) or Path(name).is_absolute() or \
            posix.is_absolute():
        raise Refused("file: an absolute name; names are relative to the table's folder")
    if ".." in posix.parts or "\\" in name or "\0" in name:
        raise Refused("file: must stay inside the table's folder (no '..' or '\\')")
    real = Path(os.path.realpath(table_dir / posix))
    if not real.is_relative_to(table_dir):
        raise Refused("file: a link that leads outside the table's folder")
    return real


def plan(row, source, outdir, taken, format, tag):
    """The job of one table row: its identity for the summary and the
    arguments of convert_instrument, reading `source` (see source_path)
    and writing inside OUTDIR."""
    name = row["file"]
    posix = PurePosixPath(name)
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
        "close_only": parse_int(row["close_only"], "close_only", 0, 1) == 1,
        # The loaders read by the name ending in .bin, not by what it leads to.
        "raw": name.endswith(".bin"),
        "format": format,
        "tag": tag,
    }
    taken[output_name] = name
    try:
        info = os.stat(source)
        size, mtime = str(info.st_size), str(info.st_mtime_ns)
    except OSError:  # the worker says why
        size = mtime = ""
    identity = {
        "format": format,
        "options": (f"decimals={arguments['decimals']} class={arguments['class_code']} "
                    f"subclass={arguments['subclass_code']} "
                    f"close_only={int(arguments['close_only'])}"),
        "input_size": size, "input_mtime_ns": mtime}
    return arguments, identity


def identity(path):
    """(device, inode) of what `path` leads to, or None when nothing."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_dev, info.st_ino


def check_inputs_kept(table, sources, outputs):
    """Refuses (SystemExit) a run in which an output, when renamed into place,
    would replace the table or an instrument's file: the same file by device
    and inode, under its own name, a hard link or a symbolic one."""
    inputs = {}
    for path, what in [(table, "the table")] + sources:
        key = identity(path)
        if key is not None:
            inputs.setdefault(key, what)
    for output in outputs:
        what = inputs.get(identity(output))
        if what is not None:
            raise SystemExit(f"{output}: would replace {what}; choose another OUTDIR")


def read_table(path):
    """The rows of the instrument table; a bad table is a bad argument."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as file:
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


def local_worker_environment():
    """The nanny's environment for its workers, without its malloc trim
    threshold (see the module's help)."""
    import dask

    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.pop(TRIM_VARIABLE, None)
    return environ


@contextlib.contextmanager
def sigint_ignored():
    """SIGINT ignored while inside, and for good in the processes started
    meanwhile: the local cluster's workers. Ctrl+C on a terminal reaches
    the whole process group, and the run, not its workers, decides what
    stops (the nanny would restart a worker killed by it). The start is
    bounded (--timeout); a Ctrl+C meanwhile is lost."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, old)


def start_client(args, stack):
    """A client of the given cluster with at least one worker, or of a local
    one that ends with the run; both close when `stack` does. Each step
    waits at most args.timeout seconds; failing, SystemExit."""
    import dask
    from dask.distributed import Client, LocalCluster

    if args.scheduler is not None:
        try:
            client = stack.enter_context(Client(args.scheduler, timeout=args.timeout))
        except ValueError as error:  # not an address
            raise SystemExit(f"--scheduler {args.scheduler!r}: {error}") from None
        except (OSError, TimeoutError) as error:
            raise SystemExit(f"cannot reach the cluster: {error}") from None
        try:
            client.wait_for_workers(1, timeout=args.timeout)
        except (OSError, TimeoutError):
            raise SystemExit(f"the cluster at {args.scheduler} has no workers "
                             f"after {args.timeout:g} s (--timeout)") from None
        return client
    # A start that fails leaves dask's tasks unretrieved; asyncio would log
    # each with its traceback at exit, after the one line that says why.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    try:
        with dask.config.set({**QUIET_HTTP, "distributed.nanny.pre-spawn-environ":
                              local_worker_environment()}), sigint_ignored():
            # death_timeout bounds each worker's start: one that dies or
            # hangs while starting would otherwise be waited for forever.
            # The workers' own folder, removed with the cluster: a worker
            # killed in another run leaves no lock file that this one meets.
            space = stack.enter_context(
                tempfile.TemporaryDirectory(prefix="qoduvorizodo-dask-"))
            cluster = stack.enter_context(LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                local_directory=space,
                host=LOCAL_HOST, dashboard_address=None,
                worker_dashboard_address=f"{LOCAL_HOST}:0",
                scheduler_kwargs={"dashboard": False,
                                  "dashboard_address": f"{LOCAL_HOST}:0"},
                silence_logs=logging.ERROR, death_timeout=args.timeout))
    except TimeoutError:
        raise SystemExit(f"the local cluster did not start within {args.timeout:g} s "
                         "(--timeout)") from None
    except Exception as error:  # dask raises what its start-up met
        raise SystemExit("the local cluster could not start: "
                         f"{type(error).__name__}: {error}") from None
    return stack.enter_context(Client(cluster))


class Progress:
    """The count of instruments done, as a bar on a terminal."""

    def __init__(self, total, stream):
        self.total, self.stream = total, stream
        self.seen = set()
        self.start = time.monotonic()
        self.lock = threading.Lock()

    def event(self, event):
        """A convert_batch event: (timestamp, [index, result])."""
        with self.lock:
            self.seen.add(event[1][0])
            self.show()

    def show(self, end=""):
        share = len(self.seen) / self.total if self.total else 1.0
        bar = "#" * int(40 * share)
        self.stream.write(f"\r[{bar:<40}] | {100 * share:3.0f}% Completed | "
                          f"{len(self.seen)} of {self.total} instruments | "
                          f"{time.monotonic() - self.start:.1f}s{end}")
        self.stream.flush()

    def finish(self, indices):
        with self.lock:
            self.seen.update(indices)
            self.show("\n")


def convert_on_cluster(client, batches, tag, progress=None):
    """Runs the batches (plan_batches) as one client.map and gathers them
    at once: {index: result}. Each instrument done is logged as an event,
    counted by `progress` (a Progress) when given. On Stopped the tasks not
    done are cancelled, and the exception carries in `done` the instruments
    whose events had arrived."""
    topic = f"qoduvorizodo-market-{tag}"
    results = {}
    if progress is not None:
        client.subscribe_topic(topic, progress.event)
    keys = [f"convert-{tag}-{n}" for n in range(len(batches))]
    futures = client.map(convert_batch, batches, topic=topic, key=keys, pure=False)
    try:
        for batch in client.gather(futures, errors="skip"):
            results.update(batch)
        for future in futures:
            if future.status == "error":  # e.g. its worker died too often
                error = future.exception()
                for index, _ in batches[keys.index(future.key)]:
                    results.setdefault(index, failed(f"{type(error).__name__}: {error}"))
    except Stopped as stop:
        client.cancel(futures)
        with contextlib.suppress(Exception):
            results.update(event[1] for event in client.get_events(topic))
        stop.done = results
        raise
    finally:
        if progress is not None:
            client.unsubscribe_topic(topic)
    return results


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
        write_atomically(path, text.encode(), tag)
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


@contextlib.contextmanager
def signals_stop():
    """SIGINT and SIGTERM raise Stopped in the main thread while inside."""
    def handler(signum, frame):
        # Once: a second signal would break the cleanup that follows.
        for other in old:
            signal.signal(other, signal.SIG_IGN)
        raise Stopped(signum)

    if threading.current_thread() is not threading.main_thread():
        yield
        return
    old = {}
    for signum in STOP_SIGNALS:
        old[signum] = signal.signal(signum, handler)
    try:
        yield
    finally:
        for signum, previous in old.items():
            signal.signal(signum, previous)


def run(args):
    table = Path(args.table)
    rows = read_table(table)
    if not args.outdir:
        raise SystemExit("OUTDIR: an empty name")
    outdir = Path(args.outdir).absolute()
    table_dir = Path(os.path.realpath(table.parent.absolute()))
    tag = uuid.uuid4().hex[:12]
    previous = {} if args.force else read_previous_summary(outdir / SUMMARY)
    names = [neutral(row["file"]) for row in rows]
    listed = {name: names.count(name) for name in names}

    results = [None] * len(rows)
    jobs = []
    taken = {}
    sources = []
    outputs = [outdir / SUMMARY]
    for i, row in enumerate(rows):
        try:
            # The file is kept from the outputs even when its row is refused.
            source = source_path(row["file"], table_dir)
            sources.append((source, f"the input {row['file']}"))
            arguments, known = plan(row, source, outdir, taken, args.format, tag)
        except Refused as why:
            results[i] = failed(str(why))
            continue
        outputs.append(arguments["output"])
        old = previous.get(names[i]) if listed[names[i]] == 1 else None
        if still_current(old, known, arguments["output"]):
            results[i] = dict(old, **known, status="unchanged", error="")
        else:
            results[i] = dict(known, status="cancelled", error="")
            jobs.append((i, arguments,
                         job_weight(int(known["input_size"] or 0), arguments["raw"])))
    check_inputs_kept(table, sources, outputs)
    try:
        outdir.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise SystemExit(f"{outdir}: cannot create: {error.strerror}") from None

    stopped = None
    start = time.monotonic()
    with signals_stop():
        try:
            with contextlib.ExitStack() as stack:
                try:
                    if jobs:
                        client = start_client(args, stack)
                        start = time.monotonic()
                except Stopped as stop:
                    stop.before = True  # OUTDIR as it was
                    raise
                try:
                    remove_old_summary(outdir / SUMMARY)
                    done = {}
                    if jobs:
                        threads = sum(client.nthreads().values()) or 1
                        batches = plan_batches(jobs, BATCHES_PER_THREAD * threads)
                        shown = Progress(len(jobs), sys.stdout) if sys.stdout.isatty() else None
                        done = convert_on_cluster(client, batches, tag, shown)
                        if shown is not None:
                            shown.finish(done)
                except Stopped as stop:
                    stopped = stop
                    done = getattr(stop, "done", {})
                for i, result in done.items():
                    results[i].update(result)
        except Stopped as stop:  # while the cluster closed, or before the start
            if getattr(stop, "before", False):
                raise
            stopped = stopped or stop
        seconds = time.monotonic() - start
        # The summary is written whole: a signal meanwhile waits until it is.
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            remove_leftovers(outdir, tag)
            write_summary(outdir / SUMMARY, summary_text(rows, results), tag)
        finally:
            try:
                signal.pthread_sigmask(signal.SIG_SETMASK, mask)
            except Stopped as stop:
                stopped = stopped or stop

    counts = {status: sum(r["status"] == status for r in results)
              for status in ("failed", "unchanged", "cancelled")}
    records = sum(int(r["records"] or 0) for r in results if r["status"] == "ok")
    converted = len(jobs) - counts["cancelled"]
    unfit = [r for r in results if int(r.get("did_not_fit") or 0)]
    if unfit:
        print(f"{args.prog}: warning: {len(unfit)} instruments have prices that do "
              f"not fit 32-bit price units at their decimals "
              f"({sum(int(r['did_not_fit']) for r in unfit)} prices; see did_not_fit in "
              f"{SUMMARY})", file=sys.stderr)
    print(f"instruments: {len(rows)}  converted: {converted}  "
          f"unchanged: {counts['unchanged']}  failed: {counts['failed']}  "
          f"records: {records}  seconds: {seconds:.2f}  "
          f"records/s: {records / seconds if seconds else 0:.0f}", file=sys.stderr)
    if stopped is not None:
        name = signal.Signals(stopped.signum).name
        print(f"{args.prog}: {name}: {counts['cancelled']} instruments cancelled; "
              "the summary lists them, a re-run converts them", file=sys.stderr)
        return 128 + stopped.signum
    return 1 if counts["failed"] else 0


def seconds_argument(text):
    value = float(text) if re.fullmatch(r"[0-9]+(\.[0-9]*)?", text) else 0.0
    if value <= 0.0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a positive number of seconds")
    return value


def main(argv=None, prog="qoduvorizodo-market"):
    """The command: parses `argv` (default sys.argv[1:]), converts, and
    returns the exit status (see the module's help)."""
    parser = argparse.ArgumentParser(
        prog=prog,
        description="Converts a market's K-line files into bars on a Dask cluster.")
    parser.add_argument("table", metavar="INSTRUMENTS.csv")
    parser.add_argument("outdir", metavar="OUTDIR")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="worker processes of the local cluster (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="an existing cluster's scheduler, e.g. tcp://host:8786")
    parser.add_argument("--format", choices=FORMATS, default="csv",
                        help="tadata's CSV (default) or a numpy .npy of BAR_DTYPE")
    parser.add_argument("--force", action="store_true",
                        help="convert every instrument, also those unchanged since "
                             "the last run")
    parser.add_argument("--timeout", type=seconds_argument, default=DEFAULT_TIMEOUT,
                        metavar="SECONDS",
                        help="the longest wait for the local cluster's start, for the "
                             "scheduler and for its first worker "
                             f"(default {DEFAULT_TIMEOUT:g})")
    args = parser.parse_args(argv)
    args.prog = prog
    if args.workers < 1:
        parser.error("--workers: at least 1")
    try:
        if args.scheduler == "":
            raise SystemExit("--scheduler: an empty address")
        return run(args)
    except SystemExit as error:
        if isinstance(error.code, str):
            print(f"{prog}: {error.code}", file=sys.stderr)
            return 2
        raise
    except (KeyboardInterrupt, Stopped) as error:
        # Before the outputs were touched, or while the summary was written.
        signum = getattr(error, "signum", signal.SIGINT)
        what = ("OUTDIR is as it was" if getattr(error, "before", False)
                else "OUTDIR has no summary of this run")
        print(f"{prog}: interrupted; {what}", file=sys.stderr)
        return 128 + signum


if __name__ == "__main__":
    sys.exit(main())
