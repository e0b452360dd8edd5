#!/usr/bin/env bash
# Builds the bench preset and runs both benchmark programs: 3 repetitions of
# each case, their aggregates on the console, every run in JSON files, and
# tables of the medians. It prints how long it took.
# Usage: bash bench/run.sh [output directory] [more benchmark flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake make g++ libbenchmark-dev python3
out=${1:-build/bench}
[ $# -gt 0 ] && shift
mkdir -p "$out"
cmake --preset bench >/dev/null
cmake --build --preset bench --target qoDUVoriZodo_bench qoDUVoriZodo_bench_shared
# Pinned to one CPU where taskset exists, so that no pass migrates.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$(($(nproc) - 1))")
# The second program repeats BuildTAData (each pass paired with the bound)
# through the shared library.
for program in qoDUVoriZodo_bench qoDUVoriZodo_bench_shared; do
  filter=.
  [ $program = qoDUVoriZodo_bench_shared ] && filter=BuildTAData
  "${pin[@]}" build/bench/bench/$program --benchmark_min_time=0.2 \
    --benchmark_repetitions=3 --benchmark_display_aggregates_only=true \
    --benchmark_filter=$filter \
    --benchmark_out="$out/$program.json" --benchmark_out_format=json "$@"
done
# The bound and BuildTAData at 10,000,000 records once more with glibc's
# huge pages for its own mappings (what transparent huge pages give by
# default).
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "${pin[@]}" \
  build/bench/bench/qoDUVoriZodo_bench --benchmark_min_time=0.2 \
  --benchmark_repetitions=3 --benchmark_display_aggregates_only=true \
  --benchmark_filter='^(bound/fresh_block|BuildTAData/.*)/10000000/' \
  --benchmark_out="$out/qoDUVoriZodo_bench_hugetlb.json" \
  --benchmark_out_format=json "$@"
echo
python3 bench/summary.py "$out/qoDUVoriZodo_bench.json" \
  "$out/qoDUVoriZodo_bench_shared.json" --hugetlb \
  "$out/qoDUVoriZodo_bench_hugetlb.json"
echo "all runs: $out/qoDUVoriZodo_bench.json $out/qoDUVoriZodo_bench_shared.json" \
  "$out/qoDUVoriZodo_bench_hugetlb.json"

# The Python package against BuildTAData from C++ and against the same rules
# written with numpy (bench/python_bench.py), in a build of its own.
need_packages pybind11-dev python3-dev python3-numpy
cmake --preset bench -B build/bench-python -DQODUVORIZODO_BENCH=OFF \
  -DQODUVORIZODO_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/bench-python -j4 --target qoduvorizodo_core tool_bench_data >/dev/null
echo
PYTHONPATH=build/bench-python/python "${pin[@]}" /usr/bin/python3 bench/python_bench.py \
  build/bench-python/bench/tool_bench_data | tee "$out/python_bench.csv"
echo "benchmarks took $SECONDS s"
