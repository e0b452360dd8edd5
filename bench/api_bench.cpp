// The cases of both programs: the bound, and BuildTAData as callers call it
// (from the library's objects, or through the shared library).
#include <cstddef>
#include <vector>

#include "bench_support.h"

namespace bench {
namespace {

// The bound, with a fresh block per pass as BuildTAData has (see TimeBound),
// and the same copy into a block allocated and touched once, which shows
// what the fresh storage itself costs (page faults beyond the allocator's
// cache).
void BM_BoundFreshBlock(benchmark::State& state) {
  const std::size_t nCount = CountOf(state);
  const Series& series = SeriesOf(nCount);
  void* pFormer = nullptr;
  Passes warm(nCount);
  for (int n = 0; n < kWarmUpPasses; ++n) TimeBound(series, &pFormer, warm);
  Passes passes(nCount);
  for (auto _ : state) {
    state.SetIterationTime(TimeBound(series, &pFormer, passes));
  }
  ::operator delete(pFormer);
  passes.Report(state);
}

void BM_BoundPreallocated(benchmark::State& state) {
  const std::size_t nCount = CountOf(state);
  const Series& series = SeriesOf(nCount);
  std::vector<unsigned char> block(nCount * sizeof(CTAData));  // touched
  Passes passes(nCount);
  for (auto _ : state) {
    passes.Begin();
    StreamCopy(series.records.data(), nCount, block.data());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(passes.End());
  }
  passes.Report(state);
}

void BM_BuildTAData(benchmark::State& state, int nKType) {
  RunBuilder(state, &BuildTAData, nKType, nullptr);
}

void AddCases(std::size_t nCount, benchmark::TimeUnit unit) {
  Add("bound/fresh_block", nCount, unit, BM_BoundFreshBlock);
  Add("bound/preallocated", nCount, unit, BM_BoundPreallocated);
  Add("BuildTAData/bars", nCount, unit,
      [](benchmark::State& state) { BM_BuildTAData(state, kKTypeBars); });
  Add("BuildTAData/close", nCount, unit,
      [](benchmark::State& state) { BM_BuildTAData(state, kKTypeClose); });
}

const CaseFile kCases(&AddCases);

}  // namespace
}  // namespace bench
