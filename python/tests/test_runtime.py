"""What a call costs beyond its result: the GIL, the process's memory and
the libraries that the module loads."""

import gc
import re
import shutil
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import qoduvorizodo as q
from conftest import UNFIT_PRICES, generated_records


@UNFIT_PRICES
def test_build_runs_without_the_gil():
    # While one thread builds a large series, the main thread keeps running
    # Python code: the longest pause it sees is far below the build's time.
    # (The timing of two builds side by side is in bench/python_bench.py.)
    records = np.tile(generated_records(10000, 3), 300)
    start = time.perf_counter()
    q.build_ta_data(records)
    alone = time.perf_counter() - start

    worker = threading.Thread(target=q.build_ta_data, args=(records,))
    longest = 0.0
    previous = time.perf_counter()
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        longest = max(longest, now - previous)
        previous = now
    worker.join()
    assert alone > 0.05, "the build is too short to tell"
    assert longest < alone / 2, (longest, alone)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


@UNFIT_PRICES
def test_repeated_calls_leave_memory_where_it_was(tmp_path):
    records = generated_records(1000, 4)
    path = tmp_path / "r.bin"
    records.tofile(path)
    frame = {name: records[name] for name in q.COLUMNS}

    def calls():
        bars, _ = q.build_ta_data(records)
        q.build_ta_data(frame)
        q.to_csv(bars)
        q.read_raw(path)
        q.is_volume_valid(records["volume"])
        try:
            q.build_ta_data(records, decimals=10)
        except ValueError:
            pass

    for _ in range(1000):
        calls()
    gc.collect()
    references = sys.getrefcount(records)
    before = resident_bytes()
    for _ in range(10000):
        calls()
    gc.collect()
    # One call allocates about 150 KB: a leak of any of it per call would
    # pass 1 GB; the margin is for the allocator's own bookkeeping.
    assert resident_bytes() - before < 16 * 2**20
    assert sys.getrefcount(records) == references


def test_module_loads_no_library_of_this_project():
    # The library's objects and the stand-in are linked in, and only
    # Python's entry point is exported.
    readelf = shutil.which("readelf")
    if not readelf:
        pytest.skip("readelf (binutils) is needed to read the module")
    module = q._core.__file__

    def read(*args):
        return subprocess.run([readelf, "-W", *args, module], check=True,
                              capture_output=True, text=True).stdout

    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                        read("--dynamic"))
    assert needed and not [n for n in needed
                           if re.search("qoduvorizodo|qoduzudivo2", n, re.I)]
    defined = {line.split()[7] for line in read("--dyn-syms").splitlines()
               if len(line.split()) == 8 and line.split()[6] != "UND"
               and line.split()[3] in ("FUNC", "OBJECT")}
    assert defined == {"PyInit__core"}
