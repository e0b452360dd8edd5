"""The workers' step: one instrument read, built and written atomically,
and a batch of them as one Dask task."""
import io
import os
import warnings
from pathlib import Path

from .._atomic import _write_atomically

FORMATS = ("csv", "npy")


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
