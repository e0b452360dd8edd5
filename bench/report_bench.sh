#!/usr/bin/env bash
# What the repair report costs the tadata tool: an earlier tadata
# (BEFORE, e.g. one built from the commit before it) against this build's,
# without and with --report, on the same inputs, in interleaved passes.
#
#   bash bench/report_bench.sh BEFORE [RECORDS] [PASSES]   (10000000 and 7)
#
# Prints the medians in seconds and their ratios to BEFORE's.
set -euo pipefail
before=$(realpath "$1")
records=${2:-10000000}
passes=${3:-7}
work_name=report_bench
. "$(dirname "$0")/tool_bench_common.sh"

echo "$records records, medians of $passes interleaved passes, seconds:"
echo
echo "| input | before | after | ratio | after --report | ratio |"
echo "|---|---|---|---|---|---|"
for input in in.bin in.csv; do
  old=() new=() rep=()
  for ((pass = 0; pass < passes; ++pass)); do
    rm -f "$work"/out*.csv "$work/report.csv"
    old+=("$(seconds "$before" "$work/$input" -o "$work/out1.csv")")
    new+=("$(seconds "$tool" "$work/$input" -o "$work/out2.csv")")
    rep+=("$(seconds "$tool" "$work/$input" -o "$work/out3.csv" \
      --report "$work/report.csv")")
  done
  cmp -s "$work/out1.csv" "$work/out2.csv" && cmp -s "$work/out1.csv" "$work/out3.csv" ||
    { echo "$input: the two tools gave different bars" >&2; exit 1; }
  o=$(printf '%s\n' "${old[@]}" | median)
  n=$(printf '%s\n' "${new[@]}" | median)
  r=$(printf '%s\n' "${rep[@]}" | median)
  printf '| %s | %s | %s | %.3f | %s | %.3f |\n' "$input" "$o" "$n" \
    "$(awk -v a="$n" -v b="$o" 'BEGIN { print a / b }')" "$r" \
    "$(awk -v a="$r" -v b="$o" 'BEGIN { print a / b }')"
done
echo
echo "report rows: $(($(wc -l <"$work/report.csv") - 1))"
