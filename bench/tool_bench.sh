#!/usr/bin/env bash
# The tadata tool's whole run (read, build, write the CSV to a file) next to
# the builder's own time on the same records, in interleaved passes.
#
#   bash bench/tool_bench.sh [RECORDS] [PASSES]     (10000000 and 5)
#   BEFORE=path/to/other/tadata bash bench/tool_bench.sh ...
#
# With BEFORE, that tool's raw and CSV runs are measured in the same passes
# (a build of an earlier commit: before and after in one run), each pass's
# first run the tool's or BEFORE's in turn, the input read once into the
# page cache before each run. `cat in.csv >
# out` of the same CSV file, in the same passes, is the copy that the CSV
# run is held to (its ratio: the CSV run over the copy). The peak resident
# memory of one run of each (/usr/bin/time -v) closes the table.
#
# Builds the bench preset's tadata and tool_bench_data, makes the inputs
# (raw and CSV, the same records) in a temporary folder, and prints the
# medians in seconds and their ratios, once with the default allocator and
# once with glibc's huge-page tunable (GLIBC_TUNABLES=glibc.malloc.hugetlb=1).
set -euo pipefail
records=${1:-10000000}
passes=${2:-5}
work_name=tool_bench
. "$(dirname "$0")/tool_bench_common.sh"
# The inputs just made, on disk before the passes: their writing back would
# slow the passes' writes (TMPDIR=/dev/shm: no writing back at all).
sync "$work/in.bin" "$work/in.csv"

measure() { # $1: label; the environment is the caller's
  local builder=() raw=() csv=() copy=() before=() beforeCsv=()
  for ((pass = 0; pass < passes; ++pass)); do
    rm -f "$work"/out*.csv "$work/copy.csv"
    builder+=("$("$data" build "$work/in.bin" 1)")
    # Both inputs in the page cache before each run of a file (the builder
    # took memory); the tool and BEFORE in turn first, so that neither
    # gains by the order.
    local order=(after before)
    ((pass % 2 == 0)) || order=(before after)
    for who in "${order[@]}"; do
      if [[ $who == after ]]; then
        cat "$work/in.bin" >/dev/null
        raw+=("$(seconds "$tool" "$work/in.bin" -o "$work/out.csv")")
        cat "$work/in.csv" >/dev/null
        csv+=("$(seconds "$tool" "$work/in.csv" -o "$work/out2.csv")")
        cat "$work/in.csv" >/dev/null
        copy+=("$(seconds sh -c 'cat "$1" > "$2"' sh "$work/in.csv" "$work/copy.csv")")
      elif [[ -n ${BEFORE:-} ]]; then
        cat "$work/in.bin" >/dev/null
        before+=("$(seconds "$BEFORE" "$work/in.bin" -o "$work/out3.csv")")
        cat "$work/in.csv" >/dev/null
        beforeCsv+=("$(seconds "$BEFORE" "$work/in.csv" -o "$work/out4.csv")")
      fi
    done
  done
  cmp -s "$work/out.csv" "$work/out2.csv" ||
    { echo "raw and CSV inputs gave different bars" >&2; exit 1; }
  local b r c k
  b=$(printf '%s\n' "${builder[@]}" | median | xargs printf '%.4f')
  r=$(printf '%s\n' "${raw[@]}" | median)
  c=$(printf '%s\n' "${csv[@]}" | median)
  k=$(printf '%s\n' "${copy[@]}" | median)
  local p="-" pr="-" pc="-" pcr="-" pck="-"
  if [[ -n ${BEFORE:-} ]]; then
    if ! cmp -s "$work/out.csv" "$work/out3.csv" ||
      ! cmp -s "$work/out.csv" "$work/out4.csv"; then
      echo "the tool before gave other bars" >&2
      exit 1
    fi
    p=$(printf '%s\n' "${before[@]}" | median)
    pr=$(awk -v a="$p" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
    pc=$(printf '%s\n' "${beforeCsv[@]}" | median)
    pcr=$(awk -v a="$pc" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
    pck=$(awk -v a="$pc" -v b="$k" 'BEGIN { printf "%.2f", a / b }')
  fi
  printf '| %s | %s | %s | %.2f | %s | %.2f | %s | %.2f | %s | %s | %s | %s | %s |\n' \
    "$1" "$b" "$r" "$(awk -v a="$r" -v b="$b" 'BEGIN { print a / b }')" "$c" \
    "$(awk -v a="$c" -v b="$b" 'BEGIN { print a / b }')" "$k" \
    "$(awk -v a="$c" -v b="$k" 'BEGIN { print a / b }')" "$p" "$pr" "$pc" "$pcr" "$pck"
}

echo "$records records, medians of $passes interleaved passes, seconds:"
echo
echo "| allocator | BuildTAData | tadata raw | ratio | tadata CSV | ratio | cat CSV | CSV / cat | before raw | ratio | before CSV | ratio | before CSV / cat |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
measure default
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 measure "glibc.malloc.hugetlb=1"

peak() { # the peak resident memory of "$@", in MB
  /usr/bin/time -v "$@" 2>&1 >/dev/null |
    awk '/Maximum resident/ { printf "%.0f", $NF / 1024 }'
}
echo
rm -f "$work/out.csv"
echo "peak resident, raw to a file: $(peak "$tool" "$work/in.bin" -o "$work/out.csv") MB"
if [[ -n ${BEFORE:-} ]]; then
  rm -f "$work/out3.csv"
  echo "before: $(peak "$BEFORE" "$work/in.bin" -o "$work/out3.csv") MB"
fi
rm -f "$work/out2.csv"
echo "peak resident, CSV to a file: $(peak "$tool" "$work/in.csv" -o "$work/out2.csv") MB"
if [[ -n ${BEFORE:-} ]]; then
  rm -f "$work/out4.csv"
  echo "before: $(peak "$BEFORE" "$work/in.csv" -o "$work/out4.csv") MB"
fi
