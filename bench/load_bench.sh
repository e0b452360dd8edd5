#!/usr/bin/env bash
# LoadCsv on the tool's CSV of RECORDS fixed-order lines (the CSV writer's
# header, then date,time,open,high,low,close,volume), in interleaved passes
# with another build's loader on the same text: before and after in one run.
#
#   BEFORE=path/to/other/tool_bench_data bash bench/load_bench.sh [RECORDS] [PASSES]
#
# (10000000 and 5). Each pass runs each loader 3 times and keeps the median;
# the medians over the passes and their ratio are printed.
set -euo pipefail
records=${1:-10000000}
passes=${2:-5}
: "${BEFORE:?set BEFORE to the tool_bench_data of the build to compare with}"
work_name=load_bench
. "$(dirname "$0")/tool_bench_common.sh"
after=() before=()
for ((pass = 0; pass < passes; ++pass)); do
  after+=("$("$data" load "$work/in.csv" 3)")
  before+=("$("$BEFORE" load "$work/in.csv" 3)")
done
a=$(printf '%s\n' "${after[@]}" | median)
b=$(printf '%s\n' "${before[@]}" | median)
awk -v a="$a" -v b="$b" -v n="$records" 'BEGIN {
  printf "LoadCsv, %d lines: before %.3f s, after %.3f s, after/before %.3f\n",
         n, b, a, a / b }'
