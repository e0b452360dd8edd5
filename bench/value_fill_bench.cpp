// A bar's value list filled one position at a time (SetValue at 0, 1, 2, ...)
// against push_back of the same values into a std::vector<double>. Each timed
// fill pass is preceded by a push_back pass, so that the ratio compares passes
// run side by side. Both passes include building and destroying their list.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include "bench_support.h"
#include "counting_new.h"
#include "qoDUVoriZodo.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time and blocks of one pass of `fill`, which returns whether its list came
// out right.
struct Pass {
  double dSeconds = 0.0;
  std::size_t nBlocks = 0;
  bool bRight = true;
};

template <class Fill>
void TimePass(Fill fill, Pass& total) {
  const std::size_t nBlocksBefore = CountingNew::Blocks();
  const Clock::time_point start = Clock::now();
  const bool bRight = fill();
  const Clock::time_point stop = Clock::now();
  total.nBlocks += CountingNew::Blocks() - nBlocksBefore;
  total.dSeconds += std::chrono::duration<double>(stop - start).count();
  total.bRight = total.bRight && bRight;
}

void BM_ValueFill(benchmark::State& state) {
  const auto nCount = static_cast<unsigned int>(state.range(0));
  Pass fill;
  Pass pushBack;
  std::size_t nPasses = 0;
  for (auto _ : state) {
    TimePass(
        [nCount] {
          std::vector<double> values;
          for (unsigned int i = 0; i < nCount; ++i) {
            values.push_back(static_cast<double>(i));
          }
          benchmark::DoNotOptimize(values.data());
          benchmark::ClobberMemory();
          return values.back() == static_cast<double>(nCount - 1);
        },
        pushBack);
    const double dBefore = fill.dSeconds;
    TimePass(
        [nCount] {
          DUVoriZodo::CTAData bar;
          for (unsigned int i = 0; i < nCount; ++i) {
            bar.SetValue(static_cast<double>(i), i);
          }
          benchmark::DoNotOptimize(bar);
          benchmark::ClobberMemory();
          return bar.GetValue(nCount - 1) == static_cast<double>(nCount - 1) &&
                 bar.GetValue(nCount) == DUVoriZodo::kNoVolume;
        },
        fill);
    state.SetIterationTime(fill.dSeconds - dBefore);
    ++nPasses;
  }
  if (!fill.bRight || !pushBack.bRight) {
    state.SkipWithError("a list came out wrong");
    return;
  }
  const double dValues =
      static_cast<double>(nPasses) * static_cast<double>(nCount);
  const double dPasses = static_cast<double>(nPasses);
  state.counters["ns_per_value"] = fill.dSeconds * 1e9 / dValues;
  state.counters["push_back_ns_per_value"] = pushBack.dSeconds * 1e9 / dValues;
  state.counters["ratio_to_push_back"] = fill.dSeconds / pushBack.dSeconds;
  state.counters["allocs_per_fill"] =
      static_cast<double>(fill.nBlocks) / dPasses;
  state.counters["push_back_allocs_per_fill"] =
      static_cast<double>(pushBack.nBlocks) / dPasses;
}

// One n: the fill of 1,000,000 values, after every other case (from here on
// the process has made a value list).
void AddCases(std::size_t nCount, benchmark::TimeUnit unit) {
  if (nCount == 1000000) {
    bench::Add("value_fill/SetValue", nCount, unit, BM_ValueFill);
  }
}

const bench::CaseFile kCases(&AddCases, true);

}  // namespace
