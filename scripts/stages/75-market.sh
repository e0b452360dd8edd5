# needs: cmake make g++ libcli11-dev pybind11-dev python3-dev python3-numpy python3-pandas python3-dask python3-distributed python3-matplotlib python3-pytest libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The market converter on Dask and the picture of repairs, against the
# Python package and tadata installed from a build of their own into a fresh
# prefix: every instrument's output byte for byte as tadata's, on a local
# cluster, on a cluster that loses a worker part-way, and over old outputs.
set -euo pipefail
. scripts/market_prefix.sh
# dask and tadata from the prefix and the system only.
env -u LD_LIBRARY_PATH PATH=/usr/bin:/bin /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  --basetemp="$work/pytest" examples/market examples/python
