#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "no_access_page.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "test_support.h"
#include "worked_example.h"

namespace {

using DUVoriZodo::CDataCheckUtil;
using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;

using test_support::kInf;
using test_support::kNaN;
using test_support::Record;

constexpr int kKType = 5;

using test_support::BarOf;

// What a table gives of a bar: its date and prices.
struct Prices {
  TALong nDate, nOpen, nHigh, nLow, nClose;
};

std::vector<Prices> PricesOf(const std::vector<CTAData>& bars) {
  std::vector<Prices> out;
  for (const CTAData& b : bars) {
    out.push_back(
        {b.GetDate(), b.GetOpen(), b.GetHigh(), b.GetLow(), b.GetClose()});
  }
  return out;
}

// Each bar's date and prices against the table; its time and volume are
// taken as they are.
void ExpectPrices(const std::vector<CTAData>& bars,
                  const std::vector<Prices>& want) {
  ASSERT_EQ(bars.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("bar " + std::to_string(i));
    test_support::Bar expected = BarOf(bars[i]);
    expected.nDate = want[i].nDate;
    expected.nOpen = want[i].nOpen;
    expected.nHigh = want[i].nHigh;
    expected.nLow = want[i].nLow;
    expected.nClose = want[i].nClose;
    EXPECT_EQ(BarOf(bars[i]), expected);
  }
}

// Bars that a caller held before the call, with values of their own.
std::vector<CTAData> FormerBars() {
  return std::vector<CTAData>(3, CTAData(1, 2, 3, 4, 5, 6, 7.0, {8.0, 9.0}));
}

// One instrument in the stand-in quote library: a bar series and a close
// series over the given records, class 1 / subclass 0, 2 decimals.
struct Instrument {
  explicit Instrument(std::vector<KDataRecord> bars,
                      std::vector<KDataRecord> closes = {})
      : barRecords(std::move(bars)), closeRecords(std::move(closes)) {
    series.nKind = 0;
    series.nCount = static_cast<int>(barRecords.size());
    series.nCountEx = series.nCount;
    series.pBarSeries = barRecords.data();
    series.pCloseSeries = closeRecords.empty() ? nullptr : closeRecords.data();
    key.SetAttr(1, 0, 2);
    Apply();
  }
  void Apply() { key.SetSeries(kKType, series); }

  int Build(std::vector<CTAData>& bars, double* pMaxVolume, int bCountEx = 0,
            int nKType = kKType) {
    key.ClearLog();
    return BuildTAData(bars, &key, nKType, pMaxVolume, bCountEx);
  }

  std::vector<KDataRecord> barRecords;
  std::vector<KDataRecord> closeRecords;
  QuoteSeries series;
  CDuzudIvo2 key;
};

// The worked example's first three records.
const std::vector<KDataRecord> kThreeRecords = [] {
  std::vector<KDataRecord> records = test_support::WorkedExampleRecords(1500);
  records.resize(3);
  return records;
}();

// The whole worked example end to end: six bars from seven records.
TEST(BuildTAData, BuildsOneBarPerRecordWithAValidDate) {
  Instrument instrument(test_support::WorkedExampleRecords(1500));
  std::vector<CTAData> bars = FormerBars();
  double dMaxVolume = 0.0;
  ASSERT_EQ(instrument.Build(bars, &dMaxVolume), 1);
  const std::vector<test_support::Bar> want =
      test_support::WorkedExampleBars(1500);
  ASSERT_EQ(bars.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(BarOf(bars[i]), want[i]) << "bar " << i;
  }
  EXPECT_EQ(dMaxVolume, 1500.0);
  EXPECT_EQ(bars.capacity(), 7u);  // storage for count bars, obtained once
  for (const CTAData& bar : bars) {
    EXPECT_EQ(bar.GetTime(), 1500);
    EXPECT_EQ(bar.GetValue(0), DUVoriZodo::kNoVolume) << "no values";
  }
  EXPECT_EQ(instrument.key.CallLog(),
            "GetKData(5) GetCount GetKind GetBarSeries GetAttr");
}

TEST(BuildTAData, Failures) {
  struct Case {
    const char* name;
    std::function<void(Instrument&)> setup;
    bool nullKey;
    const char* log;
  } cases[] = {
      {"null key", [](Instrument&) {}, true, ""},
      {"no K-line interface",
       [](Instrument& in) { in.key.RemoveSeries(kKType); }, false,
       "GetKData(5)"},
      {"null record array",
       [](Instrument& in) {
         in.series.pBarSeries = nullptr;
         in.Apply();
       },
       false, "GetKData(5) GetCount GetKind GetBarSeries"},
      {"count 0",
       [](Instrument& in) {
         in.series.nCount = 0;
         in.Apply();
       },
       false, "GetKData(5) GetCount GetKind GetBarSeries"},
      {"count -1",
       [](Instrument& in) {
         in.series.nCount = -1;
         in.Apply();
       },
       false, "GetKData(5) GetCount GetKind GetBarSeries"},
      {"count INT_MIN",
       [](Instrument& in) {
         in.series.nCount = std::numeric_limits<int>::min();
         in.Apply();
       },
       false, "GetKData(5) GetCount GetKind GetBarSeries"},
      {"no attributes", [](Instrument& in) { in.key.SetAttr(nullptr); }, false,
       "GetKData(5) GetCount GetKind GetBarSeries GetAttr"},
      {"10 decimals", [](Instrument& in) { in.key.SetAttr(1, 0, 10); }, false,
       "GetKData(5) GetCount GetKind GetBarSeries GetAttr"},
      {"INT_MAX decimals",
       [](Instrument& in) {
         in.key.SetAttr(1, 0, std::numeric_limits<int>::max());
       },
       false, "GetKData(5) GetCount GetKind GetBarSeries GetAttr"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instrument instrument(kThreeRecords);
    c.setup(instrument);
    instrument.key.ClearLog();
    std::vector<CTAData> bars = FormerBars();
    double dMaxVolume = 42.0;
    EXPECT_EQ(BuildTAData(bars, c.nullKey ? nullptr : &instrument.key, kKType,
                          &dMaxVolume, 0),
              0);
    EXPECT_TRUE(bars.empty());
    EXPECT_EQ(bars.capacity(), 0u) << "the former storage is released";
    EXPECT_EQ(dMaxVolume, -1.0);
    EXPECT_EQ(instrument.key.CallLog(), c.log);
  }
}

TEST(BuildTAData, CountSourceFollowsCountEx) {
  Instrument instrument(kThreeRecords);
  instrument.series.nCount = 1;
  instrument.series.nCountEx = 2;
  instrument.Apply();
  const struct {
    int bCountEx;
    std::size_t bars;
    const char* log;
  } cases[] = {
      {0, 1, "GetKData(5) GetCount GetKind GetBarSeries GetAttr"},
      {1, 2, "GetKData(5) GetCountEx GetKind GetBarSeries GetAttr"},
      {-1, 2, "GetKData(5) GetCountEx GetKind GetBarSeries GetAttr"},
      {7, 2, "GetKData(5) GetCountEx GetKind GetBarSeries GetAttr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bCountEx);
    std::vector<CTAData> bars;
    ASSERT_EQ(instrument.Build(bars, nullptr, c.bCountEx), 1);
    EXPECT_EQ(bars.size(), c.bars);
    EXPECT_EQ(instrument.key.CallLog(), c.log);
  }
}

TEST(BuildTAData, KindOneReadsTheCloseSeries) {
  // The close series repeats the dates with closes 20.00 and 21.00 and
  // garbage in open, high and low; the bar series has other prices.
  Instrument instrument({Record(1, 1500, 10.0, 11.0, 9.0, 10.5, 100.0),
                         Record(2, 1500, 10.5, 12.0, 10.0, 11.0, 100.0)},
                        {Record(1, 1500, kNaN, -5.0, 1e300, 20.0, 100.0),
                         Record(2, 1500, 99.0, 0.0, -1.0, 21.0, 100.0)});
  const std::vector<Prices> fromCloses = {{1, 2000, 2000, 2000, 2000},
                                          {2, 2100, 2100, 2100, 2100}};
  const std::vector<Prices> fromBars = {{1, 1000, 1100, 900, 1050},
                                        {2, 1050, 1200, 1000, 1100}};
  const struct {
    int nKind;
    const char* series;
    const std::vector<Prices>& want;
  } cases[] = {
      {1, "GetCloseSeries", fromCloses},
      {0, "GetBarSeries", fromBars},
      {2, "GetBarSeries", fromBars},
      {-1, "GetBarSeries", fromBars},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nKind);
    instrument.series.nKind = c.nKind;
    instrument.Apply();
    std::vector<CTAData> bars;
    ASSERT_EQ(instrument.Build(bars, nullptr), 1);
    ExpectPrices(bars, c.want);
    EXPECT_EQ(instrument.key.CallLog(), std::string("GetKData(5) GetCount "
                                                    "GetKind ") +
                                            c.series + " GetAttr");
  }
}

TEST(BuildTAData, KTypeReachesTheQuoteLibraryUnchanged) {
  for (int nKType : {0, -7, 2147483647}) {
    Instrument instrument(kThreeRecords);
    instrument.key.SetSeries(nKType, instrument.series);
    std::vector<CTAData> bars;
    ASSERT_EQ(instrument.Build(bars, nullptr, 0, nKType), 1);
    EXPECT_EQ(
        instrument.key.CallLog().substr(0, 10 + std::to_string(nKType).size()),
        "GetKData(" + std::to_string(nKType) + ")");
  }
}

TEST(BuildTAData, ReadsOnlyCountRecords) {
  // Behind the count: a record that would be a bar with a huge volume, and
  // would supply the initial last close (the records before have none).
  Instrument instrument({Record(1, 1500, kNaN, 11.0, 9.0, kNaN, 5.0),
                         Record(0, 1500, 1.0, 1.0, 1.0, 1.0, 5.0),
                         Record(3, 1500, 30.0, 31.0, 29.0, 30.5, 1e9)});
  instrument.series.nCount = 2;
  instrument.Apply();
  std::vector<CTAData> bars;
  double dMaxVolume = 0.0;
  ASSERT_EQ(instrument.Build(bars, &dMaxVolume), 1);
  // No valid close within the count: the initial last close is 0.
  ExpectPrices(bars, {{1, 0, 1100, 0, 0}});
  EXPECT_EQ(dMaxVolume, 5.0);
  EXPECT_EQ(bars.capacity(), 2u);
}

// The records of `instrument` built from ordinary memory, then from a copy
// cut after byte nReadable of its last record by a no-access page: a read
// beyond the cut faults, and the bars must be the same.
void ExpectSameBarsBeforeNoAccessPage(Instrument& instrument,
                                      const std::vector<KDataRecord>& records,
                                      std::size_t nReadable, int bCountEx) {
  std::vector<CTAData> want;
  double dWantMax = 0.0;
  ASSERT_EQ(instrument.Build(want, &dWantMax, bCountEx), 1);
  test_support::RecordsBeforeNoAccessPage guarded(records, nReadable);
  instrument.series.pBarSeries = instrument.series.pCloseSeries =
      guarded.data();
  instrument.Apply();
  std::vector<CTAData> bars;
  double dMaxVolume = 0.0;
  ASSERT_EQ(instrument.Build(bars, &dMaxVolume, bCountEx), 1);
  ASSERT_EQ(bars.size(), want.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(BarOf(bars[i]), BarOf(want[i])) << "bar " << i;
  }
  EXPECT_EQ(dMaxVolume, dWantMax);
}

// The array ends at a no-access page with the count's last record.
TEST(BuildTAData, ReadsNothingAtOrBeyondTheCount) {
  for (int nKind : {0, 1}) {
    for (int bCountEx : {0, 1}) {
      SCOPED_TRACE("kind " + std::to_string(nKind) + " bCountEx " +
                   std::to_string(bCountEx));
      Instrument instrument(kThreeRecords, kThreeRecords);
      instrument.series.nKind = nKind;
      instrument.Apply();
      ExpectSameBarsBeforeNoAccessPage(instrument, kThreeRecords,
                                       sizeof(KDataRecord), bCountEx);
    }
  }
}

// A record with an invalid date is read no further than its date, and in a
// close series no record beyond its close (bytes 40 to 63 unread). Pages are
// protected whole and the records are contiguous, so only the last record of
// an array can be cut: each record is made the last in turn (the series of
// the first k records, for each k) and cut after its close or, for an
// invalid date, after the date and the 4 padding bytes behind it (byte 8,
// the finest cut that keeps the doubles aligned; no field lies in those
// bytes). A valid record of a bar series is read whole.
TEST(BuildTAData, ReadsNoRecordFurtherThanItNeeds) {
  const std::vector<KDataRecord> records = {
      Record(0, 1500, 1.0, 1.0, 1.0, 50.0, 100.0),
      Record(2, 1500, 1.0, 1.0, 1.0, kNaN, 100.0),
      Record(-5, 1500, 1.0, 1.0, 1.0, 60.0, 100.0),
      Record(4, 1500, kNaN, kNaN, kNaN, 10.25, 100.0),
      Record(DUVoriZodo::kNoValue, 1500, 1, 1, 1, 70.0, 100.0),
      Record(6, 1500, 1.0, 1.0, 1.0, 11.0, 100.0),
  };
  for (int nKind : {0, 1}) {
    for (std::size_t k = 1; k <= records.size(); ++k) {
      SCOPED_TRACE("kind " + std::to_string(nKind) + ", records 1 to " +
                   std::to_string(k));
      const std::vector<KDataRecord> prefix(
          records.begin(), records.begin() + static_cast<std::ptrdiff_t>(k));
      Instrument instrument(prefix, prefix);
      instrument.series.nKind = nKind;
      instrument.Apply();
      std::size_t nReadable = sizeof(KDataRecord);
      if (!CDataCheckUtil::IsDateValid(prefix.back().nDate)) {
        nReadable = offsetof(KDataRecord, nTime);
      } else if (nKind == 1) {
        nReadable = offsetof(KDataRecord, dOpen);
      }
      ExpectSameBarsBeforeNoAccessPage(instrument, prefix, nReadable, 0);
    }
  }
}

TEST(BuildTAData, InitialLastCloseIsInPriceUnits) {
  // A first bar without an open takes the first valid close, scaled: 1025,
  // not the unscaled 10 (which would also drag the low down to 10).
  Instrument instrument({Record(101, 1500, kNaN, 10.50, 9.80, 10.25, 100.0),
                         Record(102, 1500, kNaN, 10.60, 10.00, 10.40, 100.0)});
  std::vector<CTAData> bars;
  ASSERT_EQ(instrument.Build(bars, nullptr), 1);
  ExpectPrices(bars,
               {{101, 1025, 1050, 980, 1025}, {102, 1025, 1060, 1000, 1040}});
}

TEST(BuildTAData, InitialLastCloseSkipsInvalidDatesAndCloses) {
  // The first record has a valid close but no valid date, the second a
  // valid date but a close of 0.004 (0 in price units): the third supplies
  // the last close for the first bar, which is the second record's.
  Instrument instrument({Record(0, 1500, 1.0, 1.0, 1.0, 50.0, 100.0),
                         Record(2, 1500, kNaN, 10.0, 9.0, 0.004, 100.0),
                         Record(3, 1500, 12.0, 12.5, 11.5, 12.25, 100.0)});
  std::vector<CTAData> bars;
  ASSERT_EQ(instrument.Build(bars, nullptr), 1);
  ExpectPrices(bars, {{2, 1225, 1225, 900, 1225}, {3, 1200, 1250, 1150, 1225}});
}

TEST(BuildTAData, LastCloseCarriesOverSkippedRecords) {
  Instrument instrument({Record(1, 1500, 10.0, 10.5, 9.5, 10.2, 100.0),
                         Record(-5, 1500, 50.0, 50.0, 50.0, 50.0, 100.0),
                         Record(3, 1500, kNaN, 11.0, 10.0, 10.8, 100.0)});
  std::vector<CTAData> bars;
  ASSERT_EQ(instrument.Build(bars, nullptr), 1);
  ExpectPrices(bars, {{1, 1000, 1050, 950, 1020}, {3, 1020, 1100, 1000, 1080}});
}

TEST(BuildTAData, PriceMultiplier) {
  const struct {
    int nDecimals;
    double dClose;
    TALong want;
  } cases[] = {{0, 1.5, 2},
               {-2, 1.5, 2},
               {std::numeric_limits<int>::min(), 1.5, 2},
               {2, 1.5, 150},
               {9, 2.147483647, 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nDecimals);
    Instrument instrument({Record(1, 1500, kNaN, kNaN, kNaN, c.dClose, 100.0)});
    instrument.key.SetAttr(6, 1, c.nDecimals);  // every non-sentinel counts
    std::vector<CTAData> bars;
    ASSERT_EQ(instrument.Build(bars, nullptr), 1);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].GetClose(), c.want);
  }
}

TEST(BuildTAData, MaximumVolume) {
  const struct {
    const char* name;
    std::vector<double> volumes;
    double want;
  } cases[] = {
      {"5, 0, 7.5", {5.0, 0.0, 7.5}, 7.5},
      {"7.5, 5, 0", {7.5, 5.0, 0.0}, 7.5},
      {"0, 7.5, 5", {0.0, 7.5, 5.0}, 7.5},
      {"single 0", {0.0}, 0.0},
      // The maximum takes each volume that it is not greater than.
      {"-0 then 0", {-0.0, 0.0}, 0.0},
      {"0 then -0", {0.0, -0.0}, -0.0},
      {"single -0", {-0.0}, -0.0},
      {"cleared volumes", {-3.0, kNaN, -kInf}, 0.0},
      {"+inf", {1.0, kInf}, kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KDataRecord> records;
    for (double v : c.volumes)
      records.push_back(Record(1, 1500, 1, 1, 1, 1, v));
    Instrument instrument(records);
    std::vector<CTAData> bars;
    double dMaxVolume = 0.0;
    ASSERT_EQ(instrument.Build(bars, &dMaxVolume), 1);
    EXPECT_EQ(dMaxVolume, c.want);
    EXPECT_EQ(std::signbit(dMaxVolume), std::signbit(c.want));
    EXPECT_EQ(bars.size(), c.volumes.size());
  }
}

TEST(BuildTAData, NoValidDateSucceedsEmpty) {
  Instrument instrument({Record(0, 1500, 1, 1, 1, 1, 100.0),
                         Record(0, 1500, 2, 2, 2, 2, 100.0),
                         Record(0, 1500, 3, 3, 3, 3, 100.0)});
  std::vector<CTAData> bars = FormerBars();
  double dMaxVolume = 0.0;
  EXPECT_EQ(instrument.Build(bars, &dMaxVolume), 1);
  EXPECT_TRUE(bars.empty());
  EXPECT_EQ(dMaxVolume, -1.0);
}

TEST(BuildTAData, NullMaxVolumeGivesTheSameBars) {
  Instrument instrument(kThreeRecords);
  std::vector<CTAData> withMax, withoutMax;
  double dMaxVolume = 0.0;
  ASSERT_EQ(instrument.Build(withMax, &dMaxVolume), 1);
  ASSERT_EQ(instrument.Build(withoutMax, nullptr), 1);
  ExpectPrices(withoutMax, PricesOf(withMax));
}

// Each of the seven calls, under both count sources and both series kinds:
// where the call is made its exception reaches the caller unchanged, and
// where it is not the build succeeds.
TEST(BuildTAData, QuoteLibraryExceptionsPassThrough) {
  for (QuoteCall call :
       {QuoteCall::kGetKData, QuoteCall::kGetCount, QuoteCall::kGetCountEx,
        QuoteCall::kGetKind, QuoteCall::kGetCloseSeries,
        QuoteCall::kGetBarSeries, QuoteCall::kGetAttr}) {
    for (int bCountEx : {0, 1}) {
      for (int nKind : {0, 1}) {
        const std::string name = CDuzudIvo2::CallName(call);
        SCOPED_TRACE(name + " bCountEx " + std::to_string(bCountEx) + " kind " +
                     std::to_string(nKind));
        const bool bMade =
            !(call == QuoteCall::kGetCount && bCountEx) &&
            !(call == QuoteCall::kGetCountEx && !bCountEx) &&
            !(call == QuoteCall::kGetCloseSeries && nKind != 1) &&
            !(call == QuoteCall::kGetBarSeries && nKind == 1);
        Instrument instrument(kThreeRecords, kThreeRecords);
        instrument.series.nKind = nKind;
        instrument.Apply();
        instrument.key.ThrowOn(call);
        std::vector<CTAData> bars = FormerBars();
        double dMaxVolume = 42.0;
        if (!bMade) {
          EXPECT_EQ(instrument.Build(bars, &dMaxVolume, bCountEx), 1);
          EXPECT_EQ(bars.size(), 3u);
          continue;
        }
        try {
          instrument.Build(bars, &dMaxVolume, bCountEx);
          ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), "stand-in: " + name);
        }
        EXPECT_TRUE(bars.empty());
        EXPECT_EQ(bars.capacity(), 0u);
        EXPECT_EQ(dMaxVolume, -1.0);
      }
    }
  }
}

// Every delivered bar holds the invariants whatever the record prices are.
TEST(BuildTAData, InvariantsOverGeneratedRecords) {
  const double specials[] = {kNaN,        kInf,         -kInf,        0.0,
                             -0.0,        -1.0,         -10.5,        1e300,
                             -1e300,      3e7,          0.004,        0.005,
                             21474836.47, 21474836.475, -2147483648.0};
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<double> around(5.0, 15.0);
  auto price = [&]() {
    return rng() % 5 == 0 ? specials[rng() % std::size(specials)] : around(rng);
  };
  std::vector<KDataRecord> records;
  for (int i = 0; i < 4000; ++i) {
    const int nDate = rng() % 10 == 0 ? -static_cast<int>(rng() % 3) : i + 1;
    records.push_back(Record(nDate, 1500, price(), price(), price(), price(),
                             rng() % 4 == 0 ? price() : around(rng) * 100));
  }
  const struct {
    int nClass, nSubClass, nKind;
  } cases[] = {{1, 0, 0}, {6, 1, 0}, {1, 0, 1}, {6, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("codes " + std::to_string(c.nClass) + "," +
                 std::to_string(c.nSubClass) + " kind " +
                 std::to_string(c.nKind));
    Instrument instrument(records, records);
    instrument.key.SetAttr(c.nClass, c.nSubClass, 2);
    instrument.series.nKind = c.nKind;
    instrument.Apply();
    std::vector<CTAData> bars;
    double dMaxVolume = 0.0;
    ASSERT_EQ(instrument.Build(bars, &dMaxVolume), 1);

    std::size_t next = 0;
    double dLargest = -1.0;
    for (const KDataRecord& r : records) {
      if (!CDataCheckUtil::IsDateValid(r.nDate)) continue;
      ASSERT_LT(next, bars.size());
      const CTAData& b = bars[next++];
      ASSERT_EQ(b.GetDate(), r.nDate);
      ASSERT_LE(b.GetLow(), b.GetOpen());
      ASSERT_LE(b.GetLow(), b.GetClose());
      ASSERT_GE(b.GetHigh(), b.GetOpen());
      ASSERT_GE(b.GetHigh(), b.GetClose());
      ASSERT_EQ(CDataCheckUtil::IsVolumeValid(b.GetVolume()), 1);
      if (c.nKind == 1) {
        ASSERT_EQ(b.GetOpen(), b.GetClose());
        ASSERT_EQ(b.GetHigh(), b.GetClose());
        ASSERT_EQ(b.GetLow(), b.GetClose());
      }
      if (!(dLargest > b.GetVolume())) dLargest = b.GetVolume();
    }
    EXPECT_EQ(next, bars.size());
    EXPECT_EQ(dMaxVolume, dLargest);
  }
}

}  // namespace
