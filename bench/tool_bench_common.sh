# Sourced by the tool's benchmarks (tool_bench.sh, report_bench.sh) with
# $records and $work_name set: builds the bench preset's tadata and
# tool_bench_data, makes the inputs (raw and CSV, the same records) in a
# temporary folder removed on exit, and defines seconds and median.
build=build/bench
cmake --preset bench >/dev/null
cmake --build "$build" --target tadata tool_bench_data -j 4 >/dev/null
tool=$PWD/$build/tools/tadata/tadata
data=$PWD/$build/bench/tool_bench_data

work=$(mktemp -d "${TMPDIR:-/tmp}/$work_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$data" make "$records" "$work/in.bin" "$work/in.csv"

seconds() { # the wall time of "$@", in seconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
