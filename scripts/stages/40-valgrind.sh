# needs: cmake make g++ libgtest-dev libcli11-dev valgrind libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# The native suite (the ci build) under valgrind memcheck: every test, and the
# programs the tests start, must end with no error and no definite or
# indirect leak. The allocation-failure test replaces operator new and
# delete; valgrind is told to leave such replacements alone
# (somalloc=nouserintercepts) and to check the malloc and free under them.
set -euo pipefail
cmake --preset ci >/dev/null
cmake --build --preset ci
# The differential test of the builder's loops with fewer records: under
# valgrind a record costs some fifty times more, and what memcheck looks
# for (reads and writes out of place) shows on any number of records; the
# native, sanitizer and Windows runs compare millions.
export QODUVORIZODO_DIFFERENTIAL_RECORDS=50000
# The tool's streaming tests at one block size each, for the same reason.
export QODUVORIZODO_FEW_BLOCK_SIZES=1
options="--error-exitcode=99 --leak-check=full"
options+=" --show-leak-kinds=definite,indirect"
options+=" --errors-for-leak-kinds=definite,indirect"
options+=" --soname-synonyms=somalloc=nouserintercepts --trace-children=yes"
# From the build tree: a memcheck run needs it as the working directory, and
# without tests it would pass.
# Memcheck runs each program on one core: as many at once as there are
# cores, between 4 and 8.
jobs=$(nproc)
jobs=$((jobs < 4 ? 4 : jobs > 8 ? 8 : jobs))
ctest --test-dir build/ci --no-tests=error -j"$jobs" -T memcheck \
  --overwrite "MemoryCheckCommand=$(command -v valgrind)" \
  --overwrite "MemoryCheckCommandOptions=$options"
