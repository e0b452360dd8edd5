#!/usr/bin/env bash
# The main job: builds tadata and runs it on the bundled sample data, a year
# of daily K-lines with the faults of real feeds. Shows the first bars, the
# summary, and each faulty record next to the bar that it became.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake make g++ libgtest-dev libcli11-dev
cmake --preset default >/dev/null
cmake --build --preset default --target tadata >/dev/null
tool=build/default/tools/tadata/tadata
csv=examples/data/daily.csv
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "\$ $tool $csv"
"$tool" "$csv" --output "$out/bars.csv" 2>"$out/summary"
head -n 11 "$out/bars.csv"
echo "... ($(($(wc -l <"$out/bars.csv") - 1)) bars)"
cat "$out/summary"

echo
echo "\$ $tool examples/data/daily.bin   (the same records, 64-byte raw)"
"$tool" examples/data/daily.bin --output "$out/raw.csv" 2>&1
cmp -s "$out/bars.csv" "$out/raw.csv" && echo "same bars as from the CSV"

echo
echo "Faulty records (as the comments of $csv list them) and their bars:"
awk -F, -v bars="$out/bars.csv" '
  BEGIN { while ((getline line < bars) > 0) { split(line, f, ","); bar[f[1]] = line } }
  /^#   [0-9]+: / { n = $0; sub(/^#   /, "", n); why[n + 0] = substr(n, index(n, ":") + 2) }
  /^#/ || /^date/ { next }
  { ++record; if (record in why) {
      printf "record %d, %s:\n  in:  %s\n  bar: %s\n", record, why[record], $0,
             ($1 in bar) ? bar[$1] : "none (invalid date: the record is dropped)" } }
' "$csv"
