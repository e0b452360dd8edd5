# needs: cmake make g++
# The library built from its sources inside another project
# (examples/subproject, add_subdirectory): only the two libraries and the
# parent's program are built, the parent's build type stays its own, and
# the program runs on the sample data.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
cmake -S examples/subproject -B "$build" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$build" -j4 >/dev/null

for setting in CMAKE_BUILD_TYPE:STRING= QODUVORIZODO_TESTS:BOOL=OFF \
    QODUVORIZODO_TOOLS:BOOL=OFF; do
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

"$build/moving_average" examples/data/daily.bin >"$work/averages.txt"
head -n 1 "$work/averages.txt" | grep -qx 'date,close,sma5,sma20'
echo "subproject moving_average: $(($(wc -l <"$work/averages.txt") - 1)) averages"
