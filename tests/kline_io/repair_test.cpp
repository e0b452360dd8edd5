// What the report makes of the fates that the builder's loop gives (their
// sums, their words, the report's lines), the fit of the price units, and
// the decimals that --decimals auto takes. The fates themselves are the
// builder's, tested with its loops (bar_loop_test.cpp).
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

TEST(Report, CountsTheFates) {
  const Fate fates[] = {
      0,
      kDropped,
      static_cast<Fate>(kOpenFromLastClose | kVolumeCleared |
                        Bit(kNotFiniteShift, kOpen)),
      static_cast<Fate>(kOpenFromLastClose | kHighRaised | kLowRaised |
                        kCloseFromOpen | Bit(kDidNotFitShift, kHigh) |
                        Bit(kDidNotFitShift, kLow)),
      kLowLowered,
      static_cast<Fate>(Bit(kDidNotFitShift, kClose)),  // a fit note alone
  };
  const kline_io::RepairCounts c =
      kline_io::CountFates(fates, sizeof fates / sizeof fates[0]);
  EXPECT_EQ(c.records, 6u);
  EXPECT_EQ(c.bars, 5u);
  EXPECT_EQ(c.dropped, 1u);
  EXPECT_EQ(c.repaired, 3u);
  EXPECT_EQ(c.open, 2u);
  EXPECT_EQ(c.high, 1u);
  EXPECT_EQ(c.low, 2u);  // lowered or raised
  EXPECT_EQ(c.close, 1u);
  EXPECT_EQ(c.volume, 1u);
  EXPECT_EQ(c.pricesDidNotFit, 3u);
  EXPECT_EQ(c.pricesNotFinite, 1u);
  EXPECT_EQ(c.fitDecimals, 9);
  EXPECT_EQ(kline_io::CountsText(c),
            "  dropped: 1  repaired: 3 (open 2, high 1, low 2, close 1, "
            "volume 1)");
  kline_io::RepairCounts later = c;
  later.fitDecimals = 7;
  kline_io::Merge(later, c);
  EXPECT_EQ(later.records, 12u);
  EXPECT_EQ(later.low, 4u);
  EXPECT_EQ(later.pricesNotFinite, 2u);
  EXPECT_EQ(later.fitDecimals, 7);
  EXPECT_EQ(kline_io::FitWarning(later, 8),
            "6 prices do not fit 32-bit price units at 8 decimals; at most 7 "
            "decimals fit every price");
  later.pricesDidNotFit = 1;
  later.fitDecimals = -1;
  EXPECT_EQ(kline_io::FitWarning(later, -2),
            "1 price does not fit 32-bit price units at 0 decimals; no "
            "decimals fit every price");
  later.fitDecimals = 0;
  EXPECT_EQ(kline_io::FitWarning(later, 2),
            "1 price does not fit 32-bit price units at 2 decimals; at most 0 "
            "decimals fit every price");
  EXPECT_EQ(kline_io::DescribeFate(0), "");
  EXPECT_EQ(kline_io::DescribeFate(fates[2]),
            "open from the last close; volume cleared; open not finite");
  EXPECT_EQ(kline_io::DescribeFate(fates[3]),
            "open from the last close; high raised; low raised; close from "
            "the open; high did not fit; low did not fit");
  EXPECT_EQ(kline_io::CountsText(kline_io::RepairCounts{}), "");
  EXPECT_EQ(kline_io::FitWarning(kline_io::RepairCounts{}, 2), "");
}

// The fewest decimals whose units keep the smallest positive price above 0,
// by the builder's own rounding (0.49999999999999994 + 0.5 is 1.0); the
// counts from the loop's notes, and merged as blocks are.
TEST(Report, ZeroWarningNamesTheFewestDecimalsThatKeepPricesAboveZero) {
  struct Case {
    double smallest;
    std::size_t n;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {0.5, 2, -1, "2 prices round to 0 price units at 0 decimals; 0 decimals"},
      {0.49999999999999994, 1, 0,
       "1 price rounds to 0 price units at 0 decimals; 0 decimals"},
      {0.4, 3, 0, "3 prices round to 0 price units at 0 decimals; 1 decimals"},
      {0.04, 1, 1, "1 price rounds to 0 price units at 1 decimals; 2 decimals"},
      {5e-10, 1, 8,
       "1 price rounds to 0 price units at 8 decimals; 9 decimals"},
      {4e-10, 7, 9,
       "7 prices round to 0 price units at 9 decimals; no decimals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smallest);
    kline_io::RepairCounts counts;
    counts.pricesToZero = c.n;
    counts.smallestPositive = c.smallest;
    EXPECT_EQ(kline_io::ZeroWarning(counts, c.decimals),
              std::string(c.text) + " keep every price above 0");
    counts.pricesToZero = 0;
    EXPECT_EQ(kline_io::ZeroWarning(counts, c.decimals), "");
  }

  DUVoriZodo::detail::PriceNotes notes;
  notes.dLowest = -3.0;
  notes.dHighest = 30.5;
  notes.nToZero = 4;
  notes.dSmallestPositive = 0.001;
  kline_io::RepairCounts c;
  kline_io::TakeNotes(notes, c);
  EXPECT_EQ(c.fitDecimals, 7);
  EXPECT_EQ(c.pricesToZero, 4u);
  EXPECT_EQ(c.smallestPositive, 0.001);
  kline_io::RepairCounts later;
  later.pricesToZero = 1;
  later.smallestPositive = 0.002;
  kline_io::Merge(c, later);
  EXPECT_EQ(c.pricesToZero, 5u);
  EXPECT_EQ(c.smallestPositive, 0.001);
  kline_io::Merge(later, c);
  EXPECT_EQ(later.smallestPositive, 0.001);
}

TEST(Report, FitDecimalsAtTheEdges) {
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
    // The extremes as the notes keep them: 0.0 and the price.
    EXPECT_EQ(
        kline_io::FitDecimals(std::min(0.0, c.price), std::max(0.0, c.price)),
        c.fit);
  }
  EXPECT_EQ(kline_io::FitDecimals(0.0, 0.0), 9);  // no prices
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
  const Fate fates[] = {0, kDropped,
                        static_cast<Fate>(kCloseFromOpen | kVolumeCleared |
                                          Bit(kNotFiniteShift, kClose))};
  struct Sink : kline_io::ByteSink {
    std::string text;
    bool Write(const char* data, std::size_t size) override {
      text.append(data, size);
      return true;
    }
  } sink;
  // In two pieces, the second from record 1 on, as block by block.
  std::vector<std::string> pieces(2);
  kline_io::AppendReportLines(records.data(), 1, fates, 0, pieces[0]);
  kline_io::AppendReportLines(records.data() + 1, 2, fates + 1, 1, pieces[1]);
  EXPECT_EQ(pieces[0], "");
  ASSERT_TRUE(kline_io::WriteReport(pieces, sink));
  EXPECT_EQ(
      sink.text,
      "record,date,time,what\n"
      "2,0,54000,dropped (invalid date)\n"
      "3,3,54000,close from the open; volume cleared; close not finite\n");
}

// Every kind at once, in the report's order; a bit that names no kind
// (7) adds no words.
TEST(Report, EveryKindAtOnce) {
  EXPECT_EQ(kline_io::DescribeFate(0xFFFF),
            "dropped (invalid date); open from the last close; high raised; "
            "low lowered; low raised; close from the open; volume cleared; "
            "open did not fit; high did not fit; low did not fit; close did "
            "not fit; open not finite; high not finite; low not finite; close "
            "not finite");
  EXPECT_EQ(kline_io::DescribeFate(0x80), "");
  EXPECT_EQ(kline_io::DescribeFate(0x81), "dropped (invalid date)");
}

// Lines past the formatter's own buffer and its batches of records, in
// pieces as block by block: as the lines put one by one, record number,
// date, time and words.
TEST(Report, ManyLinesAsOneByOne) {
  constexpr std::size_t kCount = 3000, kFirst = 4000000000u;
  std::vector<KDataRecord> records;
  std::vector<Fate> fates;
  std::string expected;
  for (std::size_t i = 0; i < kCount; ++i) {
    const int n = static_cast<int>(i);
    records.push_back(test_support::Record(20240000 + n, -n, 1, 1, 1, 1, 1));
    // Runs without a fate of many lengths, fates of many kinds, the
    // longest line among them.
    const Fate f = i == 1500 ? Fate{0xFFFF}
                   : (i % 3 == 0 || i % 11 == 0)
                       ? static_cast<Fate>((i * 40503u) & 0xFFFF)
                       : Fate{0};
    fates.push_back(f);
    if (f == 0) continue;
    expected += std::to_string(kFirst + i + 1) + "," +
                std::to_string(20240000 + n) + "," + std::to_string(-n) + "," +
                kline_io::DescribeFate(f) + "\n";
  }
  std::string text;
  const std::size_t cuts[] = {0, 1, 700, 701, 2999, kCount};
  for (std::size_t k = 0; k + 1 < sizeof cuts / sizeof cuts[0]; ++k) {
    kline_io::AppendReportLines(records.data() + cuts[k], cuts[k + 1] - cuts[k],
                                fates.data() + cuts[k], kFirst + cuts[k], text);
  }
  EXPECT_GT(text.size(), 100000u);
  EXPECT_EQ(text, expected);
}

}  // namespace
