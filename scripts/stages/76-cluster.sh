# needs: cmake make g++ libcli11-dev pybind11-dev python3-dev python3-numpy python3-dask python3-distributed python3-pytest
# The market converter on a cluster of separate processes on 127.0.0.1 (a
# dask scheduler and dask worker --no-nanny processes), for a table and for
# a long file: the outputs byte for byte as tadata's, a worker killed
# part-way, and the last one killed (exit 2 in bounded time, a summary).
set -euo pipefail
build=build/market
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQODUVORIZODO_TESTS=OFF \
  -DQODUVORIZODO_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j8 >/dev/null 2>&1 || cmake --build "$build" -j8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
site=$work/prefix/$(sed -n 's/^QODUVORIZODO_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
export PYTHONPATH=$site TADATA=$work/prefix/bin/tadata
# dask (the system's `dask scheduler` and `dask worker`) and tadata from the
# prefix only.
env -u LD_LIBRARY_PATH PATH=/usr/bin:/bin /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  --basetemp="$work/pytest" examples/cluster
