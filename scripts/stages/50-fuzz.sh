# needs: cmake make clang libclang-rt-14-dev libcli11-dev
# Each libFuzzer target (the fuzz preset: clang, ASan and UBSan) for a bounded
# time, starting from its seed corpus in fuzz/corpus. New inputs go to a
# corpus of the build's own, so the repository is not touched; a crash leaves
# its input in build/fuzz/artifacts. FUZZ_SECONDS sets the time per target.
set -euo pipefail
seconds=${FUZZ_SECONDS:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
out=build/fuzz/runs
mkdir -p "$out" build/fuzz/artifacts
for target in builder price_units loaders; do
  mkdir -p "$out/corpus-$target"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=("-dict=fuzz/$target.dict")
  log="$out/$target.log"
  if ! build/fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/$target- \
      "${dict[@]}" "$out/corpus-$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target: FAILED (log: $log)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$target: $runs executions in ${seconds} s, no fault"
done
