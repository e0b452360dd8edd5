/*
 * Checks CTAData as a plain value: seven scalars plus a list of doubles read by position. The
 * tests build, change, copy, assign and swap bars, then compare the scalars through BarOf and the
 * list through ExpectValues. ExpectValues also reads one position past the end, so a list left too
 * long shows up too. Bar compares volumes as doubles, so the sign of a zero needs checks of its
 * own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "qoDUVoriZodo.h"
#include "test_support.h"

namespace {

using DUVoriZodo::CTAData;
using DUVoriZodo::kNoValue;
using DUVoriZodo::kNoVolume;
using DUVoriZodo::TALong;
using test_support::Bar;
using test_support::BarOf;

// Reads the values at positions 0 .. n-1 and checks that position n has none.
void ExpectValues(const CTAData& bar, const std::vector<double>& want) {
  // For an empty list the loop does nothing, and position 0 must read as kNoVolume.
  for (unsigned i = 0; i < want.size(); ++i) {
    EXPECT_EQ(bar.GetValue(i), want[i]) << "position " << i;
  }
  EXPECT_EQ(bar.GetValue(static_cast<unsigned>(want.size())), kNoVolume)
      << "a value beyond position " << want.size() - 1;
}

TEST(CTAData, DefaultIsAllZeroWithoutValues) {
  CTAData bar;
  EXPECT_EQ(BarOf(bar), (Bar{0, 0, 0, 0, 0, 0, 0.0}));
  // -0.0 would pass the comparison above, so the sign bit is looked at separately.
  EXPECT_FALSE(std::signbit(bar.GetVolume()));
  ExpectValues(bar, {});
}

TEST(CTAData, Constructors) {
  std::vector<double> values{1.5, 2.5};
  CTAData fromDate(20260102, values);
  CTAData fromSeven(1, 2, 3, 4, 5, 6, 7.5);
  CTAData fromAll(1, 2, 3, 4, 5, 6, 7.5, values);
  values[0] = 99.0;  // the bars hold copies
  values.push_back(3.0);

  EXPECT_EQ(BarOf(fromDate), (Bar{20260102, 0, 0, 0, 0, 0, 0.0}));
  ExpectValues(fromDate, {1.5, 2.5});
  EXPECT_EQ(BarOf(fromSeven), (Bar{1, 2, 3, 4, 5, 6, 7.5}));
  ExpectValues(fromSeven, {});
  EXPECT_EQ(BarOf(fromAll), (Bar{1, 2, 3, 4, 5, 6, 7.5}));
  ExpectValues(fromAll, {1.5, 2.5});
}

TEST(CTAData, GetValueBeyondTheListIsNoValue) {
  CTAData bar(1, std::vector<double>{4.0});
  EXPECT_EQ(bar.GetValue(1), kNoVolume);
  // The largest 32-bit index: adding 1 to it wraps to 0, so a bounds test written that way would
  // let it through.
  EXPECT_EQ(bar.GetValue(0xFFFFFFFFu), kNoVolume);
  EXPECT_EQ(DUVoriZodo::CDataCheckUtil::IsVolumeValid(bar.GetValue(1)), 0);
}

TEST(CTAData, SetValueFillRules) {
  struct Case {
    const char* name;
    std::vector<double> before;
    double dValue;
    unsigned nIndex;
    std::vector<double> after;
  };
  // Values at 0 to 2, zeros from 3 to 999 and 9.0 at 1000: the 1001 values that SetValue(9.0,
  // 1000) must make of three.
  std::vector<double> far{1.0, 2.0, 3.0};
  far.resize(1000, 0.0);
  far.push_back(9.0);
  const Case cases[] = {
      {"first value", {}, 2.5, 0, {2.5}},
      {"zero fill", {}, 7.0, 3, {0.0, 0.0, 0.0, 7.0}},
      {"overwrite", {1.0, 2.0, 3.0}, 7.0, 1, {1.0, 7.0, 3.0}},
      {"append at count", {1.0, 2.0, 3.0}, 4.0, 3, {1.0, 2.0, 3.0, 4.0}},
      {"far append", {1.0, 2.0, 3.0}, 9.0, 1000, far},
      {"sentinel stored", {1.0}, kNoVolume, 0, {kNoVolume}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTAData bar(5, 6, 7, 8, 9, 10, 11.0, c.before);
    bar.SetValue(c.dValue, c.nIndex);
    ExpectValues(bar, c.after);
    EXPECT_EQ(BarOf(bar), (Bar{5, 6, 7, 8, 9, 10, 11.0}));
    // Covers just the gap that SetValue filled: positions 0 to 2 in the zero fill case, none when
    // nIndex lies within the old list. ASSERT ends the test at the first bad position instead of
    // reporting up to 997.
    for (unsigned i = static_cast<unsigned>(c.before.size()); i < c.nIndex;
         ++i) {
      ASSERT_FALSE(std::signbit(bar.GetValue(i))) << "fill is +0.0 at " << i;
    }
  }
}

TEST(CTAData, CopiesAreDeepAndIndependent) {
  const CTAData source(1, 2, 3, 4, 5, 6, 7.0, {1.0, 2.0});
  CTAData copy(source);
  EXPECT_EQ(BarOf(copy), BarOf(source));
  ExpectValues(copy, {1.0, 2.0});

  copy.SetValue(8.0, 0);
  // Position 2 is one past the copied list, so this write makes the copy grow; the source must
  // still hold two values.
  copy.SetValue(9.0, 2);
  ExpectValues(source, {1.0, 2.0});

  CTAData assigned;
  assigned = source;
  EXPECT_EQ(BarOf(assigned), BarOf(source));
  ExpectValues(assigned, {1.0, 2.0});
  CTAData& sourceRef = const_cast<CTAData&>(source);
  sourceRef.SetValue(5.0, 1);
  ExpectValues(assigned, {1.0, 2.0});
  ExpectValues(copy, {8.0, 2.0, 9.0});
}

TEST(CTAData, AssignmentReplacesLongerAndShorterLists) {
  CTAData target(9, 9, 9, 9, 9, 9, 9.0, {1.0, 2.0, 3.0});
  const CTAData shorter(1, 2, 3, 4, 5, 6, 7.0, {4.0});
  CTAData& result = (target = shorter);
  EXPECT_EQ(&result, &target);
  EXPECT_EQ(BarOf(target), BarOf(shorter));
  // Position 1 must now read as kNoVolume: the old 2.0 and 3.0 may not outlive the assignment.
  ExpectValues(target, {4.0});

  target = CTAData();
  EXPECT_EQ(BarOf(target), (Bar{0, 0, 0, 0, 0, 0, 0.0}));
  ExpectValues(target, {});
}

TEST(CTAData, SelfAssignmentKeepsEverything) {
  CTAData bar(1, 2, 3, 4, 5, 6, 7.0, {1.0, 2.0, 3.0});
  CTAData& self = bar;
  // An assignment that emptied its own list before reading the source would lose the three values
  // here.
  CTAData& result = (bar = self);
  EXPECT_EQ(&result, &bar);
  EXPECT_EQ(BarOf(bar), (Bar{1, 2, 3, 4, 5, 6, 7.0}));
  ExpectValues(bar, {1.0, 2.0, 3.0});
}

TEST(CTAData, SwapExchangesEverything) {
  CTAData a(1, 2, 3, 4, 5, 6, 7.0, {1.0});
  CTAData b(11, 12, 13, 14, 15, 16, 17.0, {2.0, 3.0, 4.0});
  a.swap(b);
  EXPECT_EQ(BarOf(a), (Bar{11, 12, 13, 14, 15, 16, 17.0}));
  ExpectValues(a, {2.0, 3.0, 4.0});
  EXPECT_EQ(BarOf(b), (Bar{1, 2, 3, 4, 5, 6, 7.0}));
  ExpectValues(b, {1.0});

  a.swap(a);
  EXPECT_EQ(BarOf(a), (Bar{11, 12, 13, 14, 15, 16, 17.0}));
  ExpectValues(a, {2.0, 3.0, 4.0});
}

TEST(CTAData, SettersStoreEveryValueUnchanged) {
  // The setters judge nothing: kNoValue and -1 go in like any other number. Fields not yet set
  // keep their starting values, which exposes a setter that writes to the wrong one.
  const TALong integers[] = {kNoValue, -1, 0, 1, 2147483647};
  for (TALong n : integers) {
    SCOPED_TRACE(n);
    CTAData bar(1, 2, 3, 4, 5, 6, 7.0);
    bar.SetDate(n);
    EXPECT_EQ(BarOf(bar), (Bar{n, 2, 3, 4, 5, 6, 7.0}));
    bar.SetTime(n);
    EXPECT_EQ(BarOf(bar), (Bar{n, n, 3, 4, 5, 6, 7.0}));
    bar.SetOpen(n);
    EXPECT_EQ(BarOf(bar), (Bar{n, n, n, 4, 5, 6, 7.0}));
    bar.SetHigh(n);
    EXPECT_EQ(BarOf(bar), (Bar{n, n, n, n, 5, 6, 7.0}));
    bar.SetLow(n);
    EXPECT_EQ(BarOf(bar), (Bar{n, n, n, n, n, 6, 7.0}));
    bar.SetClose(n);
    EXPECT_EQ(BarOf(bar), (Bar{n, n, n, n, n, n, 7.0}));
  }
  const double volumes[] = {kNoVolume, -1.0, -0.0, 1e300};
  for (double d : volumes) {
    CTAData bar;
    bar.SetVolume(d);
    EXPECT_EQ(bar.GetVolume(), d);
    // Needed for -0.0, which the equality above cannot tell from 0.0.
    EXPECT_EQ(std::signbit(bar.GetVolume()), std::signbit(d));
  }
}

TEST(CTAData, NoMoveOperations) {
  // A bar with no move constructor is still movable through its copy
  // constructor; what matters is that the source keeps its values.
  CTAData source(1, 2, 3, 4, 5, 6, 7.0, {1.0, 2.0});
  // std::move is only a cast: the rvalue binds to the copy constructor's const reference, so
  // source is read and not emptied.
  CTAData moved(std::move(source));
  ExpectValues(moved, {1.0, 2.0});
  ExpectValues(source, {1.0, 2.0});
  CTAData target;
  target = std::move(moved);
  ExpectValues(target, {1.0, 2.0});
  ExpectValues(moved, {1.0, 2.0});
}

}  // namespace
