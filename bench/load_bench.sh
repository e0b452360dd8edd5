#!/usr/bin/env bash
# LoadCsv on the tool's CSV of RECORDS fixed-order lines (the CSV writer's
# header, then date,time,open,high,low,close,volume), in interleaved passes
# with another build's loader on the same text: before and after in one run.
#
#   BEFORE=path/to/other/tool_bench_data bash bench/load_bench.sh [RECORDS] [PASSES]
#
# (10000000 and 5). Each pass runs each loader 3 times and keeps the median;
# the medians over the passes and their ratio are printed. WHAT=lines times
# the own form's line reader alone on one thread (`tool_bench_data lines`;
# an older tree's tool_bench_data built with this tree's tool_bench_data.cpp
# has it too).
set -euo pipefail
records=${1:-10000000}
passes=${2:-5}
: "${BEFORE:?set BEFORE to the tool_bench_data of the build to compare with}"
work_name=load_bench
. "$(dirname "$0")/tool_bench_common.sh"
what=${WHAT:-load}
label=LoadCsv
[[ $what == lines ]] && label="ParsePlainRecord on one thread"
after=() before=()
for ((pass = 0; pass < passes; ++pass)); do
  after+=("$("$data" "$what" "$work/in.csv" 3)")
  before+=("$("$BEFORE" "$what" "$work/in.csv" 3)")
done
a=$(printf '%s\n' "${after[@]}" | median)
b=$(printf '%s\n' "${before[@]}" | median)
awk -v a="$a" -v b="$b" -v n="$records" -v l="$label" 'BEGIN {
  printf "%s, %d lines: before %.3f s, after %.3f s, after/before %.3f\n",
         l, n, b, a, a / b }'
