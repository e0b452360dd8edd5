# needs: cmake make g++ libgtest-dev libcli11-dev libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (the asan preset: every target instrumented, the first report fails).
set -euo pipefail
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j4
