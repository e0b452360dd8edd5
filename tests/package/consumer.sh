#!/usr/bin/env bash
# The installed package from outside: `cmake --install` of a native build
# (with tadata) into a fresh prefix, the installed tadata, and
# examples/consumer built against the prefix with find_package and with
# pkg-config, then run. Also a CTest case (QODUVORIZODO_PACKAGE_TESTS).
#   bash tests/package/consumer.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for file in include/qoDUVoriZodo.h include/qoDuzudIvo2/qoDuzudIvo2.h bin/tadata \
    lib/libqoDUVoriZodo.so.1 lib/libqoDuzudIvo2.so.1 \
    lib/cmake/qoDUVoriZodo/qoDUVoriZodoConfig.cmake \
    lib/cmake/qoDUVoriZodo/qoDUVoriZodoConfigVersion.cmake \
    lib/pkgconfig/qoDUVoriZodo.pc; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
[ ! -e "$prefix/include/qoDuzudIvo2.h" ] ||
  { echo "the stand-in's header is installed at the root of include/" >&2; exit 1; }
echo "installed: headers, libraries (SONAME $(objdump -p "$prefix/lib/libqoDUVoriZodo.so.1" |
  awk '/SONAME/ {print $2}')), tadata, CMake package, pkg-config file"

# The installed tool runs from the prefix alone, on both sample formats.
env -u LD_LIBRARY_PATH "$prefix/bin/tadata" examples/data/daily.csv >"$work/csv.out" 2>"$work/csv.err"
env -u LD_LIBRARY_PATH "$prefix/bin/tadata" examples/data/daily.bin >"$work/bin.out" 2>/dev/null
cmp "$work/csv.out" "$work/bin.out"
echo "installed tadata: $(cat "$work/csv.err")"

# Reference: the averages of tadata's closes, computed here independently.
awk -F, 'NR > 1 { cl[++n] = $6; date[n] = $1 }
  END {
    print "date,close,sma5,sma20"
    for (end = 20; end <= n; ++end) {
      s5 = 0; for (i = end - 4; i <= end; ++i) s5 += cl[i]
      s20 = 0; for (i = end - 19; i <= end; ++i) s20 += cl[i]
      printf "%d,%.2f,%.4f,%.4f\n", date[end], cl[end] / 100, s5 / 5 / 100, s20 / 20 / 100
    }
  }' "$work/csv.out" >"$work/expected.txt"

cmake -S examples/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/moving_average" examples/data/daily.bin >"$work/cmake.txt"
diff "$work/expected.txt" "$work/cmake.txt"
echo "consumer (find_package): $(($(wc -l <"$work/cmake.txt") - 1)) averages, as expected"

# The package version file refuses another major version.
if cmake -S examples/consumer -B "$work/consumer2" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQODUVORIZODO_VERSION=2.0 >"$work/v2.log" 2>&1; then
  echo "find_package(qoDUVoriZodo 2.0) was accepted" >&2
  exit 1
fi
grep -q 'compatible with requested version "2.0"' "$work/v2.log"
echo "consumer asking for version 2.0: refused"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/consumer/main.cpp \
  $(pkg-config --cflags --libs qoDUVoriZodo) -Wl,-rpath,"$prefix/lib" \
  -o "$work/pc_consumer"
"$work/pc_consumer" examples/data/daily.bin >"$work/pc.txt"
diff "$work/expected.txt" "$work/pc.txt"
echo "consumer (pkg-config $(pkg-config --modversion qoDUVoriZodo)): as expected"
