"""Converts a whole market's K-lines into bars, in worker processes of its
own or on a dask.distributed cluster.

    python3 -m qoduvorizodo.market INSTRUMENTS.csv OUTDIR [--workers N]
        [--scheduler ADDRESS] [--format csv|npy] [--force] [--checksum]
        [--timeout SECONDS]

``qoduvorizodo-market`` is the same command where pip installed the
package. A local run needs nothing beyond the package; ``--scheduler``
needs dask and distributed (``import qoduvorizodo`` imports neither).

INSTRUMENTS.csv (UTF-8, a byte order mark ignored) has the header
``file,decimals,class,subclass,close_only`` (decimals a number or ``auto``,
as tadata's ``--decimals``); each file is relative to the
table's folder and must lie inside it once its links are followed. It is
read as raw 64-byte records when its name ends in ``.bin`` and as CSV
otherwise, as tadata reads it; only regular files are read (the table and
the last summary too). The numbers are the tool's integers (an optional '-'
and ASCII digits), the class codes any 32-bit ones. Each instrument's
bars go to ``OUTDIR/<file's name without extension>.csv`` in tadata's CSV
form (the same bytes), or with ``--format npy`` to ``<name>.npy``, a numpy
array of ``BAR_DTYPE`` that ``numpy.load(path, mmap_mode="r")`` opens without
parsing; the output that the last run wrote in the other format goes. Each
file is written beside its final name and renamed into place by the run
itself as the instrument is done, so that a reader sees the old file or the
new one, never a part. A run whose output would replace one of its inputs
or the table is refused before anything is written. One run at a time
converts into an OUTDIR: a second one waits for the first (at most
SECONDS), and the run that holds OUTDIR removes what killed runs left
there (hidden ``.qoduvorizodo-market-*.tmp`` files).

``OUTDIR/summary.csv`` lists every instrument: records, bars, max volume,
the decimals used, the records dropped and repaired, the prices that did
not fit the price units (a warning on standard error counts the
instruments with such prices), status (``ok``, ``unchanged``, ``failed`` or
``cancelled``), the output format, the options, the input's and the output's
size, modification and change times (ns) and ``device:inode``, their SHA-256
with ``--checksum``, the error's line when it failed (a long one cut to its
first and last names, with how many are left out), and a check of the row.
The previous run's summary is removed before the first output is replaced.

Incremental runs: an instrument whose previous summary row is ``ok`` or
``unchanged``, intact (its check right, every field of its form), with the
same options and format, and whose input and output (a regular file) have
the fingerprint recorded (size, modification and change times, device and
inode, as git's index compares files) is not converted again
(``unchanged``); with ``--checksum`` the contents are compared instead
(SHA-256); ``--force`` converts all.

A local run forks N worker processes (default: one per core), each in a
session of its own, and ends them when it ends (on Linux also when it is
killed); a table of one instrument, or ``--workers 1``, is converted in the
command's own process. With ``--scheduler ADDRESS`` the instruments go to
the existing cluster whose scheduler is at ADDRESS, in batches of about
equal size, a few per worker thread, the largest first; its workers must
import qoduvorizodo and see the instrument files and OUTDIR at the same
paths. Reaching the scheduler and waiting for a first worker each take at
most SECONDS (default 30); a cluster left without workers for SECONDS,
whose workers cannot import the package or whose scheduler goes away ends
the run with exit 2 and one line, the summary written for what was done. On a terminal the progress
shows per instrument.

SIGINT (Ctrl+C), SIGTERM or SIGHUP, at any moment: before any output is
touched the run ends with OUTDIR as it was; later the local workers are
ended at once (a cluster's worker finishes the instrument it is on, and
what it writes then is not put in place), no temporary file is left in
OUTDIR, and the summary lists the instruments not done as ``cancelled``; a
re-run converts just those.

``convert_instrument`` is the worker's step for one instrument and
``convert_batch`` for several, to call in a Dask graph of one's own; neither
writes over one of its sources.

Long inputs, one CSV of many instruments (or several, or a folder of them
in name order), a column naming each line's instrument:

    python3 -m qoduvorizodo.market --by COLUMN INPUT... OUTDIR
        [--table FILE] [--decimals N|auto] [--block-size BYTES] [--quiet] ...

run on Dask (a local cluster of --workers processes, or --scheduler): the
inputs read in blocks cut at line ends, the lines grouped by instrument and
moved to the worker that builds it; each instrument's output the bytes
that tadata writes for its lines behind the header, in input order. --table
names ``instrument,decimals,class,subclass,close_only`` rows; others take
--decimals (default 2), class 0, subclass 0. A re-run finds an instrument
unchanged by the SHA-256 of its lines. On a terminal, progress per phase
(reading, grouping, building) on standard error, unless --quiet.
``convert_long`` is the same on a client of one's own.

Exit status: 0 all instruments converted or unchanged, 1 some failed (see
the summary), 2 bad arguments, an unusable table, an output that would
replace an input, OUTDIR held by another run, no cluster or one that cannot
finish, or a summary that cannot be written; 128 + the signal's number after
one (130 SIGINT, 143 SIGTERM, 129 SIGHUP).
"""
from .command import main
from .long import convert_long
from .worker import convert_batch, convert_instrument

__all__ = ["convert_instrument", "convert_batch", "convert_long", "main"]
