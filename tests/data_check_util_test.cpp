/*
 * Boundary tables for the date, time, price and volume checks of CDataCheckUtil, which answer 1 or
 * 0. Each test walks its table and compares the answer with `want`. EXPECT_EQ lets the loop go on
 * after a mismatch, and the text streamed after it tells which row failed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "qoDUVoriZodo.h"
#include "test_support.h"

namespace {

using DUVoriZodo::CDataCheckUtil;
using DUVoriZodo::TALong;

using test_support::FromBits;

// Minus on 2147483648 would work on a type wider than a 32-bit int, so the lowest value is reached
// by a subtraction within int.
constexpr TALong kMin = -2147483647 - 1;

TEST(CDataCheckUtil, IsDateValid) {
  const struct {
    TALong nDate;
    int want;
  } cases[] = {{kMin, 0}, {-1, 0},       {0, 0},
               {1, 1},    {20261222, 1}, {2147483647, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(CDataCheckUtil::IsDateValid(c.nDate), c.want) << c.nDate;
  }
}

// Accepted times run from 1 to 86400: 0 is refused, while 86400 itself still passes.
TEST(CDataCheckUtil, IsTimeValid) {
  const struct {
    TALong nTime;
    int want;
  } cases[] = {{kMin, 0},   {kMin + 1, 0},  {-1, 0},    {0, 0},
               {1, 1},      {86399, 1},     {86400, 1}, {86401, 0},
               {150000, 0}, {2147483647, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(CDataCheckUtil::IsTimeValid(c.nTime), c.want) << c.nTime;
  }
}

// The codes 6 and 1, in that order, let zero and negative prices through down to kMin + 1; kMin
// fails even there. With the other codes listed, only the prices above zero pass.
TEST(CDataCheckUtil, IsPriceValid) {
  const struct {
    TALong nPrice;
    int nClass, nSubClass, want;
  } cases[] = {
      {kMin, 6, 1, 0},       {kMin + 1, 6, 1, 1},   {-1, 6, 1, 1},
      {0, 6, 1, 1},          {1, 6, 1, 1},          {0, 6, 0, 0},
      {0, 1, 6, 0},          {-5, 6, 2, 0},         {kMin, 0, 0, 0},
      {-1, 0, 0, 0},         {0, 0, 0, 0},          {1, 0, 0, 1},
      {2147483647, 6, 0, 1}, {2147483647, 0, 0, 1}, {-1, -6, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDataCheckUtil::IsPriceValid(c.nPrice, c.nClass, c.nSubClass),
              c.want)
        << "price " << c.nPrice << " codes " << c.nClass << "," << c.nSubClass;
  }
}

// Bit patterns pin down the exact double, NaN payloads included. The answers are those of volume
// >= 0.0: -0.0 equals zero and passes, a NaN compares false and fails.
TEST(CDataCheckUtil, IsVolumeValid) {
  const struct {
    const char* name;
    std::uint64_t bits;
    int want;
  } cases[] = {
      {"-2147483648.0", 0xC1E0000000000000u, 0},
      {"-2147483647.0", 0xC1DFFFFFFFC00000u, 0},
      {"-1.0", 0xBFF0000000000000u, 0},
      {"smallest negative subnormal", 0x8000000000000001u, 0},
      {"-0.0", 0x8000000000000000u, 1},
      {"0.0", 0x0000000000000000u, 1},
      {"smallest positive subnormal", 0x0000000000000001u, 1},
      {"1.0", 0x3FF0000000000000u, 1},
      {"2147483648.0", 0x41E0000000000000u, 1},
      {"largest double", 0x7FEFFFFFFFFFFFFFu, 1},
      {"+inf", 0x7FF0000000000000u, 1},
      {"-inf", 0xFFF0000000000000u, 0},
      {"+quiet NaN", 0x7FF8000000000000u, 0},
      {"-quiet NaN", 0xFFF8000000000000u, 0},
      {"+signalling NaN", 0x7FF0000000000001u, 0},
      {"-signalling NaN", 0xFFF4000000000000u, 0},
      {"NaN with payload", 0x7FFFFFFFFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDataCheckUtil::IsVolumeValid(FromBits(c.bits)), c.want)
        << c.name;
  }
}

}  // namespace
