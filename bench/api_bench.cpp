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
    if (!pFormer) {
      state.SkipWithError("a timed pass with no former block");
      break;
    }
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

// BuildTAData over full bars in its two parts, each pass after a pass of the
// bound: the call into an empty vector, and BuildTAData's release of the
// bars of the pass before, as old as the former bars that a build releases.
// Reports both per record and against the bound; stops, as RunBuilder does,
// on a wrong result or anything but one block of count bars per call.
void BM_BuildTADataParts(benchmark::State& state) {
  const std::size_t nCount = CountOf(state);
  const Series& series = SeriesOf(nCount);
  CDuzudIvo2 instrument;
  SetUp(instrument, series);
  void* pBoundFormer = nullptr;
  std::vector<CTAData> former;
  Passes bound(nCount);
  Passes build(nCount);
  Passes release(nCount);
  const auto pass = [&](Passes& boundPasses, Passes& buildPasses,
                        Passes& releasePasses) {
    TimeBound(series, &pBoundFormer, boundPasses);
    instrument.ClearLog();
    std::vector<CTAData> bars;
    double dMaxVolume = 0.0;
    buildPasses.Begin();
    const int nResult =
        BuildTAData(bars, &instrument, kKTypeBars, &dMaxVolume, 0);
    buildPasses.End();
    const bool bOneBlock =
        buildPasses.LastBlocks() == 1 &&
        buildPasses.LastBytes() == series.nCount * sizeof(CTAData);
    // BuildTAData with no instrument: it releases the former bars as a
    // build does and returns 0.
    releasePasses.Begin();
    const int nReleased = BuildTAData(former, nullptr, kKTypeBars, nullptr, 0);
    releasePasses.End();
    former.swap(bars);
    return nResult == 1 && nReleased == 0 &&
           former.size() == series.nValidDates &&
           former.capacity() == series.nCount && bOneBlock;
  };
  Passes warm(nCount);
  bool bRight = true;
  for (int n = 0; n < kWarmUpPasses; ++n) bRight = pass(warm, warm, warm);
  for (auto _ : state) {
    if (!bRight || former.empty() || !(bRight = pass(bound, build, release))) {
      state.SkipWithError(
          "wrong result, not exactly one block of count x sizeof(CTAData), "
          "or a timed pass with no former bars");
      break;
    }
    state.SetIterationTime(build.LastSeconds() + release.LastSeconds());
  }
  ::operator delete(pBoundFormer);
  const double dBound = bound.NsPerRecord();
  if (dBound <= 0.0) return;
  state.counters["into_empty_ns_per_record"] = build.NsPerRecord();
  state.counters["release_ns_per_bar"] = release.NsPerRecord();
  state.counters["bound_ns_per_record"] = dBound;
  state.counters["into_empty_ratio_to_bound"] = build.NsPerRecord() / dBound;
  state.counters["ratio_to_bound"] =
      (build.NsPerRecord() + release.NsPerRecord()) / dBound;
}

void AddCases(std::size_t nCount, benchmark::TimeUnit unit) {
  Add("bound/fresh_block", nCount, unit, BM_BoundFreshBlock);
  Add("bound/preallocated", nCount, unit, BM_BoundPreallocated);
  Add("BuildTAData/bars", nCount, unit,
      [](benchmark::State& state) { BM_BuildTAData(state, kKTypeBars); });
  Add("BuildTAData/close", nCount, unit,
      [](benchmark::State& state) { BM_BuildTAData(state, kKTypeClose); });
  Add("BuildTAData/bars_in_parts", nCount, unit, BM_BuildTADataParts);
}

const CaseFile kCases(&AddCases);

}  // namespace
}  // namespace bench
