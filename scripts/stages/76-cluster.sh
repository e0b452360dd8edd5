# needs: cmake make g++ libcli11-dev pybind11-dev python3-dev python3-numpy python3-dask python3-distributed python3-pytest libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The market converter on a cluster of separate processes on 127.0.0.1 (a
# dask scheduler and dask worker --no-nanny processes), for a table and for
# a long file: the outputs byte for byte as tadata's, a worker killed
# part-way, and the last one killed (exit 2 in bounded time, a summary).
set -euo pipefail
. scripts/market_prefix.sh
# dask (the system's `dask scheduler` and `dask worker`) and tadata from the
# prefix only.
env -u LD_LIBRARY_PATH PATH=/usr/bin:/bin /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  --basetemp="$work/pytest" examples/cluster
