// The fast loops of the series builder against the reference form, bit for
// bit, over generated records full of the values that the rounding and the
// repairs treat specially.

#include <gtest/gtest.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "no_access_page.h"
#include "qoDUVoriZodo/detail.h"
#include "qoDuzudIvo2.h"
#include "test_support.h"

#ifndef QODUVORIZODO_DIFFERENTIAL_RECORDS
#define QODUVORIZODO_DIFFERENTIAL_RECORDS 8000000
#endif

namespace {

using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;
using DUVoriZodo::detail::BarLoop;
using DUVoriZodo::detail::SeriesSource;

const BarLoop kFastLoops[] = {BarLoop::kSse2, BarLoop::kAvx2};

// Records generated in blocks, each block with its own price decimals, class
// pair, kind and initial last close. Deterministic for a seed.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : m_rng(seed) {}

  void NextBlock(std::vector<KDataRecord>& records, SeriesSource& s,
                 TALong& nLastClose) {
    static const int kClassPairs[][2] = {{1, 0}, {6, 1}, {1, 6}, {6, 0},
                                         {0, 1}, {6, 2}, {0, 0}, {-6, 1}};
    const int nDecimals = static_cast<int>(Below(12)) - 1;  // -1 to 10
    m_nMultiplier =
        DUVoriZodo::detail::PriceMultiplier(nDecimals < 10 ? nDecimals : 9);
    const unsigned pair = Below(8);
    s.nClassCode = kClassPairs[pair][0];
    s.nSubClassCode = kClassPairs[pair][1];
    s.nMultiplier = m_nMultiplier;
    s.bCloseOnly = Below(4) == 0 ? 1 : 0;
    // Streaks of invalid opens, and of every price, are a block property.
    m_nBadOpenPercent = Below(3) == 0 ? 90 : 5;
    for (KDataRecord& r : records) r = NextRecord();
    s.pRecords = records.data();
    s.nCount = static_cast<int>(records.size());
    switch (Below(4)) {
      case 0:
        nLastClose = static_cast<TALong>(static_cast<std::int32_t>(Bits()));
        break;
      case 1:
        nLastClose = DUVoriZodo::kNoValue;
        break;
      default:
        nLastClose = DUVoriZodo::detail::InitialLastClose(
            s.pRecords, s.nCount, s.nMultiplier, s.nClassCode, s.nSubClassCode);
        break;
    }
  }

 private:
  unsigned Below(unsigned n) { return static_cast<unsigned>(m_rng() % n); }
  std::uint64_t Bits() { return m_rng(); }

  static double FromBits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // A price: mostly ordinary ones of the block's decimals, else one of the
  // values at the edges of the rounding and of the 32-bit range.
  double Price() {
    const double m = static_cast<double>(m_nMultiplier);
    const double k = static_cast<double>(static_cast<std::int32_t>(Bits()));
    switch (Below(24)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return -std::numeric_limits<double>::quiet_NaN();
      case 2:
        return std::numeric_limits<double>::infinity();
      case 3:
        return -std::numeric_limits<double>::infinity();
      case 4:
        return Below(2) ? 0.0 : -0.0;
      case 5:
        return FromBits(Bits() & 0x800FFFFFFFFFFFFFULL);  // subnormal
      case 6:
        return (k + 0.5) / m;  // halfway
      case 7:
        return std::nextafter((k + 0.5) / m, Below(2) ? 0.0 : 1e300);
      case 8: {
        // Around +-2147483647.5 and +-2147483648.5 in price units.
        const double edge = (Below(2) ? 2147483647.5 : 2147483648.5) / m;
        double d = edge;
        for (unsigned n = Below(4); n > 0; --n) d = std::nextafter(d, 0.0);
        for (unsigned n = Below(4); n > 0; --n) d = std::nextafter(d, 1e300);
        return Below(2) ? d : -d;
      }
      case 9:
        return FromBits(Bits());  // any pattern
      case 10:
        return -(static_cast<double>(Below(100000)) / m);  // negative
      case 11:
        return 0.49999999999999994 * (Below(2) ? 1.0 : -1.0) / m;
      default:
        return static_cast<double>(1 + Below(2000000)) / m;  // ordinary
    }
  }

  double Volume() {
    static const double kVolumes[] = {-0.0,
                                      0.0,
                                      -1.0,
                                      -2147483648.0,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::quiet_NaN(),
                                      DBL_TRUE_MIN,
                                      1e300};
    const unsigned pick = Below(20);
    if (pick < 10) return kVolumes[pick];
    if (pick == 10) return FromBits(Bits());
    return static_cast<double>(Below(1000000));
  }

  KDataRecord NextRecord() {
    KDataRecord r;
    const std::uint64_t fill = Bits();
    std::memset(&r, static_cast<int>(fill & 0xFF), sizeof r);  // unread
    switch (Below(16)) {
      case 0:
        r.nDate = 0;
        break;
      case 1:
        r.nDate = -static_cast<std::int32_t>(Below(1000));
        break;
      case 2:
        r.nDate = INT32_MIN;
        break;
      case 3:
        r.nDate = INT32_MAX;
        break;
      default:
        r.nDate = 20260101 + static_cast<std::int32_t>(Below(1000));
        break;
    }
    r.nTime = static_cast<std::int32_t>(Bits());
    r.dVolume = Volume();
    r.dClose = Price();
    r.dOpen = Below(100) < m_nBadOpenPercent
                  ? (Below(2) ? std::numeric_limits<double>::quiet_NaN() : 0.0)
                  : Price();
    r.dHigh = Price();
    r.dLow = Price();
    return r;
  }

  std::mt19937_64 m_rng;
  int m_nMultiplier = 1;
  unsigned m_nBadOpenPercent = 5;
};

using test_support::Bits;

// The first difference between two bar series, bit for bit, or "". The
// storage too: a loop obtains it once, for count bars, as the reference
// does, and leaves each bar's value list empty.
std::string Difference(const std::vector<CTAData>& want,
                       const std::vector<CTAData>& got) {
  if (want.capacity() != got.capacity()) {
    return "capacity " + std::to_string(want.capacity()) + "/" +
           std::to_string(got.capacity());
  }
  const std::string diff = test_support::FirstDifference(want, got);
  if (!diff.empty()) return diff;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].GetValue(0) != DUVoriZodo::kNoVolume) {
      return "bar " + std::to_string(i) + " holds values";
    }
  }
  return "";
}

std::vector<CTAData> Append(const SeriesSource& s, TALong nLastClose,
                            BarLoop loop, double& dMaxVolume) {
  std::vector<CTAData> bars;
  bars.reserve(static_cast<std::size_t>(s.nCount));
  dMaxVolume = DUVoriZodo::detail::AppendBars(s, nLastClose, bars, loop);
  return bars;
}

// The row sink's notes of the prices as each price read gives them, and
// the finite prices whose rounding sum does not fit 32 bits.
struct WantNotes {
  DUVoriZodo::detail::PriceNotes notes;
  std::uint64_t nUnfit = 0;
};

WantNotes NotesOf(const SeriesSource& s) {
  WantNotes want;
  DUVoriZodo::detail::PriceNotes& n = want.notes;
  const double m = static_cast<double>(s.nMultiplier);
  for (int i = 0; i < s.nCount; ++i) {
    const KDataRecord& r = s.pRecords[i];
    if (r.nDate <= 0) continue;
    // Only what the builder reads: in a close series nothing after the close.
    double prices[4] = {r.dClose, 0.0, 0.0, 0.0};
    if (!s.bCloseOnly) {
      prices[1] = r.dOpen;
      prices[2] = r.dHigh;
      prices[3] = r.dLow;
    }
    for (int k = 0; k < (s.bCloseOnly ? 1 : 4); ++k) {
      const double x = prices[k];
      if (DUVoriZodo::detail::ToPriceUnits(x, s.nMultiplier) ==
          DUVoriZodo::kNoValue) {
        ++n.nSentinelUnits;
      }
      if (!std::isfinite(x)) {
        ++n.nNotFinite;
        continue;
      }
      n.dLowest = std::min(n.dLowest, x);
      n.dHighest = std::max(n.dHighest, x);
      if (x > 0.0) {
        n.dSmallestPositive = std::min(n.dSmallestPositive, x);
        if (DUVoriZodo::detail::ToPriceUnits(x, s.nMultiplier) == 0)
          ++n.nToZero;
      }
      const double p = x * m;
      const double sum = p >= 0.0 ? p + 0.5 : p - 0.5;
      // Beyond 32 bits, or truncated to kNoValue's value.
      if (!(sum > -2147483648.0 && sum < 2147483648.0)) ++want.nUnfit;
    }
  }
  return want;
}

// "" when `got` are the notes of the prices of `s` and tell the prices that
// do not fit.
std::string NotesDiffer(const SeriesSource& s,
                        const DUVoriZodo::detail::PriceNotes& got) {
  const WantNotes want = NotesOf(s);
  const DUVoriZodo::detail::PriceNotes& n = want.notes;
  std::ostringstream diff;
  if (got.nSentinelUnits != n.nSentinelUnits) {
    diff << "sentinel units " << got.nSentinelUnits << "/" << n.nSentinelUnits;
  } else if (got.nNotFinite != n.nNotFinite) {
    diff << "not finite " << got.nNotFinite << "/" << n.nNotFinite;
  } else if (!(got.dLowest == n.dLowest && got.dHighest == n.dHighest)) {
    diff << "extremes " << got.dLowest << ".." << got.dHighest << "/"
         << n.dLowest << ".." << n.dHighest;
  } else if (got.nToZero != n.nToZero) {
    diff << "prices to 0 units " << got.nToZero << "/" << n.nToZero;
  } else if (!(got.dSmallestPositive == n.dSmallestPositive)) {
    diff << "smallest positive " << got.dSmallestPositive << "/"
         << n.dSmallestPositive;
  } else {
    const std::uint64_t nUnfit = DUVoriZodo::detail::UnfitPrices(got);
    if (nUnfit != want.nUnfit) {
      diff << "unfit prices " << nUnfit << "/" << want.nUnfit;
    }
  }
  return diff.str();
}

// Rows through the row sink, in one call or block by block with one state:
// "" when they are the bars of `want` with its maximum, bit for bit, and the
// notes those of the prices read.
std::string RowsDiffer(const SeriesSource& s, TALong nLastClose, BarLoop loop,
                       const std::vector<CTAData>& want, double dWant,
                       int nBlocks) {
  std::vector<DUVoriZodo::detail::BarRow> rows(
      static_cast<std::size_t>(s.nCount));
  DUVoriZodo::detail::LoopState state;
  state.nLastClose = nLastClose;
  DUVoriZodo::detail::PriceNotes notes;
  std::size_t nRows = 0;
  for (int b = 0; b < nBlocks; ++b) {
    SeriesSource block = s;
    const int nFrom = s.nCount * b / nBlocks;
    const int nTo = s.nCount * (b + 1) / nBlocks;
    if (nTo == nFrom) continue;
    block.pRecords = s.pRecords + nFrom;
    block.nCount = nTo - nFrom;
    nRows += DUVoriZodo::detail::AppendRows(block, state, rows.data() + nRows,
                                            loop, notes);
  }
  const std::string notesDiff = NotesDiffer(s, notes);
  if (!notesDiff.empty()) return "notes: " + notesDiff;
  if (nRows != want.size()) return "rows " + std::to_string(nRows);
  for (std::size_t i = 0; i < nRows; ++i) {
    const DUVoriZodo::detail::BarRow& r = rows[i];
    const CTAData bar(r.date, r.time, r.open, r.high, r.low, r.close, r.volume);
    const std::string diff = Difference({want[i]}, {bar});
    if (!diff.empty()) return "row " + std::to_string(i) + ": " + diff;
  }
  if (Bits(state.dMaxVolume) != Bits(dWant)) return "max volume";
  if (nRows > 0 && state.nLastClose != want.back().GetClose()) {
    return "last close";
  }
  return "";
}

using DUVoriZodo::detail::RecordFate;

// The fates of `s` through `loop`'s report sinks: the rows' block by block
// (nBlocks calls with one state, or one split at nSplit when nBlocks is 0)
// and, in one call, the vector's, which must agree, as must their bars.
// `rowsDiff` receives the first difference between the two sinks.
std::vector<RecordFate> FatesOf(const SeriesSource& s, TALong nLastClose,
                                BarLoop loop, int nBlocks, int nSplit,
                                std::string& sinksDiff) {
  const std::size_t n = static_cast<std::size_t>(s.nCount);
  std::vector<RecordFate> fates(n, 0xFFFF);
  std::vector<DUVoriZodo::detail::BarRow> rows(n);
  DUVoriZodo::detail::LoopState state;
  state.nLastClose = nLastClose;
  DUVoriZodo::detail::PriceNotes notes;
  std::size_t nRows = 0;
  const int nParts = nBlocks == 0 ? 2 : nBlocks;
  for (int b = 0; b < nParts; ++b) {
    const int nFrom =
        nBlocks == 0 ? (b == 0 ? 0 : nSplit) : s.nCount * b / nBlocks;
    const int nTo = nBlocks == 0 ? (b == 0 ? nSplit : s.nCount)
                                 : s.nCount * (b + 1) / nBlocks;
    if (nTo == nFrom) continue;
    SeriesSource block = s;
    block.pRecords = s.pRecords + nFrom;
    block.nCount = nTo - nFrom;
    nRows += DUVoriZodo::detail::AppendRows(block, state, rows.data() + nRows,
                                            loop, notes, fates.data() + nFrom);
  }
  std::vector<RecordFate> vectorFates(n, 0xFFFF);
  std::vector<CTAData> bars;
  bars.reserve(n);
  DUVoriZodo::detail::PriceNotes vectorNotes;
  DUVoriZodo::detail::AppendBars(s, nLastClose, bars, loop, vectorNotes,
                                 vectorFates.data());
  sinksDiff.clear();
  if (vectorFates != fates) sinksDiff = "the vector sink's fates";
  if (bars.size() != nRows) sinksDiff = "the vector sink's bars";
  for (std::size_t i = 0; i < nRows && sinksDiff.empty(); ++i) {
    const DUVoriZodo::detail::BarRow& r = rows[i];
    const CTAData bar(r.date, r.time, r.open, r.high, r.low, r.close, r.volume);
    sinksDiff = Difference({bars[i]}, {bar});
  }
  if (sinksDiff.empty()) sinksDiff = NotesDiffer(s, notes);
  return fates;
}

// NormalizeBar's fates record by record, from nLastClose on.
std::vector<RecordFate> NormalizeBarFates(const SeriesSource& s,
                                          TALong nLastClose) {
  std::vector<RecordFate> fates;
  for (int i = 0; i < s.nCount; ++i) {
    CTAData bar;
    RecordFate f = 0xFFFF;
    if (DUVoriZodo::detail::NormalizeBar(s.pRecords[i], s.bCloseOnly,
                                         s.nMultiplier, s.nClassCode,
                                         s.nSubClassCode, nLastClose, bar, f)) {
      nLastClose = bar.GetClose();
    }
    fates.push_back(f);
  }
  return fates;
}

// The first record whose fates differ, or "".
std::string FatesDiffer(const std::vector<RecordFate>& want,
                        const std::vector<RecordFate>& got) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (i >= got.size() || got[i] != want[i]) {
      return "fate of record " + std::to_string(i) + ": " +
             std::to_string(i < got.size() ? got[i] : -1) + " instead of " +
             std::to_string(want[i]);
    }
  }
  return "";
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// AVX2 as the processor and the system report it, asked apart from the
// library's own check: CPUID leaves 1 and 7, and XGETBV for the system's
// saving of the 256-bit registers.
bool ProcessorRunsAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & (1u << 27)) || !(c & (1u << 28))) return false;  // OSXSAVE, AVX
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;  // XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

// BuildTAData runs the widest loop that the processor runs: the AVX2 loop
// where CPUID says AVX2, else the SSE2 loop, as the test build counts them.
TEST(BarLoop, BuildTADataRunsTheWidestLoopThatRuns) {
  const std::vector<KDataRecord> records(
      9, test_support::Record(20260101, 1, 10.5, 11, 10, 10.75, 3.0));
  CDuzudIvo2 instrument;
  instrument.SetAttr(1, 0, 2);
  QuoteSeries series;
  series.nCount = series.nCountEx = static_cast<int>(records.size());
  series.pBarSeries = series.pCloseSeries = records.data();
  instrument.SetSeries(3, series);
  DUVoriZodo::detail::g_loopProbes = {0, 0, 0, 0};
  std::vector<CTAData> bars;
  double dMax = 0.0;
  ASSERT_EQ(BuildTAData(bars, &instrument, 3, &dMax, 0), 1);
  const bool bAvx2 = ProcessorRunsAvx2();
  EXPECT_EQ(DUVoriZodo::detail::g_loopProbes.nAvx2Calls, bAvx2 ? 1 : 0);
  EXPECT_EQ(DUVoriZodo::detail::g_loopProbes.nSse2Calls, bAvx2 ? 0 : 1);
  std::printf("BuildTAData's loop here: %s\n", bAvx2 ? "avx2" : "sse2");
}
#endif

// Millions of records in blocks of varied size; every loop that this
// processor runs must match the reference form in every bar, the maximum
// volume's bits and the capacity.
TEST(BarLoop, FastLoopsMatchTheReferenceBitForBit) {
  long nTotal = QODUVORIZODO_DIFFERENTIAL_RECORDS;
  if (const char* pEnv = std::getenv("QODUVORIZODO_DIFFERENTIAL_RECORDS")) {
    nTotal = std::strtol(pEnv, nullptr, 10);
  }
  Generator gen(0x5eed0fba45ULL);
  std::mt19937 sizes(7);
  std::vector<KDataRecord> records;
  long nDone = 0;
  long nChecked[2] = {0, 0};
  for (int block = 0; nDone < nTotal; ++block) {
    records.resize(1 + sizes() % (block % 16 == 0 ? 8 : 4096));
    SeriesSource s;
    TALong nLastClose = 0;
    gen.NextBlock(records, s, nLastClose);
    nDone += s.nCount;
    double dWant = 0.0;
    const std::vector<CTAData> want =
        Append(s, nLastClose, BarLoop::kReference, dWant);
    const std::vector<RecordFate> wantFates = NormalizeBarFates(s, nLastClose);
    for (int k = 0; k < 2; ++k) {
      if (!DUVoriZodo::detail::CanRunBarLoop(kFastLoops[k])) continue;
      double dGot = 0.0;
      const std::vector<CTAData> got =
          Append(s, nLastClose, kFastLoops[k], dGot);
      const std::string diff = Difference(want, got);
      ASSERT_EQ(diff, "") << DUVoriZodo::detail::BarLoopName(kFastLoops[k])
                          << ", block " << block << ", multiplier "
                          << s.nMultiplier << ", class " << s.nClassCode << "/"
                          << s.nSubClassCode << ", close only " << s.bCloseOnly
                          << ", last close " << nLastClose;
      ASSERT_EQ(Bits(dWant), Bits(dGot))
          << "max volume " << dWant << "/" << dGot;
      ASSERT_EQ(
          RowsDiffer(s, nLastClose, kFastLoops[k], want, dWant, 1 + block % 3),
          "")
          << DUVoriZodo::detail::BarLoopName(kFastLoops[k]) << ", block "
          << block;
      std::string sinksDiff;
      ASSERT_EQ(FatesDiffer(wantFates, FatesOf(s, nLastClose, kFastLoops[k],
                                               1 + block % 3, 0, sinksDiff)),
                "")
          << DUVoriZodo::detail::BarLoopName(kFastLoops[k]) << ", block "
          << block;
      ASSERT_EQ(sinksDiff, "")
          << DUVoriZodo::detail::BarLoopName(kFastLoops[k]);
      nChecked[k] += s.nCount;
    }
  }
  std::printf("records compared: sse2 %ld, avx2 %ld\n", nChecked[0],
              nChecked[1]);
  EXPECT_GE(nChecked[0], nTotal);
}

// The whole builder with each loop: same result, bars, maximum volume and
// quote-library calls as with the reference form.
TEST(BarLoop, BuilderGivesTheSameWithEveryLoop) {
  Generator gen(42);
  std::vector<KDataRecord> records(3000);
  for (int round = 0; round < 40; ++round) {
    SeriesSource s;
    TALong nLastClose = 0;
    gen.NextBlock(records, s, nLastClose);
    CDuzudIvo2 instrument;
    int nDecimals = 0;
    while (DUVoriZodo::detail::PriceMultiplier(nDecimals) != s.nMultiplier)
      ++nDecimals;
    instrument.SetAttr(s.nClassCode, s.nSubClassCode, nDecimals);
    QuoteSeries series;
    series.nKind = s.bCloseOnly;
    series.nCount = series.nCountEx = s.nCount;
    series.pBarSeries = series.pCloseSeries = records.data();
    instrument.SetSeries(3, series);

    std::vector<CTAData> want(2);
    double dWant = 0.0;
    ASSERT_EQ(DUVoriZodo::detail::BuildBars(want, &instrument, 3, &dWant,
                                            round % 2, BarLoop::kReference),
              1);
    const std::string wantLog = instrument.CallLog();
    for (BarLoop loop : kFastLoops) {
      if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
      instrument.ClearLog();
      std::vector<CTAData> got(3);
      double dGot = 0.0;
      ASSERT_EQ(DUVoriZodo::detail::BuildBars(got, &instrument, 3, &dGot,
                                              round % 2, loop),
                1);
      EXPECT_EQ(Difference(want, got), "")
          << DUVoriZodo::detail::BarLoopName(loop);
      EXPECT_EQ(Bits(dWant), Bits(dGot));
      EXPECT_EQ(instrument.CallLog(), wantLog);
    }
  }
}

// When every bar's volume is a zero, the maximum is the last bar's zero, its
// sign included: the loops that keep a maximum per lane must not take
// another lane's. Invalid volumes (-1.0, NaN) count as +0.0.
TEST(BarLoop, ZeroMaximumVolumeIsTheLastBarsZero) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::vector<double> volumes;
    bool bFirstDateInvalid;  // the first four go record by record
  } kCases[] = {
      {{-0.0, 0.0, 0.0, 0.0, -0.0, -0.0, -0.0, -0.0}, true},
      {{0.0, -0.0, -0.0, -0.0, 0.0, 0.0, -1.0, kNaN}, true},
      {{-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0}, false},
      {{0.0, 0.0, 0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
       false},
  };
  Generator gen(5);
  for (const auto& c : kCases) {
    std::vector<KDataRecord> records(c.volumes.size());
    SeriesSource s;
    TALong nLastClose = 0;
    gen.NextBlock(records, s, nLastClose);
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i].nDate = i == 0 && c.bFirstDateInvalid ? 0 : 20260101;
      records[i].dVolume = c.volumes[i];
    }
    double dWant = 0.0;
    const std::vector<CTAData> want =
        Append(s, nLastClose, BarLoop::kReference, dWant);
    for (BarLoop loop : kFastLoops) {
      if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
      double dGot = 0.0;
      const std::vector<CTAData> got = Append(s, nLastClose, loop, dGot);
      EXPECT_EQ(Difference(want, got), "")
          << DUVoriZodo::detail::BarLoopName(loop);
      EXPECT_EQ(Bits(dWant), Bits(dGot))
          << DUVoriZodo::detail::BarLoopName(loop);
    }
  }
}

const BarLoop kEveryLoop[] = {BarLoop::kReference, BarLoop::kSse2,
                              BarLoop::kAvx2};

// One named case of the normaliser's tables: a record and what it is
// normalised with.
struct EdgeCase {
  std::string name;
  KDataRecord record;
  int nMultiplier, nClass, nSubClass;
  TALong nLastClose;
};

std::vector<EdgeCase> EdgeCases() {
  using test_support::kInf;
  using test_support::kNaN;
  using test_support::Record;
  std::vector<EdgeCase> cases;
  const auto add = [&cases](const std::string& name, const KDataRecord& r,
                            int nMultiplier, TALong nLastClose) {
    cases.push_back({name + ", codes 1/0", r, nMultiplier, 1, 0, nLastClose});
    cases.push_back({name + ", codes 6/1", r, nMultiplier, 6, 1, nLastClose});
  };
  for (int nDate : {0, -1, INT32_MIN, 1, INT32_MAX}) {
    add("date " + std::to_string(nDate),
        Record(nDate, 93000, 10, 12, 9, 11, 5.0), 1, 7);
  }
  for (int nTime : {0, -1, 86401}) {
    add("time " + std::to_string(nTime),
        Record(20260101, nTime, 10, 12, 9, 11, 5.0), 1, 7);
  }
  // The rounding's edges, in each price of the record and in all four.
  const struct {
    const char* name;
    double dPrice;
    int nMultiplier;
  } kPrices[] = {
      {"0.0", 0.0, 1},
      {"-0.0", -0.0, 1},
      {"0.4", 0.4, 1},
      {"-0.4", -0.4, 1},
      {"0.5", 0.5, 1},
      {"-0.5", -0.5, 1},
      {"2.5", 2.5, 1},
      {"-2.5", -2.5, 1},
      {"0.49999999999999994", 0.49999999999999994, 1},
      {"-0.49999999999999994", -0.49999999999999994, 1},
      {"NaN", kNaN, 1},
      {"+inf", kInf, 1},
      {"-inf", -kInf, 1},
      {"2147483647.4", 2147483647.4, 1},
      {"2147483647.5", 2147483647.5, 1},
      {"-2147483647.4", -2147483647.4, 1},
      {"-2147483647.5", -2147483647.5, 1},
      {"-2147483648.5", -2147483648.5, 1},
      {"1.005 x 100", 1.005, 100},
      {"10.125 x 100", 10.125, 100},
      {"21474836.47 x 100", 21474836.47, 100},
      {"21474836.475 x 100", 21474836.475, 100},
      {"finite x 0", 10.0, 0},
      {"NaN x 0", kNaN, 0},
  };
  const char* const kSlots[] = {"open", "high", "low", "close", "all"};
  for (const auto& price : kPrices) {
    for (int slot = 0; slot < 5; ++slot) {
      KDataRecord r = Record(20260101, 93000, 10, 12, 9, 11, 5.0);
      double* const prices[] = {&r.dOpen, &r.dHigh, &r.dLow, &r.dClose};
      for (int k = 0; k < 4; ++k) {
        if (slot == k || slot == 4) *prices[k] = price.dPrice;
      }
      add(std::string(price.name) + " as " + kSlots[slot], r, price.nMultiplier,
          7);
    }
  }
  add("close only ignores the rest",
      Record(20260101, 93000, kNaN, -kInf, 1e300, 3.4567, 1.0), 1000, 3450);
  add("all NaN, last close", Record(20260101, 1, kNaN, kNaN, kNaN, kNaN, 1.0),
      100, 1234);
  add("all NaN, sentinel last close",
      Record(20260101, 1, kNaN, kNaN, kNaN, kNaN, 1.0), 100,
      DUVoriZodo::kNoValue);
  add("zero low", Record(20260101, 1, 10, 12, 0, 11, 1.0), 1, 5);
  add("negative bar", Record(20260101, 1, -5, -2, -10, -3, 1.0), 1, 5);
  add("ordering", Record(20260101, 1, 5, 10, -3, 8, 1.0), 1, 5);
  add("last close 0", Record(20260101, 1, 0.00, 10.60, 10.40, 10.50, 1.0), 100,
      0);
  for (double dVolume :
       {-0.0, 0.0, 1e15, kInf, -1.0, kNaN, -kInf, -2147483648.0}) {
    std::ostringstream name;
    name << "volume " << dVolume;
    add(name.str(), Record(20260101, 1, 10, 12, 9, 11, dVolume), 1, 5);
  }
  return cases;
}

// Every named case through every loop, in full bars and in a close series,
// at every position of series of 4 to 11 records: each lane of the first and
// second group of four and each place of the tail. The other records are
// ordinary bars, or all-NaN ones that hand the last close on through the
// group (the prefix).
TEST(BarLoop, EdgeCasesAtEveryLaneAndInTheTail) {
  using test_support::kNaN;
  const KDataRecord kOrdinary =
      test_support::Record(20260102, 1, 20.25, 21.5, 19.75, 20.5, 9.0);
  const KDataRecord kNaNs =
      test_support::Record(20260102, 1, kNaN, kNaN, kNaN, kNaN, 9.0);
  long nRuns = 0;
  for (const EdgeCase& c : EdgeCases()) {
    for (int bCloseOnly = 0; bCloseOnly < 2; ++bCloseOnly) {
      for (const KDataRecord& filler : {kOrdinary, kNaNs}) {
        for (int nCount = 4; nCount <= 11; ++nCount) {
          for (int nAt = 0; nAt < nCount; ++nAt) {
            std::vector<KDataRecord> records(static_cast<std::size_t>(nCount),
                                             filler);
            records[static_cast<std::size_t>(nAt)] = c.record;
            SeriesSource s;
            s.pRecords = records.data();
            s.nCount = nCount;
            s.bCloseOnly = bCloseOnly;
            s.nClassCode = c.nClass;
            s.nSubClassCode = c.nSubClass;
            s.nMultiplier = c.nMultiplier;
            // The plain statement: NormalizeBar record by record.
            std::vector<CTAData> want;
            want.reserve(records.size());
            double dWant = -1.0;
            TALong nLastClose = c.nLastClose;
            for (const KDataRecord& r : records) {
              CTAData bar;
              if (!DUVoriZodo::detail::NormalizeBar(
                      r, bCloseOnly, c.nMultiplier, c.nClass, c.nSubClass,
                      nLastClose, bar)) {
                continue;
              }
              if (!(dWant > bar.GetVolume())) dWant = bar.GetVolume();
              nLastClose = bar.GetClose();
              want.push_back(bar);
            }
            for (BarLoop loop : kEveryLoop) {
              if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
              double dGot = 0.0;
              std::vector<CTAData> got;
              got.reserve(records.size());
              dGot = DUVoriZodo::detail::AppendBars(s, c.nLastClose, got, loop);
              const std::string where =
                  c.name + ", " + DUVoriZodo::detail::BarLoopName(loop) +
                  (bCloseOnly ? ", close only" : ", bars") + ", record " +
                  std::to_string(nAt) + " of " + std::to_string(nCount) +
                  (&filler == &kNaNs ? ", NaN neighbours" : "");
              ASSERT_EQ(Difference(want, got), "") << where;
              ASSERT_EQ(Bits(dWant), Bits(dGot)) << where;
              ASSERT_EQ(RowsDiffer(s, c.nLastClose, loop, want, dWant, 1), "")
                  << where;
              std::string sinksDiff;
              ASSERT_EQ(
                  FatesDiffer(NormalizeBarFates(s, c.nLastClose),
                              FatesOf(s, c.nLastClose, loop, 1, 0, sinksDiff)),
                  "")
                  << where;
              ASSERT_EQ(sinksDiff, "") << where;
              ++nRuns;
            }
          }
        }
      }
    }
  }
  std::printf("edge-case series run: %ld\n", nRuns);
}

// Records whose last one reaches into a page that cannot be read: a read
// there ends the program. Counts 36 to 39 put the last record in the last
// lane of a group of four and in each place of the tail. A close series
// must read nothing after its last close (byte 40), a record with an invalid
// date nothing after its date (byte 8), full bars nothing after the record.
TEST(BarLoop, ReadsNothingItMustNot) {
  Generator gen(99);
  const struct {
    int bCloseOnly;
    int nLastDate;
    std::size_t nReadable;  // bytes of the last record before the page
  } kCases[] = {{1, 20260101, 40}, {0, 20260101, 64}, {1, 0, 8},
                {0, -5, 8},        {1, INT32_MIN, 8}, {0, 0, 8}};
  for (int nCount = 36; nCount <= 39; ++nCount) {
    std::vector<KDataRecord> records(static_cast<std::size_t>(nCount));
    for (const auto& c : kCases) {
      SeriesSource s;
      TALong nLastClose = 0;
      gen.NextBlock(records, s, nLastClose);
      s.bCloseOnly = c.bCloseOnly;
      // Valid dates elsewhere, so that the groups go four at a time.
      for (KDataRecord& r : records) r.nDate = 20260101;
      records.back().nDate = c.nLastDate;
      double dWant = 0.0;
      const std::vector<CTAData> want =
          Append(s, nLastClose, BarLoop::kReference, dWant);
      const test_support::RecordsBeforeNoAccessPage guarded(records,
                                                            c.nReadable);
      s.pRecords = guarded.data();
      for (BarLoop loop : kEveryLoop) {
        if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
        double dGot = 0.0;
        const std::vector<CTAData> got = Append(s, nLastClose, loop, dGot);
        const std::string where =
            std::string(DUVoriZodo::detail::BarLoopName(loop)) + ", count " +
            std::to_string(nCount) + ", close only " +
            std::to_string(c.bCloseOnly) + ", last date " +
            std::to_string(c.nLastDate);
        EXPECT_EQ(Difference(want, got), "") << where;
        EXPECT_EQ(Bits(dWant), Bits(dGot)) << where;
        EXPECT_EQ(RowsDiffer(s, nLastClose, loop, want, dWant, 2), "") << where;
      }
    }
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// BuildTAData itself, on a processor with AVX2: it must run the AVX2 loop,
// take whole groups of four, and the full last-close prefix where two
// records of a group have neither a valid open nor a valid close.
TEST(BarLoop, BuildTADataRunsTheAvx2GroupsWhereTheProcessorHasAvx2) {
  if (!__builtin_cpu_supports("avx2")) {
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  using test_support::kNaN;
  std::vector<KDataRecord> records(
      40, test_support::Record(20260101, 1, 10.5, 11, 10, 10.75, 3.0));
  for (std::size_t i : {5u, 6u, 21u, 22u, 23u}) {
    records[i] = test_support::Record(20260101, 1, kNaN, 12, 9, 0.0, 1.0);
  }
  for (int nKind = 0; nKind < 2; ++nKind) {
    CDuzudIvo2 instrument;
    instrument.SetAttr(1, 0, 2);
    QuoteSeries series;
    series.nKind = nKind;
    series.nCount = series.nCountEx = static_cast<int>(records.size());
    series.pBarSeries = series.pCloseSeries = records.data();
    instrument.SetSeries(3, series);
    std::vector<CTAData> want;
    double dWant = 0.0;
    ASSERT_EQ(DUVoriZodo::detail::BuildBars(want, &instrument, 3, &dWant, 0,
                                            BarLoop::kReference),
              1);
    DUVoriZodo::detail::g_loopProbes = {0, 0, 0, 0};
    std::vector<CTAData> got;
    double dGot = 0.0;
    ASSERT_EQ(BuildTAData(got, &instrument, 3, &dGot, 0), 1);
    EXPECT_EQ(Difference(want, got), "") << "kind " << nKind;
    EXPECT_EQ(DUVoriZodo::detail::g_loopProbes.nAvx2Calls, 1)
        << "kind " << nKind;
    EXPECT_EQ(DUVoriZodo::detail::g_loopProbes.nGroups, 10) << "kind " << nKind;
    EXPECT_EQ(DUVoriZodo::detail::g_loopProbes.nPrefixPasses, 2)
        << "kind " << nKind;
    EXPECT_EQ(want[6].GetOpen(), 1075) << "the last close across the gap";
  }
}
#endif

// What each rule did, as the report sinks keep it: each repair alone,
// several on one record, and none, through every loop, at a lane of a group
// of four and in the tail, and through NormalizeBar. A consistent record
// first gives the last close that a repair may take.
TEST(BarLoop, FatesSayWhatEachRuleDid) {
  using namespace DUVoriZodo::detail::fate;
  using test_support::kNaN;
  const double kInf = std::numeric_limits<double>::infinity();
  const auto record = [](int date, double open, double high, double low,
                         double close, double volume = 100) {
    return test_support::Record(date, 54000, open, high, low, close, volume);
  };
  const auto bit = [](int shift, int price) {
    return static_cast<unsigned>(1u << (shift + price));
  };
  constexpr int kOpen = 0, kHigh = 1, kLow = 2, kClose = 3;
  struct Case {
    const char* name;
    KDataRecord r;
    unsigned want;
    int decimals = 2;
    int closeOnly = 0;
    int classCode = 0;
    int subclassCode = 0;
  };
  const Case cases[] = {
      {"consistent", record(2, 10, 10.5, 9.8, 10.25), 0},
      {"invalid date", record(0, 10, 10.5, 9.8, 10.25), kDropped},
      {"negative date", record(-5, kNaN, 1, 1, 1, -1), kDropped},
      {"zero open", record(2, 0, 10.5, 9.8, 10.25), kOpenFromLastClose},
      {"high below the close", record(2, 10, 10.1, 9.8, 10.25), kHighRaised},
      {"low above the open", record(2, 10, 10.5, 10.1, 10.25), kLowLowered},
      {"zero low", record(2, 10, 10.5, 0, 10.25), kLowRaised},
      {"zero close", record(2, 10, 10.5, 9.8, 0), kCloseFromOpen},
      {"negative volume", record(2, 10, 10.5, 9.8, 10.25, -1), kVolumeCleared},
      {"NaN volume", record(2, 10, 10.5, 9.8, 10.25, kNaN), kVolumeCleared},
      {"infinite high", record(2, 10, kInf, 9.8, 10.25),
       kHighRaised | bit(kNotFiniteShift, kHigh)},
      {"a high of the largest double: finite, and did not fit",
       record(2, 10, std::numeric_limits<double>::max(), 9.8, 10.25),
       kHighRaised | bit(kDidNotFitShift, kHigh)},
      {"missing close", record(2, 10, 10.5, 9.8, kNaN),
       kCloseFromOpen | bit(kNotFiniteShift, kClose)},
      {"high beyond 32 bits at 8 decimals", record(2, 10, 30.5, 9.8, 10.25),
       kHighRaised | bit(kDidNotFitShift, kHigh), 8},
      {"everything beyond 32 bits at 9 decimals",
       record(2, 10, 10.5, 9.8, 10.25),
       kOpenFromLastClose | kCloseFromOpen | kHighRaised | kLowRaised |
           bit(kDidNotFitShift, kOpen) | bit(kDidNotFitShift, kHigh) |
           bit(kDidNotFitShift, kLow) | bit(kDidNotFitShift, kClose),
       9},
      {"open, high, low missing and a negative volume",
       record(2, kNaN, kNaN, kNaN, 10.6, -1),
       kOpenFromLastClose | kHighRaised | kLowRaised | kVolumeCleared |
           bit(kNotFiniteShift, kOpen) | bit(kNotFiniteShift, kHigh) |
           bit(kNotFiniteShift, kLow)},
      {"high and low swapped, zero close", record(2, 10.3, 10.2, 10.4, 0),
       kHighRaised | kLowLowered | kCloseFromOpen},
      {"class 6, subclass 1: negative prices are values",
       record(2, -5, -2, -10, -3), 0, 0, 0, 6, 1},
      {"the same under other codes", record(2, -5, -2, -10, -3),
       kOpenFromLastClose | kHighRaised | kLowRaised | kCloseFromOpen, 0},
      // The ordering takes the unsigned minimum: a negative low lies above
      // every positive open, so the open becomes the low even where the
      // negative low is a value (a signed minimum would keep -5).
      {"class 6, subclass 1: a negative low below a positive open",
       record(2, 10, 13, -5, 12), kLowRaised, 2, 0, 6, 1},
      // The high is the largest of all four: here the low, 20, above a
      // valid high of 15 once open and close took the last close.
      {"the high from the low", record(2, 0, 15, 20, 0),
       kOpenFromLastClose | kHighRaised | kLowLowered | kCloseFromOpen},
      {"close series: a consistent close", record(2, kNaN, kNaN, kNaN, 10.6), 0,
       2, 1},
      {"close series: a missing close", record(2, 1, 1, 1, kNaN),
       kOpenFromLastClose | kHighRaised | kLowRaised | kCloseFromOpen |
           bit(kNotFiniteShift, kClose),
       2, 1},
  };
  const KDataRecord consistent = record(1, 10, 10.5, 9.8, 10.25);
  for (const Case& c : cases) {
    // At lane 1 of the first group, and alone in the tail.
    std::vector<KDataRecord> records = {consistent, c.r, consistent, consistent,
                                        c.r};
    SeriesSource s;
    s.pRecords = records.data();
    s.nCount = static_cast<int>(records.size());
    s.bCloseOnly = c.closeOnly;
    s.nClassCode = c.classCode;
    s.nSubClassCode = c.subclassCode;
    s.nMultiplier = DUVoriZodo::detail::PriceMultiplier(c.decimals);
    const TALong nLastClose = DUVoriZodo::detail::InitialLastClose(
        s.pRecords, s.nCount, s.nMultiplier, s.nClassCode, s.nSubClassCode);
    const std::vector<RecordFate> plain = NormalizeBarFates(s, nLastClose);
    for (BarLoop loop : kEveryLoop) {
      if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
      SCOPED_TRACE(std::string(c.name) + ", " +
                   DUVoriZodo::detail::BarLoopName(loop));
      std::string sinksDiff;
      const std::vector<RecordFate> fates =
          FatesOf(s, nLastClose, loop, 1, 0, sinksDiff);
      EXPECT_EQ(sinksDiff, "");
      EXPECT_EQ(fates[1], c.want);
      EXPECT_EQ(fates[4], c.want);
      if (c.decimals != 9) {
        EXPECT_EQ(fates[0], 0);
      }
      EXPECT_EQ(FatesDiffer(plain, fates), "");
    }
  }
  // The bars of the two cases of the rules' order, as the fates say.
  std::vector<CTAData> bars;
  bars.reserve(2);
  const KDataRecord fromLow[] = {consistent, record(2, 0, 15, 20, 0)};
  SeriesSource s;
  s.pRecords = fromLow;
  s.nCount = 2;
  s.nMultiplier = 100;
  DUVoriZodo::detail::AppendBars(s, 1025, bars, BarLoop::kReference);
  EXPECT_EQ(test_support::FirstDifference(
                {CTAData(2, 54000, 1025, 2000, 1025, 1025, 100)}, {bars[1]}),
            "");
}

// Fault-heavy records: a third of the prices and volumes unusable, 5% bad
// dates, and runs of records whose open and close both fail, so that the
// last close is handed on through them.
std::vector<KDataRecord> FaultHeavy(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const double kInf = std::numeric_limits<double>::infinity();
  const double odd[] = {
      test_support::kNaN, kInf, -kInf, 0, -1, 3e9, 1e300, 5e-3};
  const auto price = [&]() {
    return random() % 3 == 0 ? odd[random() % 8]
                             : 1 + static_cast<double>(random() % 100000) / 100;
  };
  std::vector<KDataRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    const int date = random() % 20 == 0 ? 0 : 1 + static_cast<int>(i);
    const double volume = random() % 3 == 0 ? -1.0 : 5.0;
    KDataRecord r = test_support::Record(date, 54000, price(), price(), price(),
                                         price(), volume);
    if (random() % 4 == 0) r.dOpen = r.dClose = test_support::kNaN;
    records.push_back(r);
  }
  return records;
}

// The fates against the bars that the same pass built, record by record:
// each repair bit exactly when the bar shows it against the record's own
// prices in units, with every loop, for each kind of instrument.
TEST(BarLoop, FatesAgreeWithTheBars) {
  using namespace DUVoriZodo::detail::fate;
  const std::vector<KDataRecord> records = FaultHeavy(200000, 3);
  struct Variant {
    int decimals, classCode, subclassCode, closeOnly;
  };
  for (const Variant v : {Variant{2, 0, 0, 0}, Variant{2, 6, 1, 0},
                          Variant{8, 1, 0, 0}, Variant{3, 0, 0, 1}}) {
    SeriesSource s;
    s.pRecords = records.data();
    s.nCount = static_cast<int>(records.size());
    s.bCloseOnly = v.closeOnly;
    s.nClassCode = v.classCode;
    s.nSubClassCode = v.subclassCode;
    s.nMultiplier = DUVoriZodo::detail::PriceMultiplier(v.decimals);
    const TALong nFirst = DUVoriZodo::detail::InitialLastClose(
        s.pRecords, s.nCount, s.nMultiplier, s.nClassCode, s.nSubClassCode);
    const auto valid = [&](TALong price) {
      return DUVoriZodo::CDataCheckUtil::IsPriceValid(price, v.classCode,
                                                      v.subclassCode) != 0;
    };
    for (BarLoop loop : kEveryLoop) {
      if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
      SCOPED_TRACE(std::to_string(v.decimals) + " decimals, codes " +
                   std::to_string(v.classCode) + "/" +
                   std::to_string(v.subclassCode) +
                   (v.closeOnly ? ", close series, " : ", ") +
                   DUVoriZodo::detail::BarLoopName(loop));
      std::vector<CTAData> bars;
      bars.reserve(records.size());
      std::vector<RecordFate> fates(records.size());
      DUVoriZodo::detail::PriceNotes notes;
      DUVoriZodo::detail::AppendBars(s, nFirst, bars, loop, notes,
                                     fates.data());
      std::size_t next = 0, repaired = 0, failures = 0;
      TALong last = nFirst;
      for (std::size_t i = 0; i < records.size() && failures < 5; ++i) {
        const KDataRecord& r = records[i];
        unsigned want = 0;
        if (r.nDate <= 0) {
          want = kDropped;
        } else {
          const CTAData& bar = bars.at(next++);
          const auto units = [&](double price) {
            return DUVoriZodo::detail::ToPriceUnits(price, s.nMultiplier);
          };
          const TALong c = units(r.dClose);
          const TALong o = v.closeOnly ? c : units(r.dOpen);
          const TALong h = v.closeOnly ? c : units(r.dHigh);
          const TALong l = v.closeOnly ? c : units(r.dLow);
          if (!valid(o)) {
            want |= kOpenFromLastClose;
            EXPECT_EQ(bar.GetOpen(), last) << "record " << i;
          } else {
            EXPECT_EQ(bar.GetOpen(), o) << "record " << i;
          }
          if (!valid(c)) want |= kCloseFromOpen;
          EXPECT_EQ(bar.GetClose(), valid(c) ? c : bar.GetOpen());
          if (bar.GetHigh() > h) want |= kHighRaised;
          EXPECT_GE(bar.GetHigh(), h) << "a high is never lowered";
          if (bar.GetLow() < l) want |= kLowLowered;
          if (bar.GetLow() > l) want |= kLowRaised;
          if (!(r.dVolume >= 0.0)) want |= kVolumeCleared;
          EXPECT_EQ(bar.GetVolume(), (want & kVolumeCleared) ? 0.0 : r.dVolume);
          last = bar.GetClose();
        }
        const unsigned got = fates[i] & (kDropped | kRepaired);
        repaired += (got & kRepaired) != 0;
        if (got != want) {
          ++failures;
          ADD_FAILURE() << "record " << i << ": " << got << " instead of "
                        << want;
        }
      }
      EXPECT_EQ(next, bars.size());
      EXPECT_GT(repaired, records.size() / 4);
    }
  }
}

// A series built in two calls with one state gives the fates, rows and
// notes of one call, wherever it is split (the tool's blocks): the last
// close handed on, also through runs of records that hand it on unchanged
// and from a first record that is dropped.
TEST(BarLoop, FatesAreTheSameSplitAtEveryRecord) {
  std::vector<KDataRecord> records = FaultHeavy(70, 11);
  records[0].nDate = 0;  // dropped, with a valid close
  records[0].dClose = 123.45;
  records[1].dOpen = test_support::kNaN;
  records[1].dClose = 7.5;
  SeriesSource s;
  s.pRecords = records.data();
  s.nCount = static_cast<int>(records.size());
  s.nMultiplier = 100;
  const TALong nFirst = DUVoriZodo::detail::InitialLastClose(
      s.pRecords, s.nCount, s.nMultiplier, s.nClassCode, s.nSubClassCode);
  ASSERT_EQ(nFirst, 750);  // not the dropped record's close
  const std::vector<RecordFate> want = NormalizeBarFates(s, nFirst);
  EXPECT_EQ(want[1] & DUVoriZodo::detail::fate::kOpenFromLastClose,
            DUVoriZodo::detail::fate::kOpenFromLastClose);
  for (BarLoop loop : kEveryLoop) {
    if (!DUVoriZodo::detail::CanRunBarLoop(loop)) continue;
    for (int nSplit = 0; nSplit <= s.nCount; ++nSplit) {
      SCOPED_TRACE(std::string(DUVoriZodo::detail::BarLoopName(loop)) +
                   ", split at " + std::to_string(nSplit));
      std::string sinksDiff;
      ASSERT_EQ(
          FatesDiffer(want, FatesOf(s, nFirst, loop, 0, nSplit, sinksDiff)),
          "");
      ASSERT_EQ(sinksDiff, "");
    }
  }
}

}  // namespace
