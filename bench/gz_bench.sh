#!/usr/bin/env bash
# tadata on a gzip file against gzip -dc FILE | tadata on the same file, in
# interleaved passes: the file read and decoded block by block by the tool,
# against a separate gzip process feeding the tool's standard input (read
# whole). The plain file and gzip -dc alone for scale.
#
#   bash bench/gz_bench.sh [RECORDS] [PASSES]     (10000000 and 5)
set -euo pipefail
records=${1:-10000000}
passes=${2:-5}
work_name=gz_bench
. "$(dirname "$0")/tool_bench_common.sh"
gzip -6 -c "$work/in.csv" >"$work/in.csv.gz"

piped() { gzip -dc "$work/in.csv.gz" | "$tool" "$@"; }
decode() { gzip -dc "$work/in.csv.gz" >/dev/null; }
measure() { # $1: label, the rest: tadata's options
  local label=$1 gz=() pipe=() plain=() alone=()
  shift
  for ((pass = 0; pass < passes; ++pass)); do
    rm -f "$work"/out*.csv
    gz+=("$(seconds "$tool" "$@" "$work/in.csv.gz" -o "$work/out1.csv")")
    pipe+=("$(seconds piped "$@" - -o "$work/out2.csv")")
    plain+=("$(seconds "$tool" "$@" "$work/in.csv" -o "$work/out3.csv")")
    alone+=("$(seconds decode)")
  done
  cmp -s "$work/out1.csv" "$work/out2.csv" && cmp -s "$work/out1.csv" "$work/out3.csv" ||
    { echo "the gzip file gave other bars" >&2; exit 1; }
  local g p c d
  g=$(printf '%s\n' "${gz[@]}" | median)
  p=$(printf '%s\n' "${pipe[@]}" | median)
  c=$(printf '%s\n' "${plain[@]}" | median)
  d=$(printf '%s\n' "${alone[@]}" | median)
  printf '| %s | %s | %s | %.2f | %s | %s |\n' "$label" "$g" "$p" \
    "$(awk -v a="$g" -v b="$p" 'BEGIN { print a / b }')" "$c" "$d"
}

echo "$records records ($(stat -c %s "$work/in.csv") bytes of CSV," \
  "$(stat -c %s "$work/in.csv.gz") gzipped), medians of $passes interleaved" \
  "passes, seconds:"
echo
echo "| options | tadata FILE.gz | gzip -dc FILE.gz \| tadata | ratio | tadata FILE (plain) | gzip -dc alone |"
echo "|---|---|---|---|---|---|"
measure "--decimals 2" --decimals 2
measure "--decimals auto" --decimals auto
