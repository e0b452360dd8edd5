# needs: cmake make g++ libcli11-dev pybind11-dev python3-dev python3-numpy python3-pandas python3-pytest
# The Python package: built with QODUVORIZODO_PYTHON, installed with tadata
# into a fresh prefix, and its tests run by Debian's interpreter against
# the installed package, comparing with the installed tadata.
set -euo pipefail
build=build/python
cmake --preset ci -B "$build" -DQODUVORIZODO_PYTHON=ON -DQODUVORIZODO_TESTS=OFF \
  -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j4 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
site=$prefix/$(sed -n 's/^QODUVORIZODO_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")

export PYTHONPATH=$site QODUVORIZODO_TADATA=$prefix/bin/tadata
# The package imports from the prefix alone, outside the source tree.
found=$(cd "$work" && env -u LD_LIBRARY_PATH /usr/bin/python3 -c \
  'import qoduvorizodo; print(qoduvorizodo.__file__)')
[ "$found" = "$site/qoduvorizodo/__init__.py" ] || {
  echo "imported $found, not the installed package in $site" >&2; exit 1; }
echo "installed: $found"
env -u LD_LIBRARY_PATH /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
