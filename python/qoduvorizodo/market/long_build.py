"""The build tasks of long inputs: one partition's lines from every block
put together per instrument, each instrument built and written, or found
unchanged since the last run."""
import hashlib
import io
import os
import re
import warnings

from .summary import SUMMARY, fingerprint
from .table import Refused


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
            "output_sha256": hashlib.sha256(data).hexdigest(),
            **fingerprint(written, "output")}


def unchanged(previous, known, output):
    """The last run's row when it shows this instrument converted from the
    same records (`known`: format, options, size and SHA-256 of its lines)
    into the output that is there now (by its fingerprint), else None."""
    if previous is None or any(previous.get(k) != v for k, v in known.items()):
        return None
    try:
        now = fingerprint(os.lstat(output), "output")
    except OSError:
        return None
    if any(previous.get(k) != v for k, v in now.items()):
        return None
    return previous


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
    instruments' settings and outputs, previous summary rows, format, tag
    and the topic of the events: ``["grouped", part]`` once its pieces are
    there, ``["built", [key, result]]`` for each instrument. Returns {key:
    result}."""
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
                    "input_sha256": hashlib.sha256(text).hexdigest()}
        previous = unchanged(plan.get("previous"), identity, plan["output"])
        if previous is not None:
            result = dict(previous, status="unchanged")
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
        worker.log_event(job["topic"], ["built", [key, result]])
    return results


