# needs: cmake make clang libclang-rt-14-dev libcli11-dev libhowardhinnant-date-dev tzdata zlib1g-dev libzstd-dev libarchive-dev
# Each libFuzzer target (the fuzz preset: clang, ASan and UBSan) from its seed
# corpus in fuzz/corpus, by up to four jobs at once (as many as there are
# processors), for FUZZ_SECONDS (default 30) and then, if the jobs made fewer
# than FUZZ_MIN_RUNS executions together (default 1,000,000), on until they
# did or FUZZ_MAX_SECONDS more (default 120) passed; short of it, the stage
# fails. New inputs go to a corpus of the build's own, so the repository is
# not touched; a crash leaves its input in build/fuzz/artifacts.
set -euo pipefail
seconds=${FUZZ_SECONDS:-30}
min_runs=${FUZZ_MIN_RUNS:-1000000}
max_seconds=${FUZZ_MAX_SECONDS:-120}
workers=$(nproc)
[ "$workers" -gt 4 ] && workers=4
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
root=$PWD
out=$root/build/fuzz/runs
artifacts=$root/build/fuzz/artifacts
mkdir -p "$out" "$artifacts"

# One round of $workers jobs of fuzz_$target, each with the options given,
# in $out/$target (where libFuzzer puts each job's log, fuzz-N.log); prints
# the executions of all jobs together.
round() {
  local target=$1 dir=$out/$target
  shift
  local dict=()
  [ -f "fuzz/$target.dict" ] && dict=("-dict=$root/fuzz/$target.dict")
  rm -f "$dir"/fuzz-*.log
  if ! (cd "$dir" && "$root/build/fuzz/fuzz/fuzz_$target" "$@" -timeout=10 \
      -jobs="$workers" -workers="$workers" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "${dict[@]}" \
      "$dir/corpus" "$root/fuzz/corpus/$target" >"$dir/round.log" 2>&1) ||
      compgen -G "$artifacts/$target-*" >/dev/null; then
    for log in "$dir"/fuzz-*.log; do tail -n 40 "$log"; done >&2
    echo "fuzz_$target: FAILED (logs: $dir)" >&2
    return 1
  fi
  sed -n 's/^stat::number_of_executed_units: *//p' "$dir"/fuzz-*.log |
    awk '{ total += $1 } END { print total + 0 }'
}

for target in builder price_units loaders; do
  mkdir -p "$out/$target/corpus"
  start=$SECONDS
  runs=$(round "$target" -max_total_time="$seconds")
  if [ "$runs" -lt "$min_runs" ]; then
    # The rest, shared among the jobs, within the time allowed.
    per_job=$(((min_runs - runs + workers - 1) / workers))
    more=$(round "$target" -runs="$per_job" -max_total_time="$max_seconds")
    runs=$((runs + more))
  fi
  took=$((SECONDS - start))
  if [ "$runs" -lt "$min_runs" ]; then
    echo "fuzz_$target: $runs executions in $took s, fewer than $min_runs" >&2
    exit 1
  fi
  echo "fuzz_$target: $runs executions in $took s ($workers jobs), no fault"
done
