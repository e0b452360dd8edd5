#!/usr/bin/env bash
# The Python package's read_csv on the tool benchmark's CSV file (the file
# read into memory, then LoadCsv on the pool's workers), in interleaved
# passes, each pass a fresh interpreter timing one call.
#
#   bash bench/read_csv_bench.sh [RECORDS] [PASSES]     (10000000 and 5)
#   BEFORE=path/to/other/build/python bash bench/read_csv_bench.sh ...
#
# Builds the package in build/bench-python (as bench/run.sh does) and the
# input with its tool_bench_data. With BEFORE (the python folder of such a
# build of an earlier commit), that package's read_csv is timed in the same
# passes and checked to give the same records. Prints the medians in
# seconds and their ratio.
set -euo pipefail
records=${1:-10000000}
passes=${2:-5}
cmake --preset bench -B build/bench-python -DQODUVORIZODO_BENCH=OFF \
  -DQODUVORIZODO_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/bench-python -j4 --target qoduvorizodo_core \
  tool_bench_data >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/read_csv_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
build/bench-python/bench/tool_bench_data make "$records" "$work/in.bin" \
  "$work/in.csv"

timed() { # $1: the package's folder; prints the seconds of one read_csv
  PYTHONPATH=$1 /usr/bin/python3 -c '
import sys, time, hashlib
import qoduvorizodo as q
start = time.perf_counter()
records = q.read_csv(sys.argv[1])
took = time.perf_counter() - start
open(sys.argv[2], "w").write(hashlib.sha256(records.tobytes()).hexdigest())
print(f"{took:.4f}")' "$work/in.csv" "$2"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

after=() before=()
for ((pass = 0; pass < passes; ++pass)); do
  after+=("$(timed "$PWD/build/bench-python/python" "$work/after.sum")")
  if [[ -n ${BEFORE:-} ]]; then
    before+=("$(timed "$BEFORE" "$work/before.sum")")
  fi
done
a=$(printf '%s\n' "${after[@]}" | median)
echo "$records records, medians of $passes interleaved passes, seconds:"
echo
echo "| read_csv | before | ratio |"
echo "|---|---|---|"
if [[ -n ${BEFORE:-} ]]; then
  cmp -s "$work/after.sum" "$work/before.sum" ||
    { echo "the package before gave other records" >&2; exit 1; }
  b=$(printf '%s\n' "${before[@]}" | median)
  echo "| $a | $b | $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }') |"
else
  echo "| $a | - | - |"
fi
