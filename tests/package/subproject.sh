#!/usr/bin/env bash
# The library built from its sources inside another project
# (examples/subproject, add_subdirectory): only the two libraries and the
# parent's program are built, the parent's build type stays its own, the
# library's C++ standard reaches the parent's program as a usage
# requirement, the parent's install holds nothing of this project, and the
# program runs on the sample data. Also a CTest case
# (QODUVORIZODO_PACKAGE_TESTS).
#   bash tests/package/subproject.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
cmake -S examples/subproject -B "$build" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$build" -j4 >/dev/null

for setting in CMAKE_BUILD_TYPE:STRING= QODUVORIZODO_TESTS:BOOL=OFF \
    QODUVORIZODO_TOOLS:BOOL=OFF QODUVORIZODO_INSTALL:BOOL=OFF; do
  grep -qx "$setting" "$build/CMakeCache.txt" ||
    { echo "subproject cache: expected $setting" >&2; exit 1; }
done

built=$(cd "$build" && find . -path '*/CMakeFiles' -prune -o -type f \
  -perm -u+x -printf '%f\n' | sort | tr '\n' ' ')
expected="libqoDUVoriZodo.so.1.0.0.1 libqoDuzudIvo2.so.1.0.0.1 moving_average "
if [ "$built" != "$expected" ]; then
  echo "subproject built: $built" >&2
  echo "expected:         $expected" >&2
  exit 1
fi
echo "subproject: built $built(no build type forced, no tests, no tool)"

# A parent's install holds what the parent installs, and nothing of this
# project: no header, library, CMake package or .pc file.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')
if [ "$installed" != "./bin/moving_average " ]; then
  echo "parent's install holds: $installed" >&2
  exit 1
fi
echo "subproject install: only the parent's program"

"$build/moving_average" examples/data/daily.bin >"$work/averages.txt"
head -n 1 "$work/averages.txt" | grep -qx 'date,close,sma5,sma20'
echo "subproject moving_average: $(($(wc -l <"$work/averages.txt") - 1)) averages"
