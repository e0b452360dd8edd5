// The classification of what BuildTAData did with each record, through the
// builder itself: one kind at a time, several on one record, none; the sums;
// and the decimals that --decimals auto takes.
#include "repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "build.h"
#include "test_support.h"

namespace {

using namespace kline_io::fate;
using kline_io::Fate;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

KDataRecord Record(int date, double open, double high, double low, double close,
                   double volume = 100) {
  return test_support::Record(date, 54000, open, high, low, close, volume);
}

constexpr unsigned Bit(int shift, int price) { return 1u << (shift + price); }
constexpr int kOpen = 0, kHigh = 1, kLow = 2, kClose = 3;

struct Built {
  std::vector<Fate> fates;
  kline_io::RepairCounts counts;
};

Built BuildAndClassify(const std::vector<KDataRecord>& records,
                       const kline_io::Instrument& instrument) {
  std::vector<DUVoriZodo::CTAData> bars;
  double maxVolume = -1;
  EXPECT_EQ(kline_io::Build(records.data(), records.size(), instrument, bars,
                            maxVolume),
            1);
  Built built;
  built.fates.resize(records.size());
  built.counts = kline_io::Classify(records.data(), records.size(), instrument,
                                    built.fates.data());
  return built;
}

struct FateCase {
  const char* name;
  KDataRecord record;
  unsigned want;
  int decimals = 2;
  bool closeOnly = false;
  int classCode = 0;
  int subclassCode = 0;
};

TEST(Classify, EachKindAloneSeveralAtOnceAndNone) {
  const FateCase cases[] = {
      {"consistent", Record(2, 10, 10.5, 9.8, 10.25), 0},
      {"invalid date", Record(0, 10, 10.5, 9.8, 10.25), kDropped},
      {"negative date", Record(-5, kNaN, 1, 1, 1, -1), kDropped},
      {"zero open", Record(2, 0, 10.5, 9.8, 10.25), kOpenFromLastClose},
      {"high below the close", Record(2, 10, 10.1, 9.8, 10.25), kHighRaised},
      {"low above the open", Record(2, 10, 10.5, 10.1, 10.25), kLowLowered},
      {"zero low", Record(2, 10, 10.5, 0, 10.25), kLowRaised},
      {"zero close", Record(2, 10, 10.5, 9.8, 0), kCloseFromOpen},
      {"negative volume", Record(2, 10, 10.5, 9.8, 10.25, -1), kVolumeCleared},
      {"infinite high", Record(2, 10, kInf, 9.8, 10.25),
       kHighRaised | Bit(kNotFiniteShift, kHigh)},
      {"missing close", Record(2, 10, 10.5, 9.8, kNaN),
       kCloseFromOpen | Bit(kNotFiniteShift, kClose)},
      {"high beyond 32 bits at 8 decimals", Record(2, 10, 30.5, 9.8, 10.25),
       kHighRaised | Bit(kDidNotFitShift, kHigh), 8},
      {"everything beyond 32 bits at 9 decimals",
       Record(2, 10, 10.5, 9.8, 10.25),
       kOpenFromLastClose | kCloseFromOpen | kHighRaised | kLowRaised |
           Bit(kDidNotFitShift, kOpen) | Bit(kDidNotFitShift, kHigh) |
           Bit(kDidNotFitShift, kLow) | Bit(kDidNotFitShift, kClose),
       9},
      {"open, high, low missing and a negative volume",
       Record(2, kNaN, kNaN, kNaN, 10.6, -1),
       kOpenFromLastClose | kHighRaised | kLowRaised | kVolumeCleared |
           Bit(kNotFiniteShift, kOpen) | Bit(kNotFiniteShift, kHigh) |
           Bit(kNotFiniteShift, kLow)},
      {"high and low swapped, zero close", Record(2, 10.3, 10.2, 10.4, 0),
       kHighRaised | kLowLowered | kCloseFromOpen},
      {"class 6, subclass 1: negative prices are values",
       Record(2, -5, -2, -10, -3), 0, 0, false, 6, 1},
      {"the same under other codes", Record(2, -5, -2, -10, -3),
       kOpenFromLastClose | kHighRaised | kLowRaised | kCloseFromOpen, 0},
      {"close series: a consistent close", Record(2, kNaN, kNaN, kNaN, 10.6), 0,
       2, true},
      {"close series: a missing close", Record(2, 1, 1, 1, kNaN),
       kOpenFromLastClose | kHighRaised | kLowRaised | kCloseFromOpen |
           Bit(kNotFiniteShift, kClose),
       2, true},
  };
  for (const FateCase& c : cases) {
    SCOPED_TRACE(c.name);
    kline_io::Instrument instrument;
    instrument.decimals = c.decimals;
    instrument.closeOnly = c.closeOnly;
    instrument.classCode = c.classCode;
    instrument.subclassCode = c.subclassCode;
    // A consistent record first: the last close that a repair may take.
    const std::vector<KDataRecord> records = {Record(1, 10, 10.5, 9.8, 10.25),
                                              c.record};
    const Built built = BuildAndClassify(records, instrument);
    if (c.decimals != 9) {
      EXPECT_EQ(built.fates[0], 0);
    }
    EXPECT_EQ(built.fates[1], c.want) << kline_io::DescribeFate(built.fates[1]);
  }
}

TEST(Classify, CountsRecordsAndPrices) {
  kline_io::Instrument instrument;
  instrument.decimals = 8;
  const std::vector<KDataRecord> records = {
      Record(1, 10, 10.5, 9.8, 10.25),
      Record(0, 99, 99, 99, 99),  // dropped: its prices are not counted
      Record(2, kNaN, 30, 40, 10.25, kNaN),
      Record(3, 0, 10.5, 9.8, 0),
  };
  const kline_io::RepairCounts c = BuildAndClassify(records, instrument).counts;
  EXPECT_EQ(c.records, 4u);
  EXPECT_EQ(c.bars, 3u);
  EXPECT_EQ(c.dropped, 1u);
  EXPECT_EQ(c.repaired, 2u);
  EXPECT_EQ(c.open, 2u);
  EXPECT_EQ(c.high, 1u);
  EXPECT_EQ(c.low, 1u);
  EXPECT_EQ(c.close, 1u);
  EXPECT_EQ(c.volume, 1u);
  EXPECT_EQ(c.pricesDidNotFit, 2u);  // 30 and 40
  EXPECT_EQ(c.pricesNotFinite, 1u);
  EXPECT_EQ(c.fitDecimals, 7);
  const kline_io::RepairCounts fit =
      kline_io::CheckFit(records.data(), records.size(), instrument);
  EXPECT_EQ(fit.pricesDidNotFit, 2u);
  EXPECT_EQ(fit.fitDecimals, 7);
  EXPECT_EQ(kline_io::CountsText(c),
            "  dropped: 1  repaired: 2 (open 2, high 1, low 1, close 1, "
            "volume 1)");
  EXPECT_EQ(kline_io::FitWarning(c, 8),
            "2 prices do not fit 32-bit price units at 8 decimals; at most 7 "
            "decimals fit every price");
  EXPECT_EQ(kline_io::DescribeFate(0), "");
  EXPECT_EQ(kline_io::CountsText(kline_io::RepairCounts{}), "");
  EXPECT_EQ(kline_io::FitWarning(kline_io::RepairCounts{}, 2), "");
}

TEST(Classify, FitDecimalsAtTheEdges) {
  struct Case {
    double price;
    int fit;
  };
  const Case cases[] = {
      {2.147483647, 9},
      {2.147483648, 8},
      {-2.147483647, 9},
      {21474836.47, 2},
      {2147483647.0, 0},
      {2147483647.5, -1},
      {-3e9, -1},
      {1e-300, 9},
      // Units of exactly kNoValue's value are the sentinel: they do not fit.
      {-2147483648.0, -1},
      {-2147483647.5, -1},
      {-2147483647.4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price);
    kline_io::Instrument instrument;
    instrument.decimals = 0;
    instrument.classCode = 6;
    instrument.subclassCode = 1;
    const std::vector<KDataRecord> records = {
        Record(1, c.price, c.price, c.price, c.price)};
    const kline_io::RepairCounts counts =
        BuildAndClassify(records, instrument).counts;
    EXPECT_EQ(counts.fitDecimals, c.fit);
    // The fit check alone: the same figures, both when all fit and not.
    const kline_io::RepairCounts fit =
        kline_io::CheckFit(records.data(), records.size(), instrument);
    EXPECT_EQ(fit.fitDecimals, c.fit);
    EXPECT_EQ(fit.pricesDidNotFit, counts.pricesDidNotFit);
  }
}

// A fixed pseudo-random sequence.
class Random {
 public:
  std::uint32_t Next() {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(m_state >> 33);
  }

 private:
  std::uint64_t m_state = 21;
};

// Fault-heavy records: a third of the prices and volumes unusable, 5% bad
// dates, and runs of records whose open and close both fail (so that their
// close is the last close handed on) around every place where the series
// may be split between threads.
std::vector<KDataRecord> FaultHeavy(std::size_t count) {
  Random random;
  const double odd[] = {kNaN, kInf, -kInf, 0, -1, 3e9, 1e300, 5e-3};
  const auto price = [&]() {
    return random.Next() % 3 == 0 ? odd[random.Next() % 8]
                                  : 1 + (random.Next() % 100000) / 100.0;
  };
  std::vector<KDataRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    const int date = random.Next() % 20 == 0 ? 0 : 1 + static_cast<int>(i);
    const double volume = random.Next() % 3 == 0 ? -1.0 : 5.0;
    records.push_back(Record(date, price(), price(), price(), price(), volume));
  }
  std::vector<std::size_t> splits = {0};
  for (std::size_t parts = 2; parts <= 8; ++parts) {
    for (std::size_t p = 1; p < parts; ++p) splits.push_back(count / parts * p);
  }
  for (std::size_t at : splits) {
    for (std::size_t i = at - std::min<std::size_t>(at, 40);
         i < std::min(count, at + 40); ++i) {
      records[i].dOpen = records[i].dClose = kNaN;
    }
  }
  return records;
}

// The fates against the builder's own bars, record by record: each repair
// bit exactly when the bar shows it.
TEST(Classify, AgreesWithTheBarsOnFaultHeavySeries) {
  const std::vector<KDataRecord> records = FaultHeavy(2500000);
  struct Variant {
    int decimals, classCode, subclassCode;
    bool closeOnly;
  };
  for (const Variant v : {Variant{2, 0, 0, false}, Variant{2, 6, 1, false},
                          Variant{8, 1, 0, false}, Variant{3, 0, 0, true}}) {
    SCOPED_TRACE(std::to_string(v.decimals) + " decimals, codes " +
                 std::to_string(v.classCode) + "/" +
                 std::to_string(v.subclassCode) +
                 (v.closeOnly ? ", close series" : ""));
    kline_io::Instrument instrument;
    instrument.decimals = v.decimals;
    instrument.classCode = v.classCode;
    instrument.subclassCode = v.subclassCode;
    instrument.closeOnly = v.closeOnly;
    std::vector<DUVoriZodo::CTAData> bars;
    double maxVolume = -1;
    ASSERT_EQ(kline_io::Build(records.data(), records.size(), instrument, bars,
                              maxVolume),
              1);
    std::vector<Fate> fates(records.size());
    const kline_io::RepairCounts counts = kline_io::Classify(
        records.data(), records.size(), instrument, fates.data());
    const double multiplier = std::pow(10.0, v.decimals);
    const auto units = [multiplier](double price) -> DUVoriZodo::TALong {
      // Price units as documented: half away from zero on the double
      // product, no value beyond 32 bits.
      const double p = multiplier * price;
      const double t = std::trunc(p >= 0.0 ? p + 0.5 : p - 0.5);
      return t >= -2147483647.0 && t <= 2147483647.0
                 ? static_cast<DUVoriZodo::TALong>(t)
                 : DUVoriZodo::kNoValue;
    };
    const auto valid = [&](DUVoriZodo::TALong price) {
      return DUVoriZodo::CDataCheckUtil::IsPriceValid(price, v.classCode,
                                                      v.subclassCode) != 0;
    };
    std::size_t next = 0, repaired = 0, failures = 0;
    bool haveLast = false;
    DUVoriZodo::TALong last = 0;
    for (std::size_t i = 0; i < records.size() && failures < 5; ++i) {
      const KDataRecord& r = records[i];
      Fate want = 0;
      if (r.nDate <= 0) {
        want = kDropped;
      } else {
        const DUVoriZodo::CTAData& bar = bars.at(next++);
        const DUVoriZodo::TALong c = units(r.dClose);
        const DUVoriZodo::TALong o = v.closeOnly ? c : units(r.dOpen);
        const DUVoriZodo::TALong h = v.closeOnly ? c : units(r.dHigh);
        const DUVoriZodo::TALong l = v.closeOnly ? c : units(r.dLow);
        if (!valid(o)) {
          want |= kOpenFromLastClose;
          if (haveLast) {
            EXPECT_EQ(bar.GetOpen(), last) << "record " << i;
          }
        } else {
          EXPECT_EQ(bar.GetOpen(), o) << "record " << i;
        }
        if (!valid(c)) want |= kCloseFromOpen;
        EXPECT_EQ(bar.GetClose(), valid(c) ? c : bar.GetOpen());
        if (bar.GetHigh() > h) want |= kHighRaised;
        EXPECT_GE(bar.GetHigh(), h) << "a high is never lowered";
        if (bar.GetLow() < l) want |= kLowLowered;
        if (bar.GetLow() > l) want |= kLowRaised;
        if (bar.GetVolume() != r.dVolume) want |= kVolumeCleared;
        last = bar.GetClose();
        haveLast = true;
      }
      const Fate got = fates[i] & (kDropped | kRepaired);
      repaired += (got & kRepaired) != 0;
      if (got != want) {
        ++failures;
        ADD_FAILURE() << "record " << i << ": " << kline_io::DescribeFate(got)
                      << " instead of " << kline_io::DescribeFate(want);
      }
    }
    EXPECT_EQ(next, bars.size());
    EXPECT_EQ(counts.repaired, repaired);
    const kline_io::RepairCounts fit =
        kline_io::CheckFit(records.data(), records.size(), instrument);
    EXPECT_GT(counts.pricesDidNotFit, 0u);
    EXPECT_EQ(fit.pricesDidNotFit, counts.pricesDidNotFit);
    EXPECT_EQ(fit.fitDecimals, counts.fitDecimals);
    EXPECT_GT(repaired, records.size() / 4);
  }
}

TEST(AutoDecimals, FewestThatWriteEveryPriceAndFit) {
  struct Case {
    const char* name;
    std::vector<double> closes;
    int want;
  };
  const Case cases[] = {
      {"whole numbers", {100, 7, -3}, 0},
      {"12.25", {12.25, 10}, 2},
      {"sixteenths", {1.0 / 16, 3.0 / 16, 12.5}, 4},
      {"0.1 + 0.2: its shortest form has 17 decimals", {0.1 + 0.2}, 9},
      {"0.3", {0.3}, 1},
      {"nine decimals do not fit: lowered to 7", {123.456789123, 1}, 7},
      {"nothing fits: 0", {3e9, 1.5}, 0},
      {"NaN and infinities are no prices", {kNaN, kInf, -kInf, 1.5}, 1},
      {"a tenth beside a large price", {0.1, 2e8}, 1},
      {"no prices at all", {kNaN}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KDataRecord> records;
    for (double close : c.closes) {
      records.push_back(Record(1, 1, 1, 1, close));
    }
    EXPECT_EQ(kline_io::AutoDecimals(records.data(), records.size(), false),
              c.want);
  }
  // Only what the builder reads: not a dropped record, and in a close
  // series not the open, high and low.
  const std::vector<KDataRecord> records = {Record(0, 1, 1, 1, 0.125),
                                            Record(1, 0.5, 0.25, 0.001, 1.5)};
  EXPECT_EQ(kline_io::AutoDecimals(records.data(), records.size(), false), 3);
  EXPECT_EQ(kline_io::AutoDecimals(records.data(), records.size(), true), 1);
}

TEST(Report, OneLinePerRecordWithAFate) {
  const std::vector<KDataRecord> records = {Record(1, 10, 10.5, 9.8, 10.25),
                                            Record(0, 1, 1, 1, 1),
                                            Record(3, 10, 10.1, 9.8, kNaN, -1)};
  kline_io::Instrument instrument;
  const Built built = BuildAndClassify(records, instrument);
  struct Sink : kline_io::ByteSink {
    std::string text;
    bool Write(const char* data, std::size_t size) override {
      text.append(data, size);
      return true;
    }
  } sink;
  ASSERT_TRUE(kline_io::WriteReport(
      kline_io::ReportRows(records.data(), records.size(), built.fates.data()),
      sink));
  EXPECT_EQ(
      sink.text,
      "record,date,time,what\n"
      "2,0,54000,dropped (invalid date)\n"
      "3,3,54000,close from the open; volume cleared; close not finite\n");
}

}  // namespace
