# Sourced by the market stages: the Python package and tadata built from a
# build of their own (Release, build/market) and installed into a fresh
# prefix under $work (removed on exit); PYTHONPATH and TADATA name them.
build=build/market
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQODUVORIZODO_TESTS=OFF \
  -DQODUVORIZODO_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j8 >/dev/null 2>&1 || cmake --build "$build" -j8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
site=$work/prefix/$(sed -n 's/^QODUVORIZODO_PYTHON_INSTALL_DIR:STRING=//p' "$build/CMakeCache.txt")
export PYTHONPATH=$site TADATA=$work/prefix/bin/tadata
