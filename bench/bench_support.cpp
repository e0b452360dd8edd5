// The generated records and the paired-pass machinery of bench_support.h.
#include "bench_support.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace bench {

using DUVoriZodo::CDataCheckUtil;

namespace {

double Cents(double dPrice) { return std::round(dPrice * 100.0) / 100.0; }

Series MakeSeries(std::size_t nCount) {
  static const double kBadValues[] = {
      std::numeric_limits<double>::quiet_NaN(),
      0.0,
      -1.0,
      -2147483648.0,
      std::numeric_limits<double>::infinity(),
      1e12,  // beyond 32 bits in price units
  };
  static const std::int32_t kBadDates[] = {0, -1, DUVoriZodo::kNoValue};

  std::mt19937_64 rng(0x6b4c696e65ULL + nCount);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> step(0.0, 0.002);
  auto bad = [&]() { return kBadValues[rng() % 6]; };
  auto maybe = [&](double dValue) { return unit(rng) < 0.02 ? bad() : dValue; };

  Series series;
  series.nCount = nCount;
  series.records.resize(nCount);  // value-initialised: unread bytes are zero
  double dLevel = 100.0;
  for (std::size_t i = 0; i < nCount; ++i) {
    KDataRecord& record = series.records[i];
    record.nDate = static_cast<std::int32_t>(20000101 + i / 240);
    record.nTime = static_cast<std::int32_t>(34200 + (i % 240) * 60);
    if (unit(rng) < 0.01) record.nDate = kBadDates[rng() % 3];

    const double dOpen = dLevel;
    dLevel = std::fmax(1.0, dLevel * (1.0 + step(rng)));
    const double dClose = dLevel;
    const double dHigh =
        std::fmax(dOpen, dClose) * (1.0 + std::fabs(step(rng)));
    const double dLow = std::fmin(dOpen, dClose) * (1.0 - std::fabs(step(rng)));
    record.dOpen = maybe(Cents(dOpen));
    record.dHigh = maybe(Cents(dHigh));
    record.dLow = maybe(Cents(dLow));
    record.dClose = maybe(Cents(dClose));
    record.dVolume = maybe(std::round(100.0 + 50000.0 * unit(rng)));
    if (CDataCheckUtil::IsDateValid(record.nDate)) ++series.nValidDates;
  }
  return series;
}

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

const Series& SeriesOf(std::size_t nCount) {
  static Series s_series;
  if (s_series.nCount != nCount) {
    s_series = Series();
    s_series = MakeSeries(nCount);
  }
  return s_series;
}

void SetUp(CDuzudIvo2& instrument, const Series& series) {
  instrument.SetAttr(kClassCode, kSubClassCode, kPriceDecimals);
  QuoteSeries bars;
  bars.nKind = 0;
  bars.nCount = bars.nCountEx = static_cast<int>(series.nCount);
  bars.pBarSeries = series.records.data();
  instrument.SetSeries(kKTypeBars, bars);
  QuoteSeries closes = bars;
  closes.nKind = 1;
  closes.pBarSeries = nullptr;
  closes.pCloseSeries = series.records.data();
  instrument.SetSeries(kKTypeClose, closes);
}

std::size_t CountOf(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

void StreamCopy(const KDataRecord* pRecords, std::size_t nCount,
                unsigned char* pOut) {
  for (std::size_t i = 0; i < nCount; ++i) {
    std::memcpy(pOut + i * sizeof(CTAData), &pRecords[i], sizeof(CTAData));
  }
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
  for (auto _ : state) {
    TimeBound(series, &pBoundFormer, bound);
    const char* pError = nullptr;
    if (partner) {
      pError = TimeBuilder(partner, nKType, instrument, series, partnerBars,
                           partnerPasses);
    }
    if (!pError) {
      pError = TimeBuilder(build, nKType, instrument, series, bars, passes);
    }
    if (pError) {
      state.SkipWithError(pError);
      break;
    }
    state.SetIterationTime(passes.LastSeconds());
  }
  ::operator delete(pBoundFormer);
  passes.Report(state);
  ReportAgainstBound(state, passes, bound);
  if (partner && passes.NsPerRecord() > 0.0) {
    state.counters["ratio_to_builder"] =
        passes.NsPerRecord() / partnerPasses.NsPerRecord();
  }
}

namespace {
std::vector<AddCases>& Files() {
  static std::vector<AddCases> s_files;
  return s_files;
}
}  // namespace

CaseFile::CaseFile(AddCases add) { Files().push_back(add); }

const std::vector<AddCases>& CaseFiles() { return Files(); }

}  // namespace bench
