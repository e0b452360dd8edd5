# needs: cmake make clang libgtest-dev libcli11-dev libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The native build with clang instead of g++ (the clang preset: warnings as
# errors), and its whole test suite.
set -euo pipefail
cmake --preset clang >/dev/null
cmake --build --preset clang
ctest --preset clang -j4
