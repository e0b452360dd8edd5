/*
 * Checks how ToPriceUnits turns a price and a multiplier into whole price units, mainly at the
 * points where rounding can go wrong. The cases expect halves to round away from zero, and
 * kNoValue for a scaled price that is not finite or rounds outside -2147483647 to 2147483647. Each
 * test fills a local table of cases and hands it to RunCases, which makes one call a row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "qoDUVoriZodo/detail.h"
#include "test_support.h"

namespace {

using DUVoriZodo::kNoValue;
using DUVoriZodo::TALong;
using DUVoriZodo::detail::ToPriceUnits;

using test_support::FromBits;
using test_support::kInf;
using test_support::kNaN;
// Steps along the number line, not in magnitude: Below(-0.5) lies farther from zero than -0.5,
// Above(-0.5) nearer.
double Below(double d) { return std::nextafter(d, -INFINITY); }
double Above(double d) { return std::nextafter(d, INFINITY); }

struct Case {
  const char* name;
  double dPrice;
  int nMultiplier;
  TALong want;
};

void RunCases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row.
    EXPECT_EQ(ToPriceUnits(c->dPrice, c->nMultiplier), c->want)
        << c->name << " (price " << c->dPrice << " x " << c->nMultiplier << ")";
  }
}

TEST(ToPriceUnits, RoundsHalfAwayFromZero) {
  // -2147483647.5 would round to -2147483648, which a signed 32-bit integer can hold, yet kNoValue
  // is expected.
  const Case cases[] = {
      {"0.0", 0.0, 1, 0},
      {"-0.0", -0.0, 1, 0},
      {"0.4", 0.4, 1, 0},
      {"-0.4", -0.4, 1, 0},
      {"0.5", 0.5, 1, 1},
      {"-0.5", -0.5, 1, -1},
      {"2.5", 2.5, 1, 3},
      {"-2.5", -2.5, 1, -3},
      {"1.4999999999999998", Below(1.5), 1, 1},
      {"NaN", kNaN, 1, kNoValue},
      {"-NaN", FromBits(0xFFF8000000000000u), 1, kNoValue},
      {"+inf", kInf, 1, kNoValue},
      {"-inf", -kInf, 1, kNoValue},
      {"2147483647.4", 2147483647.4, 1, 2147483647},
      {"2147483647.5", 2147483647.5, 1, kNoValue},
      {"-2147483647.4", -2147483647.4, 1, -2147483647},
      {"-2147483647.5", -2147483647.5, 1, kNoValue},
      {"-2147483648.5", -2147483648.5, 1, kNoValue},
      {"1e300", 1e300, 1, kNoValue},
      {"-1e300", -1e300, 1, kNoValue},
      {"smallest subnormal", FromBits(1), 1, 0},
      {"negative smallest subnormal", FromBits(0x8000000000000001u), 1, 0},
  };
  RunCases(std::begin(cases), std::end(cases));
}

// Each sum is rounded to double before the truncation: the largest double
// below one half plus 0.5 is exactly 1.0 in double precision.
TEST(ToPriceUnits, HalfwayProbes) {
  // For negative prices the labels go by magnitude, hence the swapped helpers. Doubles near 2.5
  // are spaced more widely than near 0.5, so Below(2.5) plus 0.5 stays under 3 and gives 2.
  const Case cases[] = {
      {"below 0.5", Below(0.5), 1, 1},
      {"at 0.5", 0.5, 1, 1},
      {"above 0.5", Above(0.5), 1, 1},
      {"below -0.5", Above(-0.5), 1, -1},
      {"at -0.5", -0.5, 1, -1},
      {"above -0.5", Below(-0.5), 1, -1},
      {"below 0.5 by two ulps", Below(Below(0.5)), 1, 0},
      {"below 2.5", Below(2.5), 1, 2},
      {"at 2.5", 2.5, 1, 3},
      {"above 2.5", Above(2.5), 1, 3},
      {"below -2.5", Above(-2.5), 1, -2},
      {"at -2.5", -2.5, 1, -3},
      {"above -2.5", Below(-2.5), 1, -3},
      {"below 2147483647.5", Below(2147483647.5), 1, 2147483647},
      {"at 2147483647.5", 2147483647.5, 1, kNoValue},
      {"above 2147483647.5", Above(2147483647.5), 1, kNoValue},
      {"below -2147483647.5", Above(-2147483647.5), 1, -2147483647},
      {"at -2147483647.5", -2147483647.5, 1, kNoValue},
      {"above -2147483647.5", Below(-2147483647.5), 1, kNoValue},
  };
  RunCases(std::begin(cases), std::end(cases));
  EXPECT_EQ(Below(0.5), 0.49999999999999994);
}

TEST(ToPriceUnits, ScaledByTheMultiplier) {
  // 10.125 x 100 is exactly 1012.5 and becomes 1013. A multiplier of 0 gives 0 for a finite price,
  // but NaN or infinity times 0 is NaN, hence kNoValue.
  const Case cases[] = {
      // 1.005 x 100 is 100.49999999999999 in double precision.
      {"1.005 x 100", 1.005, 100, 100},
      {"10.125 x 100", 10.125, 100, 1013},
      {"-10.125 x 100", -10.125, 100, -1013},
      {"9.80 x 100", 9.80, 100, 980},
      {"21474836.47 x 100", 21474836.47, 100, 2147483647},
      {"21474836.475 x 100", 21474836.475, 100, kNoValue},
      {"3.4567 x 1000", 3.4567, 1000, 3457},
      {"-2.5 x 1000", -2.5, 1000, -2500},
      {"2.147483647 x 1e9", 2.147483647, 1000000000, 2147483647},
      {"multiplier 0", 12345.678, 0, 0},
      {"multiplier 0, negative", -1e300, 0, 0},
      {"multiplier 0, NaN", kNaN, 0, kNoValue},
      {"multiplier 0, inf", kInf, 0, kNoValue},
      {"multiplier -1", 2.5, -1, -3},
  };
  RunCases(std::begin(cases), std::end(cases));
}

}  // namespace
