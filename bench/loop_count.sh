#!/usr/bin/env bash
# Instructions per record of each loop of the builder, counted by callgrind
# (deterministic; this VM has no hardware counters for perf).
# Usage: bash bench/loop_count.sh [build directory with the bench preset]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench}
cmake --build "$dir" --target qoDUVoriZodo_loop_count >/dev/null
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$dir/bench/qoDUVoriZodo_loop_count" "$@" 2>&1 |
    sed -n 's/.*refs: *//p' | tr -d ,
}
for kind in bars close; do
  none=$(count "$kind" none)
  for loop in reference sse2 avx2; do
    echo "$kind $loop: $((($(count "$kind" "$loop") - none) / 10000)) instructions per record"
  done
done
