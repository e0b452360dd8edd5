#include "normalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_support.h"

namespace {

using DUVoriZodo::CTAData;
using DUVoriZodo::kNoValue;
using DUVoriZodo::NormalizeBar;
using DUVoriZodo::TALong;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

KDataRecord Record(int nDate, double dVolume, double dOpen, double dHigh,
                   double dLow, double dClose, int nTime = 93000) {
  return test_support::MakeRecord(nDate, nTime, dVolume, dOpen, dHigh, dLow,
                                  dClose);
}

struct Bar {
  TALong nOpen, nHigh, nLow, nClose;
  double dVolume;
};

void ExpectBar(const CTAData& bar, const Bar& want) {
  EXPECT_EQ(bar.GetOpen(), want.nOpen) << "open";
  EXPECT_EQ(bar.GetHigh(), want.nHigh) << "high";
  EXPECT_EQ(bar.GetLow(), want.nLow) << "low";
  EXPECT_EQ(bar.GetClose(), want.nClose) << "close";
  EXPECT_EQ(bar.GetVolume(), want.dVolume) << "volume";
  EXPECT_EQ(std::signbit(bar.GetVolume()), std::signbit(want.dVolume));
}

// A series of records run through the normaliser as the builder runs it:
// the last close is the close of the bar made last.
struct Row {
  KDataRecord record;
  TALong nLastCloseIn;
  bool yieldsBar;
  Bar want;
};

void RunSeries(const Row* begin, const Row* end, int bCloseOnly,
               int nMultiplier, TALong nFirstLastClose) {
  TALong nLastClose = nFirstLastClose;
  for (const Row* row = begin; row != end; ++row) {
    SCOPED_TRACE("row " + std::to_string(row - begin + 1));
    EXPECT_EQ(nLastClose, row->nLastCloseIn);
    CTAData bar(7, 7, 7, 7, 7, 7, 7.0);
    const int made = NormalizeBar(row->record, bCloseOnly, nMultiplier, 1, 0,
                                  nLastClose, bar);
    ASSERT_EQ(made, row->yieldsBar ? 1 : 0);
    if (!made) {
      ExpectBar(bar, {7, 7, 7, 7, 7.0});  // untouched
      EXPECT_EQ(bar.GetDate(), 7);
      continue;
    }
    EXPECT_EQ(bar.GetDate(), row->record.nDate);
    EXPECT_EQ(bar.GetTime(), row->record.nTime);
    ExpectBar(bar, row->want);
    nLastClose = bar.GetClose();
  }
}

TEST(NormalizeBar, FullBarsSeries) {
  const Row rows[] = {
      {Record(101, 1500.0, 10.00, 10.50, 9.80, 10.25),
       990,
       true,
       {1000, 1050, 980, 1025, 1500.0}},
      {Record(102, 1200.0, 10.30, 10.20, 10.40, 10.10),
       1025,
       true,
       {1030, 1030, 1010, 1010, 1200.0}},
      {Record(103, 900.0, 10.00, 10.60, -1.00, 10.40),
       1010,
       true,
       {1000, 1060, 1000, 1040, 900.0}},
      {Record(104, 1100.0, 0.00, 10.80, 10.30, 10.50),
       1040,
       true,
       {1040, 1080, 1030, 1050, 1100.0}},
      {Record(0, 5000.0, 11.00, 11.00, 11.00, 11.00), 1050, false, {}},
      {Record(106, -1.0, kNaN, kNaN, kNaN, 10.60),
       1050,
       true,
       {1050, 1060, 1050, 1060, 0.0}},
      {Record(107, kNaN, 10.125, 10.40, 10.00, 0.00),
       1060,
       true,
       {1013, 1040, 1000, 1013, 0.0}},
  };
  RunSeries(std::begin(rows), std::end(rows), 0, 100, 990);
}

TEST(NormalizeBar, CloseOnlySeriesIgnoresOpenHighLow) {
  // Open, high and low hold 99.0 (and NaN later): never read.
  const Row rows[] = {
      {Record(1, 200.0, 99.0, 99.0, 99.0, 3.4567),
       3450,
       true,
       {3457, 3457, 3457, 3457, 200.0}},
      {Record(2, 300.0, kNaN, -kInf, 1e300, kNaN),
       3457,
       true,
       {3457, 3457, 3457, 3457, 300.0}},
      {Record(3, 400.0, 99.0, 99.0, 99.0, -2.5),
       3457,
       true,
       {3457, 3457, 3457, 3457, 400.0}},
  };
  RunSeries(std::begin(rows), std::end(rows), 1, 1000, 3450);

  CTAData bar;
  ASSERT_EQ(NormalizeBar(Record(3, 400.0, 99.0, 99.0, 99.0, -2.5), 1, 1000, 6,
                         1, 3457, bar),
            1);
  ExpectBar(bar, {-2500, -2500, -2500, -2500, 400.0});
}

TEST(NormalizeBar, InvalidDatesLeaveTheBarUntouched) {
  for (int nDate : {0, -1, -2147483647 - 1}) {
    CTAData bar(1, 2, 3, 4, 5, 6, 7.0, {8.0});
    EXPECT_EQ(NormalizeBar(Record(nDate, 1.0, 1, 1, 1, 1), 0, 1, 1, 0, 5, bar),
              0)
        << nDate;
    EXPECT_EQ(bar.GetDate(), 1);
    ExpectBar(bar, {3, 4, 5, 6, 7.0});
    EXPECT_EQ(bar.GetValue(0), 8.0);
  }
  for (int nDate : {1, 2147483647}) {
    CTAData bar;
    EXPECT_EQ(NormalizeBar(Record(nDate, 1.0, 1, 1, 1, 1), 0, 1, 1, 0, 5, bar),
              1)
        << nDate;
    EXPECT_EQ(bar.GetDate(), nDate);
  }
}

TEST(NormalizeBar, TimeIsCopiedUntested) {
  for (int nTime : {0, -1, 86401, -2147483647 - 1}) {
    CTAData bar;
    ASSERT_EQ(
        NormalizeBar(Record(5, 1.0, 1, 1, 1, 1, nTime), 0, 1, 1, 0, 5, bar), 1);
    EXPECT_EQ(bar.GetTime(), nTime);
  }
}

TEST(NormalizeBar, RepairsUnderBothCodePairs) {
  struct Case {
    const char* name;
    double dOpen, dHigh, dLow, dClose;
    int nMultiplier, nClass, nSubClass;
    TALong nLastClose;
    Bar want;
  };
  const Case cases[] = {
      {"zero low fails under 1,0",
       10,
       12,
       0,
       11,
       1,
       1,
       0,
       5,
       {10, 12, 10, 11, 1.0}},
      {"zero low is a price under 6,1",
       10,
       12,
       0,
       11,
       1,
       6,
       1,
       5,
       {10, 12, 0, 11, 1.0}},
      {"negative bar kept under 6,1",
       -5,
       -2,
       -10,
       -3,
       1,
       6,
       1,
       5,
       {-5, -2, -10, -3, 1.0}},
      {"negative bar repaired under 1,0",
       -5,
       -2,
       -10,
       -3,
       1,
       1,
       0,
       5,
       {5, 5, 5, 5, 1.0}},
      {"ordering applies under 6,1",
       5,
       10,
       -3,
       8,
       1,
       6,
       1,
       5,
       {5, 10, 5, 8, 1.0}},
      {"ordering applies under 1,0",
       5,
       10,
       -3,
       8,
       1,
       1,
       0,
       5,
       {5, 10, 5, 8, 1.0}},
      {"all NaN take the last close",
       kNaN,
       kNaN,
       kNaN,
       kNaN,
       100,
       1,
       0,
       1234,
       {1234, 1234, 1234, 1234, 1.0}},
      {"failing last close is kept",
       0.00,
       10.60,
       10.40,
       10.50,
       100,
       1,
       0,
       0,
       {0, 1060, 0, 1050, 1.0}},
      {"out of range prices",
       1e300,
       -1e300,
       kInf,
       10.0,
       100,
       1,
       0,
       77,
       {77, 1000, 77, 1000, 1.0}},
      {"multiplier 0", 10.0, 12.0, 9.0, 11.0, 0, 1, 0, 5, {5, 5, 5, 5, 1.0}},
      {"multiplier 0 under 6,1",
       10.0,
       kNaN,
       9.0,
       11.0,
       0,
       6,
       1,
       5,
       {0, 0, 0, 0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTAData bar;
    ASSERT_EQ(
        NormalizeBar(Record(9, 1.0, c.dOpen, c.dHigh, c.dLow, c.dClose), 0,
                     c.nMultiplier, c.nClass, c.nSubClass, c.nLastClose, bar),
        1);
    ExpectBar(bar, c.want);
  }
  // In close-only data an all-NaN record ends at the last close as well.
  CTAData bar;
  ASSERT_EQ(NormalizeBar(Record(9, 1.0, kNaN, kNaN, kNaN, kNaN), 1, 100, 1, 0,
                         1234, bar),
            1);
  ExpectBar(bar, {1234, 1234, 1234, 1234, 1.0});
}

TEST(NormalizeBar, Volumes) {
  const struct {
    const char* name;
    double dIn, dOut;
  } cases[] = {
      {"-0.0 stays", -0.0, -0.0},   {"0.0 stays", 0.0, 0.0},
      {"1e15 stays", 1e15, 1e15},   {"+inf stays", kInf, kInf},
      {"-1.0 cleared", -1.0, 0.0},  {"NaN cleared", kNaN, 0.0},
      {"-inf cleared", -kInf, 0.0}, {"sentinel cleared", -2147483648.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTAData bar;
    ASSERT_EQ(NormalizeBar(Record(9, c.dIn, 1, 1, 1, 1), 0, 1, 1, 0, 5, bar),
              1);
    EXPECT_EQ(bar.GetVolume(), c.dOut);
    EXPECT_EQ(std::signbit(bar.GetVolume()), std::signbit(c.dOut));
  }
}

}  // namespace
