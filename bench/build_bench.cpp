// BuildTAData against the cost of moving its bytes.
//
// For each n the program runs, in this order: the bound (a streaming copy of
// the records into a fresh block of n bars, and into a block allocated once),
// BuildTAData over full bars and over a close series, the reference form of
// the builder, and NormalizeBar and ToPriceUnits alone. Every case times its
// passes by hand, one clock pair around each pass, so that the stand-in's
// call log can be cleared outside the timing. Ratios compare passes run side
// by side: each timed pass of a case follows a pass of the fresh-block bound
// (and, for the reference form, one of BuildTAData) at the same n.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "counting_new.h"
#ifndef QODUVORIZODO_BENCH_SHARED_LIBRARY
#include "normalize.h"
#endif
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#ifndef QODUVORIZODO_BENCH_SHARED_LIBRARY
#include "reference_form.h"
#endif

using DUVoriZodo::CDataCheckUtil;
using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;

namespace {

// ---------------------------------------------------------------------------
// Generated records: a random walk around 100.00 with 2 decimals, minute bars
// of 240 a day, about 2% of the prices and volumes missing or unusable and 1%
// of the dates invalid. Deterministic for each n.

constexpr int kKTypeBars = 5;
constexpr int kKTypeClose = 6;
constexpr int kClassCode = 1;
constexpr int kSubClassCode = 0;
constexpr int kPriceDecimals = 2;
constexpr int kMultiplier = 100;

double Cents(double dPrice) { return std::round(dPrice * 100.0) / 100.0; }

struct Series {
  std::size_t nCount = 0;
  std::size_t nValidDates = 0;
  std::vector<KDataRecord> records;
};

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

// One series at a time: the cases are registered n by n, so each is built
// once, before the first case of its n and outside every timing.
const Series& SeriesOf(std::size_t nCount) {
  static Series s_series;
  if (s_series.nCount != nCount) {
    s_series = Series();
    s_series = MakeSeries(nCount);
  }
  return s_series;
}

// The instrument as the client's quote library would present it: kind 0
// (full bars) under kKTypeBars and kind 1 (close only) under kKTypeClose,
// both over the same records.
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

// ---------------------------------------------------------------------------
// Timing and counters.

using Clock = std::chrono::steady_clock;

// What the passes of one run cost.
class Passes {
 public:
  explicit Passes(std::size_t nCount) : m_nCount(nCount) {}

  void Begin() {
    m_nBlocksBefore = CountingNew::Blocks();
    m_nBytesBefore = CountingNew::Bytes();
    m_start = Clock::now();
  }
  // Ends a pass; returns its time in seconds for SetIterationTime.
  double End() {
    const Clock::time_point stop = Clock::now();
    m_nLastBlocks = CountingNew::Blocks() - m_nBlocksBefore;
    m_nLastBytes = CountingNew::Bytes() - m_nBytesBefore;
    m_nBlocks += m_nLastBlocks;
    m_nBytes += m_nLastBytes;
    const double dSeconds =
        std::chrono::duration<double>(stop - m_start).count();
    m_dSeconds += dSeconds;
    m_dLastSeconds = dSeconds;
    ++m_nPasses;
    return dSeconds;
  }

  double LastSeconds() const { return m_dLastSeconds; }
  std::size_t LastBlocks() const { return m_nLastBlocks; }
  std::size_t LastBytes() const { return m_nLastBytes; }

  double NsPerRecord() const {
    return m_nPasses == 0 ? 0.0
                          : m_dSeconds * 1e9 /
                                (static_cast<double>(m_nPasses) *
                                 static_cast<double>(m_nCount));
  }

  // ns per record, records per second, and what each pass allocated.
  void Report(benchmark::State& state) const {
    if (m_nPasses == 0) return;
    const double dPasses = static_cast<double>(m_nPasses);
    state.counters["ns_per_record"] = NsPerRecord();
    state.counters["records_per_s"] = 1e9 / NsPerRecord();
    state.counters["allocs_per_call"] =
        static_cast<double>(m_nBlocks) / dPasses;
    state.counters["bytes_per_call"] = static_cast<double>(m_nBytes) / dPasses;
  }

 private:
  std::size_t m_nCount;
  std::size_t m_nPasses = 0;
  double m_dSeconds = 0.0;
  double m_dLastSeconds = 0.0;
  std::size_t m_nBlocks = 0;
  std::size_t m_nBytes = 0;
  std::size_t m_nBlocksBefore = 0;
  std::size_t m_nBytesBefore = 0;
  std::size_t m_nLastBlocks = 0;
  std::size_t m_nLastBytes = 0;
  Clock::time_point m_start;
};

std::size_t CountOf(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

// A case against the fresh-block bound, from passes run side by side (each
// pass of the case follows one of the bound): the bound's ns per record,
// the ratio to it, and what the case costs per record beyond it.
void ReportAgainstBound(benchmark::State& state, const Passes& passes,
                        const Passes& bound) {
  const double dNs = passes.NsPerRecord();
  const double dBound = bound.NsPerRecord();
  if (dNs <= 0.0 || dBound <= 0.0) return;
  state.counters["bound_ns_per_record"] = dBound;
  state.counters["ratio_to_bound"] = dNs / dBound;
  state.counters["excess_ns_per_record"] = dNs - dBound;
}

// ---------------------------------------------------------------------------
// The bound: each 64-byte record read once and one bar-sized record written
// for it, no logic. BuildTAData obtains a new block for its bars on every
// call and releases the caller's former one, so the fair bound does the same:
// a fresh block per pass, the previous pass's block released inside the
// timing. The copy into a block allocated and touched once shows what the
// fresh storage itself costs (page faults beyond the allocator's cache).

void StreamCopy(const KDataRecord* pRecords, std::size_t nCount,
                unsigned char* pOut) {
  for (std::size_t i = 0; i < nCount; ++i) {
    std::memcpy(pOut + i * sizeof(CTAData), &pRecords[i], sizeof(CTAData));
  }
}

// One pass of the fresh-block bound; *ppFormer holds the previous pass's
// block. Returns the pass's time in seconds.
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

void BM_BoundFreshBlock(benchmark::State& state) {
  const std::size_t nCount = CountOf(state);
  const Series& series = SeriesOf(nCount);
  void* pFormer = nullptr;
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

// ---------------------------------------------------------------------------
// The builder, and its reference form.

using Builder = int (*)(std::vector<CTAData>&, CDuzudIvo2*, int, double*, int);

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

// Times `build` at n. Each of its passes follows a pass of the fresh-block
// bound and, when given, one of `partner`, so that its ratios compare passes
// run side by side rather than runs seconds apart on a machine whose speed
// drifts.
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

void BM_BuildTAData(benchmark::State& state, int nKType) {
  RunBuilder(state, &BuildTAData, nKType, nullptr);
}

#ifndef QODUVORIZODO_BENCH_SHARED_LIBRARY
bool SameBars(const std::vector<CTAData>& a, const std::vector<CTAData>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].GetDate() != b[i].GetDate() || a[i].GetTime() != b[i].GetTime() ||
        a[i].GetOpen() != b[i].GetOpen() || a[i].GetHigh() != b[i].GetHigh() ||
        a[i].GetLow() != b[i].GetLow() || a[i].GetClose() != b[i].GetClose()) {
      return false;
    }
    const double dA = a[i].GetVolume();
    const double dB = b[i].GetVolume();
    if (std::memcmp(&dA, &dB, sizeof dA) != 0) return false;
  }
  return true;
}

void BM_ReferenceForm(benchmark::State& state) {
  // Once per n, outside the timing: the reference form yields the builder's
  // bars and maximum volume.
  static std::size_t s_nChecked = 0;
  const std::size_t nCount = CountOf(state);
  if (s_nChecked != nCount) {
    CDuzudIvo2 instrument;
    SetUp(instrument, SeriesOf(nCount));
    std::vector<CTAData> built;
    std::vector<CTAData> reference;
    double dBuilt = 0.0;
    double dReference = 0.0;
    BuildTAData(built, &instrument, kKTypeBars, &dBuilt, 0);
    const std::string builtLog = instrument.CallLog();
    instrument.ClearLog();
    BuildTADataReferenceForm(reference, &instrument, kKTypeBars, &dReference,
                             0);
    if (!SameBars(built, reference) || dBuilt != dReference ||
        builtLog != instrument.CallLog()) {
      state.SkipWithError("the reference form differs from BuildTAData");
      return;
    }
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
      if (DUVoriZodo::NormalizeBar(pRecords[i], 0, kMultiplier, kClassCode,
                                   kSubClassCode, nLastClose, bar)) {
        nLastClose = bar.GetClose();
        ++nBars;
      }
    }
    benchmark::DoNotOptimize(nBars);
    benchmark::DoNotOptimize(nLastClose);
    state.SetIterationTime(passes.End());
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
    std::uint32_t nSum = 0;
    for (std::size_t i = 0; i < nCount; ++i) {
      const KDataRecord& record = pRecords[i];
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::ToPriceUnits(record.dOpen, kMultiplier));
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::ToPriceUnits(record.dHigh, kMultiplier));
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::ToPriceUnits(record.dLow, kMultiplier));
      nSum += static_cast<std::uint32_t>(
          DUVoriZodo::ToPriceUnits(record.dClose, kMultiplier));
    }
    benchmark::DoNotOptimize(nSum);
    state.SetIterationTime(passes.End());
  }
  passes.Report(state);
}

#endif  // QODUVORIZODO_BENCH_SHARED_LIBRARY

}  // namespace

int main(int argc, char** argv) {
  const std::size_t kCounts[] = {1000, 10000, 100000, 1000000, 10000000};
  for (std::size_t nCount : kCounts) {
    const auto arg = static_cast<std::int64_t>(nCount);
    const benchmark::TimeUnit unit =
        nCount < 100000 ? benchmark::kMicrosecond : benchmark::kMillisecond;
    auto add = [&](const char* pName, auto&& fn) {
      benchmark::RegisterBenchmark(pName, fn)->Arg(arg)->UseManualTime()->Unit(
          unit);
    };
    add("bound/fresh_block", BM_BoundFreshBlock);
    add("bound/preallocated", BM_BoundPreallocated);
    add("BuildTAData/bars",
        [](benchmark::State& state) { BM_BuildTAData(state, kKTypeBars); });
    add("BuildTAData/close",
        [](benchmark::State& state) { BM_BuildTAData(state, kKTypeClose); });
#ifndef QODUVORIZODO_BENCH_SHARED_LIBRARY
    add("reference_form/resize_assign", BM_ReferenceForm);
    add("NormalizeBar", BM_NormalizeBar);
    add("ToPriceUnits", BM_ToPriceUnits);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
