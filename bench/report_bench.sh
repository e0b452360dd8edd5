#!/usr/bin/env bash
# What the repair report costs the tadata tool: an earlier tadata
# (BEFORE, e.g. one built from the commit before it) against this build's,
# each without and with --report, on the same inputs, in interleaved passes.
#
#   bash bench/report_bench.sh BEFORE [RECORDS] [PASSES]   (10000000 and 7)
#
# Prints the medians in seconds, each tool's --report run to its plain run,
# and this build's plain run to BEFORE's; fails when the two tools' bars or
# reports differ.
set -euo pipefail
before=$(realpath "$1")
records=${2:-10000000}
passes=${3:-7}
work_name=report_bench
. "$(dirname "$0")/tool_bench_common.sh"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "$records records, medians of $passes interleaved passes, seconds:"
echo
echo "| input | before | before --report | ratio | after | after --report | ratio | after / before |"
echo "|---|---|---|---|---|---|---|---|"
for input in in.bin in.csv; do
  old=() oldrep=() new=() rep=()
  for ((pass = 0; pass < passes; ++pass)); do
    rm -f "$work"/out*.csv "$work"/report*.csv
    old+=("$(seconds "$before" "$work/$input" -o "$work/out1.csv")")
    new+=("$(seconds "$tool" "$work/$input" -o "$work/out2.csv")")
    oldrep+=("$(seconds "$before" "$work/$input" -o "$work/out3.csv" \
      --report "$work/report1.csv")")
    rep+=("$(seconds "$tool" "$work/$input" -o "$work/out4.csv" \
      --report "$work/report2.csv")")
  done
  for out in out2 out3 out4; do
    cmp -s "$work/out1.csv" "$work/$out.csv" ||
      { echo "$input: the two tools gave different bars" >&2; exit 1; }
  done
  cmp -s "$work/report1.csv" "$work/report2.csv" ||
    { echo "$input: the two tools gave different reports" >&2; exit 1; }
  o=$(printf '%s\n' "${old[@]}" | median)
  orp=$(printf '%s\n' "${oldrep[@]}" | median)
  n=$(printf '%s\n' "${new[@]}" | median)
  r=$(printf '%s\n' "${rep[@]}" | median)
  echo "| $input | $o | $orp | $(ratio "$orp" "$o") | $n | $r |" \
    "$(ratio "$r" "$n") | $(ratio "$n" "$o") |"
done
echo
echo "report rows: $(($(wc -l <"$work/report2.csv") - 1))"
