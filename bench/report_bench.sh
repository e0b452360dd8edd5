#!/usr/bin/env bash
# What the repair report costs the tadata tool: an earlier tadata
# (BEFORE, e.g. one built from the commit before it) against this build's,
# each without and with --report, on the same inputs, in interleaved passes.
#
#   bash bench/report_bench.sh BEFORE [RECORDS] [PASSES]   (10000000 and 7)
#
# Prints the medians in seconds, each tool's --report run to its plain run,
# and this build's plain run to BEFORE's; fails when the two tools' bars or
# reports differ. Each run's files are checked and removed before the next
# run, and each pass starts at the next of the four runs: the dirty pages
# of earlier runs would otherwise slow the later ones (the kernel's
# writeback), whichever they are.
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
  declare -A times=()
  bars="" report=""
  for ((pass = 0; pass < passes; ++pass)); do
    for ((k = 0; k < 4; ++k)); do
      run=$(((pass + k) % 4))
      program=$before
      ((run % 2)) && program=$tool
      options=()
      ((run >= 2)) && options=(--report "$work/report.csv")
      rm -f "$work/out.csv" "$work/report.csv"
      times[$run]+="$(seconds "$program" "$work/$input" -o "$work/out.csv" \
        "${options[@]}") "
      sum=$(cksum <"$work/out.csv")
      [ -z "$bars" ] && bars=$sum
      [ "$sum" = "$bars" ] ||
        { echo "$input: the two tools gave different bars" >&2; exit 1; }
      if ((run >= 2)); then
        sum=$(cksum <"$work/report.csv")
        [ -z "$report" ] && report=$sum
        [ "$sum" = "$report" ] ||
          { echo "$input: the two tools gave different reports" >&2; exit 1; }
        rows=$(($(wc -l <"$work/report.csv") - 1))
      fi
    done
  done
  rm -f "$work/out.csv" "$work/report.csv"
  m=()
  for run in 0 1 2 3; do
    m+=("$(printf '%s\n' ${times[$run]} | median)")
  done
  # runs: 0 before, 1 after, 2 before --report, 3 after --report
  echo "| $input | ${m[0]} | ${m[2]} | $(ratio "${m[2]}" "${m[0]}") |" \
    "${m[1]} | ${m[3]} | $(ratio "${m[3]}" "${m[1]}") |" \
    "$(ratio "${m[1]}" "${m[0]}") |"
done
echo
echo "report rows: $rows"
