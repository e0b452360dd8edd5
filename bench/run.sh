#!/usr/bin/env bash
# Builds the bench preset and runs the benchmarks: 3 repetitions of each case,
# their aggregates on the console, every run in a JSON file, and a table of
# the medians. About a minute on an idle machine.
# Usage: bash bench/run.sh [results.json] [more benchmark flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake make g++ libbenchmark-dev python3
out=${1:-build/bench/results.json}
[ $# -gt 0 ] && shift
cmake --preset bench >/dev/null
cmake --build --preset bench --target qoDUVoriZodo_bench
build/bench/bench/qoDUVoriZodo_bench --benchmark_min_time=0.2 \
  --benchmark_repetitions=3 --benchmark_display_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
echo
python3 bench/summary.py "$out"
echo "all runs: $out"
