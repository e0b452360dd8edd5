/*
 * Feeds hand-made records to NormalizeBar and checks its return value and the bar it fills.
 * RunSeries passes records in order and carries the close of each bar made into the next call,
 * while the single-record tests give the last close themselves. Prices are expected as integers,
 * the record's doubles times the multiplier, and one that fails is replaced from the last close or
 * the bar's other prices. Where a refused record must leave the bar alone, the bar is filled with
 * known values first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qoDUVoriZodo/detail.h"
#include "test_support.h"
#include "worked_example.h"

namespace {

using DUVoriZodo::CTAData;
using DUVoriZodo::kNoValue;
using DUVoriZodo::TALong;
using DUVoriZodo::detail::NormalizeBar;

using test_support::BarOf;
using test_support::kInf;
using test_support::kNaN;
using test_support::Record;

// What a case gives of a bar: its prices and volume.
struct Prices {
  TALong nOpen, nHigh, nLow, nClose;
  double dVolume;
};

// The bar's prices and volume (the sign of a zero too) against want; its
// date and time are taken as they are.
void ExpectPrices(const CTAData& bar, const Prices& want) {
  // Starting from the bar itself makes date and time equal in any case, so callers that care check
  // them on their own.
  test_support::Bar expected = BarOf(bar);
  expected.nOpen = want.nOpen;
  expected.nHigh = want.nHigh;
  expected.nLow = want.nLow;
  expected.nClose = want.nClose;
  expected.dVolume = want.dVolume;
  EXPECT_EQ(BarOf(bar), expected);
  // 0.0 == -0.0 holds, so the sign needs its own check.
  EXPECT_EQ(std::signbit(bar.GetVolume()), std::signbit(want.dVolume));
}

// A series of records run through the normaliser as the builder runs it:
// the last close is the close of the bar made last.
struct Row {
  KDataRecord record;
  // Only a check of the carrying: RunSeries compares it with its own running value and passes that
  // one on.
  TALong nLastCloseIn;
  bool yieldsBar;
  Prices want;
};

void RunSeries(const Row* begin, const Row* end, int bCloseOnly,
               int nMultiplier, TALong nFirstLastClose) {
  TALong nLastClose = nFirstLastClose;
  for (const Row* row = begin; row != end; ++row) {
    SCOPED_TRACE("row " + std::to_string(row - begin + 1));
    EXPECT_EQ(nLastClose, row->nLastCloseIn);
    // Sevens in the date, time, prices and volume, so a write by a refused call shows.
    CTAData bar(7, 7, 7, 7, 7, 7, 7.0);
    const int made = NormalizeBar(row->record, bCloseOnly, nMultiplier, 1, 0,
                                  nLastClose, bar);
    ASSERT_EQ(made, row->yieldsBar ? 1 : 0);
    if (!made) {
      ExpectPrices(bar, {7, 7, 7, 7, 7.0});  // untouched
      EXPECT_EQ(bar.GetDate(), 7);
      continue;
    }
    EXPECT_EQ(bar.GetDate(), row->record.nDate);
    EXPECT_EQ(bar.GetTime(), row->record.nTime);
    ExpectPrices(bar, row->want);
    // Not reached for a refused record, so the next one still sees the close of the last bar made.
    nLastClose = bar.GetClose();
  }
}

TEST(NormalizeBar, FullBarsSeries) {
  std::vector<Row> rows;
  for (const test_support::WorkedRow& w : test_support::WorkedExample()) {
    rows.push_back(
        {Record(w.nDate, 93000, w.dOpen, w.dHigh, w.dLow, w.dClose, w.dVolume),
         w.nLastCloseIn,
         w.yieldsBar,
         {w.nOpen, w.nHigh, w.nLow, w.nClose, w.dBarVolume}});
  }
  // Starts from a last close of 990, which is 9.90 at multiplier 100.
  RunSeries(rows.data(), rows.data() + rows.size(), 0, 100, 990);
}

TEST(NormalizeBar, CloseOnlySeriesIgnoresOpenHighLow) {
  // Open, high and low hold 99.0 (and NaN later): never read.
  const Row rows[] = {
      {Record(1, 93000, 99.0, 99.0, 99.0, 3.4567, 200.0),
       3450,
       true,
       {3457, 3457, 3457, 3457, 200.0}},
      {Record(2, 93000, kNaN, -kInf, 1e300, kNaN, 300.0),
       3457,
       true,
       {3457, 3457, 3457, 3457, 300.0}},
      {Record(3, 93000, 99.0, 99.0, 99.0, -2.5, 400.0),
       3457,
       true,
       {3457, 3457, 3457, 3457, 400.0}},
  };
  // 3.4567 * 1000 = 3456.7 rounds to 3457. The NaN close of row 2 and the -2.5 of row 3 are no
  // prices under the pair 1,0, so both bars repeat 3457.
  RunSeries(std::begin(rows), std::end(rows), 1, 1000, 3450);

  CTAData bar;
  // Under the pair 6,1 a negative close is a price: -2.5 * 1000 = -2500 fills all four fields.
  ASSERT_EQ(NormalizeBar(Record(3, 93000, 99.0, 99.0, 99.0, -2.5, 400.0), 1,
                         1000, 6, 1, 3457, bar),
            1);
  ExpectPrices(bar, {-2500, -2500, -2500, -2500, 400.0});
}

TEST(NormalizeBar, InvalidDatesLeaveTheBarUntouched) {
  for (int nDate : {0, -1, -2147483647 - 1}) {
    CTAData bar(1, 2, 3, 4, 5, 6, 7.0, {8.0});
    EXPECT_EQ(
        NormalizeBar(Record(nDate, 93000, 1, 1, 1, 1, 1.0), 0, 1, 1, 0, 5, bar),
        0)
        << nDate;
    EXPECT_EQ(bar.GetDate(), 1);
    ExpectPrices(bar, {3, 4, 5, 6, 7.0});
    EXPECT_EQ(bar.GetValue(0), 8.0);
  }
  // Being positive is enough: 1 is no calendar date, yet it makes a bar.
  for (int nDate : {1, 2147483647}) {
    CTAData bar;
    EXPECT_EQ(
        NormalizeBar(Record(nDate, 93000, 1, 1, 1, 1, 1.0), 0, 1, 1, 0, 5, bar),
        1)
        << nDate;
    EXPECT_EQ(bar.GetDate(), nDate);
  }
}

TEST(NormalizeBar, TimeIsCopiedUntested) {
  for (int nTime : {0, -1, 86401, -2147483647 - 1}) {
    CTAData bar;
    ASSERT_EQ(
        NormalizeBar(Record(5, nTime, 1, 1, 1, 1, 1.0), 0, 1, 1, 0, 5, bar), 1);
    EXPECT_EQ(bar.GetTime(), nTime);
  }
}

TEST(NormalizeBar, RepairsUnderBothCodePairs) {
  // Every record has volume 1.0, which the bar keeps.
  struct Case {
    const char* name;
    double dOpen, dHigh, dLow, dClose;
    int nMultiplier, nClass, nSubClass;
    TALong nLastClose;
    TALong nOpen, nHigh, nLow, nClose;  // the bar
  };
  // In "failing last close is kept" the open 0.00 is no price and becomes the last close 0, which
  // stands although it would fail too; the low then drops from 1040 to 0 so as not to lie above
  // the open. In "out of range prices" the open becomes 77, the close is 1000, and high and low
  // end at the larger and smaller of the two. Multiplier 0 turns each finite price into 0, which
  // fails under 1,0 but stands under 6,1.
  const Case cases[] = {
      {"zero low fails, 1,0", 10, 12, 0, 11, 1, 1, 0, 5, 10, 12, 10, 11},
      {"zero low is a price, 6,1", 10, 12, 0, 11, 1, 6, 1, 5, 10, 12, 0, 11},
      {"negative bar kept, 6,1", -5, -2, -10, -3, 1, 6, 1, 5, -5, -2, -10, -3},
      {"negative bar repaired, 1,0", -5, -2, -10, -3, 1, 1, 0, 5, 5, 5, 5, 5},
      {"ordering applies, 6,1", 5, 10, -3, 8, 1, 6, 1, 5, 5, 10, 5, 8},
      {"ordering applies, 1,0", 5, 10, -3, 8, 1, 1, 0, 5, 5, 10, 5, 8},
      {"all NaN take the last close", kNaN, kNaN, kNaN, kNaN, 100, 1, 0, 1234,
       1234, 1234, 1234, 1234},
      {"failing last close is kept", 0.00, 10.60, 10.40, 10.50, 100, 1, 0, 0, 0,
       1060, 0, 1050},
      {"out of range prices", 1e300, -1e300, kInf, 10.0, 100, 1, 0, 77, 77,
       1000, 77, 1000},
      {"multiplier 0", 10.0, 12.0, 9.0, 11.0, 0, 1, 0, 5, 5, 5, 5, 5},
      {"multiplier 0, 6,1", 10.0, kNaN, 9.0, 11.0, 0, 6, 1, 5, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTAData bar;
    ASSERT_EQ(NormalizeBar(
                  Record(9, 93000, c.dOpen, c.dHigh, c.dLow, c.dClose, 1.0), 0,
                  c.nMultiplier, c.nClass, c.nSubClass, c.nLastClose, bar),
              1);
    ExpectPrices(bar, {c.nOpen, c.nHigh, c.nLow, c.nClose, 1.0});
  }
  // In close-only data an all-NaN record ends at the last close as well.
  CTAData bar;
  ASSERT_EQ(NormalizeBar(Record(9, 93000, kNaN, kNaN, kNaN, kNaN, 1.0), 1, 100,
                         1, 0, 1234, bar),
            1);
  ExpectPrices(bar, {1234, 1234, 1234, 1234, 1.0});
}

TEST(NormalizeBar, Volumes) {
  // A volume of 0 or more stays, infinity included; NaN fails that comparison and is cleared. -0.0
  // compares equal to 0, so it stays with its sign.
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
    ASSERT_EQ(
        NormalizeBar(Record(9, 93000, 1, 1, 1, 1, c.dIn), 0, 1, 1, 0, 5, bar),
        1);
    EXPECT_EQ(bar.GetVolume(), c.dOut);
    EXPECT_EQ(std::signbit(bar.GetVolume()), std::signbit(c.dOut));
  }
}

}  // namespace
