// The paired-pass machinery of bench_support.h.
#include "bench_support.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

namespace {

// A case against the fresh-block bound, from passes run side by side.
void ReportAgainstBound(benchmark::State& state, const Passes& passes,
                        const Passes& bound) {
  const double dNs = passes.NsPerRecord();
  const double dBound = bound.NsPerRecord();
  if (dNs <= 0.0 || dBound <= 0.0) return;
  state.counters["bound_ns_per_record"] = dBound;
  state.counters["ratio_to_bound"] = dNs / dBound;
  state.counters["excess_ns_per_record"] = dNs - dBound;
}

// One call of `build` into `bars`. Returns null, or what went wrong: the
// result, or not exactly one block of count bars obtained by the call.
const char* TimeBuilder(Builder build, int nKType, CDuzudIvo2& instrument,
                        const Series& series, std::vector<CTAData>& bars,
                        Passes& passes) {
  instrument.ClearLog();  // its log would grow, and allocate, otherwise
  double dMaxVolume = 0.0;
  passes.Begin();
  const int nResult = build(bars, &instrument, nKType, &dMaxVolume, 0);
  passes.End();
  if (nResult != 1 || bars.size() != series.nValidDates ||
      bars.capacity() != series.nCount || dMaxVolume < 0.0) {
    return "wrong result";
  }
  if (passes.LastBlocks() != 1 ||
      passes.LastBytes() != series.nCount * sizeof(CTAData)) {
    return "not exactly one block of count x sizeof(CTAData)";
  }
  return nullptr;
}

}  // namespace

std::size_t CountOf(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

double TimeBound(const Series& series, void** ppFormer, Passes& passes) {
  passes.Begin();
  void* pOut = ::operator new(series.nCount * sizeof(CTAData));
  StreamCopy(series.records.data(), series.nCount,
             static_cast<unsigned char*>(pOut));
  benchmark::DoNotOptimize(pOut);
  benchmark::ClobberMemory();
  ::operator delete(*ppFormer);
  *ppFormer = pOut;
  return passes.End();
}

// Pairing the passes compares passes run side by side rather than runs
// seconds apart on a machine whose speed drifts.
void RunBuilder(benchmark::State& state, Builder build, int nKType,
                Builder partner) {
  const std::size_t nCount = CountOf(state);
  const Series& series = SeriesOf(nCount);
  CDuzudIvo2 instrument;
  SetUp(instrument, series);
  std::vector<CTAData> bars;
  std::vector<CTAData> partnerBars;
  void* pBoundFormer = nullptr;
  Passes passes(nCount);
  Passes bound(nCount);
  Passes partnerPasses(nCount);
  // One pass of the bound, the partner and the builder, timed into the
  // given Passes.
  const auto pass = [&](Passes& boundPasses, Passes& partnerPassesNow,
                        Passes& buildPasses) {
    TimeBound(series, &pBoundFormer, boundPasses);
    const char* pError = nullptr;
    if (partner) {
      pError = TimeBuilder(partner, nKType, instrument, series, partnerBars,
                           partnerPassesNow);
    }
    if (!pError) {
      pError =
          TimeBuilder(build, nKType, instrument, series, bars, buildPasses);
    }
    return pError;
  };
  Passes warmBound(nCount);
  Passes warmPartner(nCount);
  Passes warmBuild(nCount);
  const char* pError = nullptr;
  for (int n = 0; n < kWarmUpPasses && !pError; ++n) {
    pError = pass(warmBound, warmPartner, warmBuild);
  }
  // Each pass's ratio, in storage obtained outside the timing.
  std::vector<double> ratios;
  ratios.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    if (!pError && bars.empty()) pError = "a timed pass with no former bars";
    if (!pError) pError = pass(bound, partnerPasses, passes);
    if (pError) {
      state.SkipWithError(pError);
      break;
    }
    if (ratios.size() < ratios.capacity()) {
      ratios.push_back(passes.LastSeconds() / bound.LastSeconds());
    }
    state.SetIterationTime(passes.LastSeconds());
  }
  ::operator delete(pBoundFormer);
  passes.Report(state);
  ReportAgainstBound(state, passes, bound);
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["median_pass_ratio"] = ratios[ratios.size() / 2];
  }
  if (partner && passes.NsPerRecord() > 0.0) {
    state.counters["ratio_to_builder"] =
        passes.NsPerRecord() / partnerPasses.NsPerRecord();
  }
}

namespace {
std::vector<AddCases>& Files(bool bLast) {
  static std::vector<AddCases> s_files[2];
  return s_files[bLast ? 1 : 0];
}
}  // namespace

CaseFile::CaseFile(AddCases add, bool bLast) { Files(bLast).push_back(add); }

const std::vector<AddCases>& CaseFiles() { return Files(false); }
const std::vector<AddCases>& LastCaseFiles() { return Files(true); }

}  // namespace bench
