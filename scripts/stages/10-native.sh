# needs: cmake make g++ libgtest-dev libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The native build with warnings as errors, and its whole test suite.
set -euo pipefail
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci -j4
