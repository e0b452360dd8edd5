"""The workers' step: one instrument read, built and written atomically,
and a batch of them as one task."""
import hashlib
import io
import os
import warnings
from pathlib import Path

from .._atomic import _put_in_place, _write_beside

FORMATS = ("csv", "npy")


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


def file_identity(path):
    """(device, inode) of what `path` leads to, or None when nothing."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return info.st_dev, info.st_ino


def replaced_input(output, sources):
    """The message when `output` is one of `sources` (by device and inode:
    its own name, a hard link or a symbolic one), else None."""
    identity = file_identity(output)
    if identity is None:
        return None
    for source in sources:
        if file_identity(source) == identity:
            return f"{output}: would replace the input {source}"
    return None


def convert_instrument(source, output, *, decimals=2, class_code=0, subclass_code=0,
                       close_only=False, raw=None, format="csv", tag="qoduvorizodo",
                       place=True, checksum=False):
    """Reads one instrument's K-line file `source`, builds its bars and writes
    them to `output`, as the converter's workers do.

    `source` is read as raw 64-byte records when `raw` is true (None: when
    its name ends in ``.bin``) and as CSV otherwise. `format` ``"csv"`` writes
    tadata's CSV (the same bytes), ``"npy"`` a numpy ``.npy`` file of
    ``BAR_DTYPE``; the file is written beside `output` (a hidden name with
    `tag`) and renamed over it when complete. An `output` that is `source`
    (the same file by device and inode) is refused before anything is read.
    A failure does not raise: the result says why.

    Returns the summary's fields as text: ``records``, ``bars``,
    ``max_volume``, ``decimals`` (used), ``dropped``, ``repaired``,
    ``did_not_fit``, ``status`` (``"ok"`` or ``"failed"``), ``error`` (empty
    when ok); ``records`` is empty when the file could not be read. With
    `checksum`, ``output_sha256`` is the SHA-256 of the bytes written. With
    `place` false the output is left as it is and ``temporary`` names the
    complete new file beside it, for the caller to rename into place."""
    import qoduvorizodo

    source = os.fspath(source)
    output = os.fspath(output)
    if raw is None:
        raw = source.endswith(".bin")
    if format not in FORMATS:
        raise ValueError(f"format: {format!r} is not one of {', '.join(FORMATS)}")
    refused = replaced_input(output, [source])
    if refused is not None:
        return failed(refused)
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
    # The records and then the bars go as soon as they are used: a worker's
    # memory is its largest instrument's peak.
    count, records = str(len(records)), None
    data = qoduvorizodo.to_csv(bars) if format == "csv" else npy_bytes(bars)
    bar_count, bars = str(len(bars)), None
    try:
        temp = _write_beside(output, data, tag)
        if place:
            _put_in_place(temp, output)
    except OSError as error:
        return failed(f"{os.path.basename(output)}: cannot write: "
                      f"{error.strerror or error}", count)
    counts = report.counts
    result = {"records": count, "bars": bar_count,
              "max_volume": volume_text(max_volume), "decimals": str(counts["decimals"]),
              "dropped": str(counts["dropped"]), "repaired": str(counts["repaired"]),
              "did_not_fit": str(counts["did_not_fit"]), "status": "ok", "error": ""}
    if checksum:
        result["output_sha256"] = hashlib.sha256(data).hexdigest()
    if not place:
        result["temporary"] = str(temp)
    return result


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
    An instrument whose output is one of the batch's sources fails, and
    nothing is written over that source.

    Returns ``[index, result]`` for each instrument converted. Run as a Dask
    task, it stops before the next instrument once the task is cancelled
    (the rest are then missing from the result; a file written for the
    caller to place, see `place`, is removed), and with a `topic` it logs
    each ``[index, result]`` as an event of that topic as it is done
    (``Client.subscribe_topic``, ``Client.get_events``), then
    ``["end", None]`` once it stops."""
    worker = None
    if topic is not None:
        from distributed import get_worker

        worker = get_worker()
    sources = [os.fspath(arguments["source"]) for _, arguments in jobs]
    done = []
    try:
        for index, arguments in jobs:
            if task_cancelled():
                break
            refused = replaced_input(os.fspath(arguments["output"]), sources)
            result = failed(refused) if refused else convert_instrument(**arguments)
            if task_cancelled():
                if "temporary" in result:
                    Path(result["temporary"]).unlink(missing_ok=True)
                break
            done.append([index, result])
            if worker is not None:
                worker.log_event(topic, [index, result])
    finally:
        if worker is not None:
            worker.log_event(topic, ["end", None])
    return done
