// The hand-over of records to BuildTAData through the stand-in.
#include "build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::BarOf;
using test_support::Record;

// The middle record has date 0 and makes no bar, so three records give two bars and its volume of
// 5000 does not count towards the maximum. The last one keeps its bar in spite of the low of
// -1.00.
const std::vector<KDataRecord> kRecords = {
    Record(101, 0, 10.00, 10.50, 9.80, 10.25, 1500.0),
    Record(0, 0, 11.00, 11.00, 11.00, 11.00, 5000.0),
    Record(103, 0, 10.00, 10.60, -1.00, 10.40, 900.0),
};

// The instrument's settings reach the builder: the count source, the series
// kind and the attributes, each seen in what the builder asked for or made.
TEST(KlineIoBuild, InstrumentSettingsReachTheBuilder) {
  // `log` holds the names of the calls in the order they were made, so a reordered call fails too.
  // `nFirstLow` is the first bar's low as a scaled integer: 9.80 becomes 980 with two decimals and
  // 9800 with three, and a close series puts the close of 10.25 there, 1025.
  struct Case {
    const char* name;
    kline_io::Instrument instrument;
    const char* log;
    DUVoriZodo::TALong nFirstLow;
  } cases[] = {
      {"defaults",
       {},
       "GetKData(5) GetCount GetKind GetBarSeries GetAttr",
       980},
      {"count from GetCountEx",
       {2, 0, 0, false, true},
       "GetKData(5) GetCountEx GetKind GetBarSeries GetAttr",
       980},
      {"close series",
       {2, 0, 0, true, false},
       "GetKData(5) GetCount GetKind GetCloseSeries GetAttr",
       1025},
      {"three decimals",
       {3, 0, 0, false, false},
       "GetKData(5) GetCount GetKind GetBarSeries GetAttr",
       9800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DUVoriZodo::CTAData> bars;
    double dMaxVolume = 0.0;
    std::string log;
    ASSERT_EQ(kline_io::Build(kRecords.data(), kRecords.size(), c.instrument,
                              bars, dMaxVolume, &log),
              1);
    EXPECT_EQ(log, c.log);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].GetLow(), c.nFirstLow);
    EXPECT_EQ(BarOf(bars[1]).nDate, 103);
    EXPECT_EQ(dMaxVolume, 1500.0);
  }
}

// Build only returns 0; the reason comes from BuildFailure, which is given the same record count
// and instrument again. The caller passes the option name and the file name that the text shows.
TEST(KlineIoBuild, FailuresSayWhy) {
  kline_io::Instrument tooMany;
  tooMany.decimals = 10;
  std::vector<DUVoriZodo::CTAData> bars;
  double dMaxVolume = 0.0;
  EXPECT_EQ(kline_io::Build(kRecords.data(), kRecords.size(), tooMany, bars,
                            dMaxVolume),
            0);
  EXPECT_EQ(
      kline_io::BuildFailure(kRecords.size(), tooMany, "in.csv", "--decimals"),
      "--decimals 10: BuildTAData takes at most 9 price decimals");
  EXPECT_EQ(kline_io::Build(kRecords.data(), 0, kline_io::Instrument{}, bars,
                            dMaxVolume),
            0);
  EXPECT_EQ(
      kline_io::BuildFailure(0, kline_io::Instrument{}, "in.csv", "--decimals"),
      "in.csv: no records: BuildTAData needs at least one");
}

}  // namespace
