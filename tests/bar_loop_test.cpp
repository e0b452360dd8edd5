// The fast loops of the series builder against the reference form, bit for
// bit, over generated records full of the values that the rounding and the
// repairs treat specially.
#include "bar_loop.h"

#include <gtest/gtest.h>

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

#include "normalize.h"
#include "qoDuzudIvo2.h"
#include "series.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#ifndef QODUVORIZODO_DIFFERENTIAL_RECORDS
#define QODUVORIZODO_DIFFERENTIAL_RECORDS 8000000
#endif

namespace {

using DUVoriZodo::BarLoop;
using DUVoriZodo::CTAData;
using DUVoriZodo::SeriesSource;
using DUVoriZodo::TALong;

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
    m_nMultiplier = DUVoriZodo::PriceMultiplier(nDecimals < 10 ? nDecimals : 9);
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
        nLastClose = DUVoriZodo::InitialLastClose(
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

std::uint64_t Bits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

std::string Text(const CTAData& bar) {
  std::ostringstream text;
  text.precision(17);
  text << bar.GetDate() << " " << bar.GetTime() << " " << bar.GetOpen() << " "
       << bar.GetHigh() << " " << bar.GetLow() << " " << bar.GetClose() << " "
       << bar.GetVolume() << " (bits " << std::hex << Bits(bar.GetVolume())
       << ")";
  return text.str();
}

// The first difference between two bar series, or "".
std::string Difference(const std::vector<CTAData>& want,
                       const std::vector<CTAData>& got) {
  if (want.size() != got.size() || want.capacity() != got.capacity()) {
    return "size " + std::to_string(want.size()) + "/" +
           std::to_string(got.size()) + ", capacity " +
           std::to_string(want.capacity()) + "/" +
           std::to_string(got.capacity());
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    const CTAData& a = want[i];
    const CTAData& b = got[i];
    if (a.GetDate() != b.GetDate() || a.GetTime() != b.GetTime() ||
        a.GetOpen() != b.GetOpen() || a.GetHigh() != b.GetHigh() ||
        a.GetLow() != b.GetLow() || a.GetClose() != b.GetClose() ||
        Bits(a.GetVolume()) != Bits(b.GetVolume()) ||
        b.GetValue(0) != DUVoriZodo::kNoVolume) {
      return "bar " + std::to_string(i) + ": want " + Text(a) + ", got " +
             Text(b);
    }
  }
  return "";
}

std::vector<CTAData> Append(const SeriesSource& s, TALong nLastClose,
                            BarLoop loop, double& dMaxVolume) {
  std::vector<CTAData> bars;
  bars.reserve(static_cast<std::size_t>(s.nCount));
  dMaxVolume = DUVoriZodo::AppendBars(s, nLastClose, bars, loop);
  return bars;
}

TEST(BarLoop, FastestIsTheWidestThatRuns) {
  EXPECT_TRUE(DUVoriZodo::CanRunBarLoop(BarLoop::kReference));
  const BarLoop fastest = DUVoriZodo::FastestBarLoop();
  EXPECT_TRUE(DUVoriZodo::CanRunBarLoop(fastest));
  if (DUVoriZodo::CanRunBarLoop(BarLoop::kAvx2)) {
    EXPECT_EQ(fastest, BarLoop::kAvx2);
  }
#if defined(__SSE2__)
  EXPECT_TRUE(DUVoriZodo::CanRunBarLoop(BarLoop::kSse2));
  EXPECT_NE(fastest, BarLoop::kReference);
#endif
  std::printf("fastest loop here: %s\n", DUVoriZodo::BarLoopName(fastest));
  EXPECT_STREQ(DUVoriZodo::BarLoopName(BarLoop::kSse2), "sse2");
}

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
    for (int k = 0; k < 2; ++k) {
      if (!DUVoriZodo::CanRunBarLoop(kFastLoops[k])) continue;
      double dGot = 0.0;
      const std::vector<CTAData> got =
          Append(s, nLastClose, kFastLoops[k], dGot);
      const std::string diff = Difference(want, got);
      ASSERT_EQ(diff, "") << DUVoriZodo::BarLoopName(kFastLoops[k])
                          << ", block " << block << ", multiplier "
                          << s.nMultiplier << ", class " << s.nClassCode << "/"
                          << s.nSubClassCode << ", close only " << s.bCloseOnly
                          << ", last close " << nLastClose;
      ASSERT_EQ(Bits(dWant), Bits(dGot))
          << "max volume " << dWant << "/" << dGot;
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
    while (DUVoriZodo::PriceMultiplier(nDecimals) != s.nMultiplier) ++nDecimals;
    instrument.SetAttr(s.nClassCode, s.nSubClassCode, nDecimals);
    QuoteSeries series;
    series.nKind = s.bCloseOnly;
    series.nCount = series.nCountEx = s.nCount;
    series.pBarSeries = series.pCloseSeries = records.data();
    instrument.SetSeries(3, series);

    std::vector<CTAData> want(2);
    double dWant = 0.0;
    ASSERT_EQ(DUVoriZodo::BuildBars(want, &instrument, 3, &dWant, round % 2,
                                    BarLoop::kReference),
              1);
    const std::string wantLog = instrument.CallLog();
    for (BarLoop loop : kFastLoops) {
      if (!DUVoriZodo::CanRunBarLoop(loop)) continue;
      instrument.ClearLog();
      std::vector<CTAData> got(3);
      double dGot = 0.0;
      ASSERT_EQ(
          DUVoriZodo::BuildBars(got, &instrument, 3, &dGot, round % 2, loop),
          1);
      EXPECT_EQ(Difference(want, got), "") << DUVoriZodo::BarLoopName(loop);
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
      if (!DUVoriZodo::CanRunBarLoop(loop)) continue;
      double dGot = 0.0;
      const std::vector<CTAData> got = Append(s, nLastClose, loop, dGot);
      EXPECT_EQ(Difference(want, got), "") << DUVoriZodo::BarLoopName(loop);
      EXPECT_EQ(Bits(dWant), Bits(dGot)) << DUVoriZodo::BarLoopName(loop);
    }
  }
}

#if defined(__unix__)
// Records that end inside a readable page, the rest of the last record on a
// no-access page: a read there ends the program. In a close series the page
// starts at the last record's open (byte 40); with an invalid last date at
// its time (byte 8), for either kind.
TEST(BarLoop, ReadsNothingItMustNot) {
  const long nPage = sysconf(_SC_PAGESIZE);
  ASSERT_GT(nPage, 0);
  const std::size_t page = static_cast<std::size_t>(nPage);
  void* pMap = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pMap, MAP_FAILED);
  char* const pGuard = static_cast<char*>(pMap) + page;
  ASSERT_EQ(mprotect(pGuard, page, PROT_NONE), 0);

  Generator gen(99);
  std::vector<KDataRecord> records(37);
  const struct {
    int bCloseOnly;
    int nLastDate;
    std::size_t nReadable;  // bytes of the last record before the page
  } kCases[] = {{1, 20260101, 40}, {1, 0, 8}, {0, -5, 8}, {1, INT32_MIN, 8}};
  const BarLoop kLoops[] = {BarLoop::kReference, BarLoop::kSse2,
                            BarLoop::kAvx2};
  for (const auto& c : kCases) {
    SeriesSource s;
    TALong nLastClose = 0;
    gen.NextBlock(records, s, nLastClose);
    s.bCloseOnly = c.bCloseOnly;
    records.back().nDate = c.nLastDate;
    double dWant = 0.0;
    const std::vector<CTAData> want =
        Append(s, nLastClose, BarLoop::kReference, dWant);

    const std::size_t nBytes = records.size() * sizeof(KDataRecord);
    char* const pStart = pGuard - (nBytes - sizeof(KDataRecord)) - c.nReadable;
    std::memcpy(pStart, records.data(), nBytes - sizeof(KDataRecord));
    std::memcpy(pStart + nBytes - sizeof(KDataRecord), &records.back(),
                c.nReadable);
    s.pRecords = reinterpret_cast<const KDataRecord*>(pStart);
    for (BarLoop loop : kLoops) {
      if (!DUVoriZodo::CanRunBarLoop(loop)) continue;
      double dGot = 0.0;
      const std::vector<CTAData> got = Append(s, nLastClose, loop, dGot);
      EXPECT_EQ(Difference(want, got), "")
          << DUVoriZodo::BarLoopName(loop) << ", close only " << c.bCloseOnly
          << ", last date " << c.nLastDate;
      EXPECT_EQ(Bits(dWant), Bits(dGot));
    }
  }
  munmap(pMap, 2 * page);
}
#endif

}  // namespace
