// The cases of the program built from the library's objects: the builder
// with each of its loops, its reference form, and the per-record steps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qoDUVoriZodo/detail.h"
#include "reference_form.h"
#include "test_support.h"

namespace bench {
namespace {

using DUVoriZodo::TALong;
using DUVoriZodo::detail::BarLoop;

// Fixes the loop at compile time, which gives each instantiation the same five-parameter signature
// as BuildTAData. RunBuilder takes a plain function pointer and so has no place for a loop
// argument.
template <BarLoop kLoop>
int BuildWith(std::vector<CTAData>& vecData, CDuzudIvo2* pKey, int nKType,
              double* pMaxVolume, int bCountEx) {
  return DUVoriZodo::detail::BuildBars(vecData, pKey, nKType, pMaxVolume,
                                       bCountEx, kLoop);
}

// BuildTAData's body with the given loop; skipped where it cannot run.
template <BarLoop kLoop>
void BM_Loop(benchmark::State& state, int nKType) {
  // Checked before RunBuilder, because a loop the processor lacks instructions for would crash the
  // whole program. SkipWithError only marks the case as failed, hence the explicit return.
  if (!DUVoriZodo::detail::CanRunBarLoop(kLoop)) {
    state.SkipWithError("this processor cannot run the loop");
    return;
  }
  state.SetLabel(DUVoriZodo::detail::BarLoopName(kLoop));
  RunBuilder(state, &BuildWith<kLoop>, nKType, nullptr);
}

bool SameBars(const std::vector<CTAData>& a, const std::vector<CTAData>& b) {
  return test_support::FirstDifference(a, b).empty();
}

void BM_ReferenceForm(benchmark::State& state) {
  // Once per n, outside the timing: the reference form yields the builder's
  // bars and maximum volume.
  static std::size_t s_nChecked = 0;
  const std::size_t nCount = CountOf(state);
  // Google Benchmark may call this function several times for one case while it settles the
  // iteration count. Only the last n is remembered, so a sequence of 1000, 1000, 5000 checks
  // twice.
  if (s_nChecked != nCount) {
    CDuzudIvo2 instrument;
    SetUp(instrument, SeriesOf(nCount));
    std::vector<CTAData> built;
    std::vector<CTAData> reference;
    double dBuilt = 0.0;
    double dReference = 0.0;
    BuildTAData(built, &instrument, kKTypeBars, &dBuilt, 0);
    // Copied before ClearLog, since both builders use the same instrument; the log compared below
    // then holds the reference form's calls alone.
    const std::string builtLog = instrument.CallLog();
    instrument.ClearLog();
    BuildTADataReferenceForm(reference, &instrument, kKTypeBars, &dReference,
                             0);
    // The maxima must be exactly equal, and a NaN in either counts as a difference. Comparing the
    // logs also holds both builders to the same quote-library calls in the same order.
    if (!SameBars(built, reference) || dBuilt != dReference ||
        builtLog != instrument.CallLog()) {
      state.SkipWithError("the reference form differs from BuildTAData");
      return;
    }
    // Reached only after a match, so a failed n is checked again on the next call.
    s_nChecked = nCount;
  }
  RunBuilder(state, &BuildTADataReferenceForm, kKTypeBars, &BuildTAData);
}

// ---------------------------------------------------------------------------
// The per-record steps alone, over the same records.

void BM_NormalizeBar(benchmark::State& state) {
  const std::size_t nCount = CountOf(state);
  const Series& series = SeriesOf(nCount);
  const KDataRecord* pRecords = series.records.data();
  Passes passes(nCount);
  for (auto _ : state) {
    passes.Begin();
    CTAData bar;
    TALong nLastClose = 0;
    std::size_t nBars = 0;
    for (std::size_t i = 0; i < nCount; ++i) {
      // The 0 asks for full bars rather than closes only. Only an accepted record moves
      // nLastClose, so after a rejected one the next record still sees the close of the last bar
      // built.
      if (DUVoriZodo::detail::NormalizeBar(pRecords[i], 0, kMultiplier,
                                           kClassCode, kSubClassCode,
                                           nLastClose, bar)) {
        nLastClose = bar.GetClose();
        ++nBars;
      }
    }
    // Without these uses the compiler could drop work whose results are never read.
    benchmark::DoNotOptimize(nBars);
    benchmark::DoNotOptimize(nLastClose);
    state.SetIterationTime(passes.End());
    // Compared after the time is taken, so the check costs the measurement nothing. SkipWithError
    // does not leave the loop by itself, hence the break.
    if (nBars != series.nValidDates) {
      state.SkipWithError("wrong number of bars");
      break;
    }
  }
  passes.Report(state);
}

// The four prices of each record, as the normaliser converts them.
void BM_ToPriceUnits(benchmark::State& state) {
  const std::size_t nCount = CountOf(state);
  const KDataRecord* pRecords = SeriesOf(nCount).records.data();
  Passes passes(nCount);
  for (auto _ : state) {
    passes.Begin();
    // Unsigned, so that the sum may wrap: 4294967295 plus 2 gives 1, where signed overflow would
    // be undefined. The sum exists only to keep the conversions from being optimised away.
    std::uint32_t nSum = 0;
    for (std::size_t i = 0; i < nCount; ++i) {
      const KDataRecord& record = pRecords[i];
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::detail::ToPriceUnits(record.dOpen, kMultiplier));
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::detail::ToPriceUnits(record.dHigh, kMultiplier));
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::detail::ToPriceUnits(record.dLow, kMultiplier));
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::detail::ToPriceUnits(record.dClose, kMultiplier));
    }
    benchmark::DoNotOptimize(nSum);
    state.SetIterationTime(passes.End());
  }
  passes.Report(state);
}

// The lambdas capture nothing and fix the bar type, leaving functions of the state alone. Loops
// the processor cannot run are still registered and are turned down in BM_Loop.
void AddCases(std::size_t nCount, benchmark::TimeUnit unit) {
  Add("loop/bars/reference", nCount, unit, [](benchmark::State& state) {
    BM_Loop<BarLoop::kReference>(state, kKTypeBars);
  });
  Add("loop/bars/sse2", nCount, unit, [](benchmark::State& state) {
    BM_Loop<BarLoop::kSse2>(state, kKTypeBars);
  });
  Add("loop/bars/avx2", nCount, unit, [](benchmark::State& state) {
    BM_Loop<BarLoop::kAvx2>(state, kKTypeBars);
  });
  Add("loop/close/sse2", nCount, unit, [](benchmark::State& state) {
    BM_Loop<BarLoop::kSse2>(state, kKTypeClose);
  });
  Add("reference_form/resize_assign", nCount, unit, BM_ReferenceForm);
  Add("NormalizeBar", nCount, unit, BM_NormalizeBar);
  Add("ToPriceUnits", nCount, unit, BM_ToPriceUnits);
}

// Constructed during static initialisation, which hands AddCases over without any other code in
// this file calling it.
const CaseFile kCases(&AddCases);

}  // namespace
}  // namespace bench
