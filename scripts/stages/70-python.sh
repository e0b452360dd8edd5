# needs: cmake make g++ libcli11-dev pybind11-dev python3-dev python3-numpy python3-pandas python3-pytest python3-hypothesis python3-venv python3-pip python3-setuptools python3-wheel libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The Python package as a user gets it: a wheel built by pip through the
# project's CMake build (python/setup.py), installed by pip into a fresh
# virtual environment over Debian's interpreter, and its tests run there,
# comparing with the tadata tool built alone.
set -euo pipefail
build=build/python
cmake --preset ci -B "$build" -DQODUVORIZODO_TESTS=OFF \
  -DQODUVORIZODO_PYTHON=OFF >/dev/null
cmake --build "$build" -j4 --target tadata >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
venv=$work/venv
/usr/bin/python3 -m venv --system-site-packages "$venv"
python=$venv/bin/python
# Offline: numpy and pandas are Debian's, seen through the system site.
CMAKE_ARGS=-DQODUVORIZODO_WERROR=ON CMAKE_BUILD_PARALLEL_LEVEL=4 \
  "$python" -m pip wheel -q --no-build-isolation --no-index --no-deps \
  -w "$work/wheels" ./python
"$python" -m pip install -q --no-index "$work"/wheels/qoduvorizodo-*.whl

export QODUVORIZODO_TADATA=$PWD/$build/tools/tadata/tadata
site=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
# The package imports from the environment alone, outside the source tree.
found=$(cd "$work" && env -u LD_LIBRARY_PATH -u PYTHONPATH "$python" -c \
  'import qoduvorizodo; print(qoduvorizodo.__file__)')
[ "$found" = "$site/qoduvorizodo/__init__.py" ] || {
  echo "imported $found, not the package installed in $site" >&2; exit 1; }
echo "installed: $found"
env -u LD_LIBRARY_PATH -u PYTHONPATH "$python" -m pytest -q \
  -p no:cacheprovider python/tests
