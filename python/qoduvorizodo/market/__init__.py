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
from .command import main
from .worker import convert_batch, convert_instrument

__all__ = ["convert_instrument", "convert_batch", "main"]
