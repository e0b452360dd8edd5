// The normaliser's rules, each written once over a lane type: a lane holds
// one value (ScalarLane: NormalizeBar, ToPriceUnits and the record-by-record
// loops) or several records' values side by side (the vector lanes of
// bar_loop.cpp). A lane type supplies only the primitives below; every rule
// is a template over it, so all forms share its one statement.
// Internal: not exported.
//
// A lane type L provides:
//   L::D, L::I            lanes of doubles and of 32-bit integers
//   L::MD, L::MI          their masks (a lane is all true or all false)
//   Splat(TALong)         the value in every integer lane
//   Greater(I, I)         signed a > b
//   Select(MI, I, I)      m ? a : b per lane
//   Max, Min (I)          signed;  UnsignedMin (I), as unsigned 32 bits
// and, for the double lanes, with the result in the last argument (a lane
// of 256 bits passed or returned by value would change the calling
// convention of a function that is not compiled for AVX):
//   Splat(double, D&)
//   Mul, Add(D, D, D&)    IEEE double product and sum, rounded to nearest
//   NotBelowZero(D, MD&)  x >= 0.0 (true for -0.0, false for NaN)
//   Select(MD, D, D, D&)
//   Truncate(D) -> I      toward zero where it fits 32 bits, else kNoValue
//   LargerVolume(D, D, D&)  a > b ? a : b (so b where either is NaN)
#ifndef QODUVORIZODO_SRC_BUILD_RULES_H_
#define QODUVORIZODO_SRC_BUILD_RULES_H_

#include <cstdint>

#include "../check/validity.h"
#include "qoDUVoriZodo.h"

namespace DUVoriZodo {

// One value a lane, in plain C++.
struct ScalarLane {
  using D = double;
  using I = TALong;
  using MD = bool;
  using MI = bool;
  static void Splat(double d, D& out) { out = d; }
  static I Splat(TALong n) { return n; }
  static void Mul(D a, D b, D& out) { out = a * b; }
  static void Add(D a, D b, D& out) { out = a + b; }
  static void NotBelowZero(D x, MD& out) { out = x >= 0.0; }
  static void Select(MD m, D a, D b, D& out) { out = m ? a : b; }
  static I Select(MI m, I a, I b) { return m ? a : b; }
  // The truncation fits 32 bits exactly when -2147483649 < x < 2147483648,
  // decided on the double before converting; false for NaN as well.
  static I Truncate(D x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return kNoValue;
    return static_cast<TALong>(x);
  }
  static MI Greater(I a, I b) { return a > b; }
  static I Max(I a, I b) { return a < b ? b : a; }
  static I Min(I a, I b) { return b < a ? b : a; }
  static I UnsignedMin(I a, I b) {
    const std::uint32_t ua = static_cast<std::uint32_t>(a);
    const std::uint32_t ub = static_cast<std::uint32_t>(b);
    // Back to signed: the value was a TALong, so it fits.
    return static_cast<TALong>(static_cast<std::int32_t>(ub < ua ? ub : ua));
  }
  static void LargerVolume(D a, D b, D& out) { out = a > b ? a : b; }
};

// A record's prices in price units (one record a lane).
template <class L>
struct Prices {
  typename L::I o, h, l, c;
};

// The conversion: the product rounded half away from zero, +0.5 where it is
// not below 0.0 (-0.0 included) and -0.5 otherwise (NaN included), then
// truncated. Product and sum are single IEEE double operations, each rounded
// to double, never fused (the library is built with -ffp-contract=off and no
// loop is compiled for FMA): 1.005 x 100 is 100.49999999999999 and gives 100,
// 0.49999999999999994 + 0.5 is 1.0 and gives 1.
template <class L>
typename L::I ToUnits(const typename L::D& x, const typename L::D& mult) {
  typename L::D p, plus, minus, half, sum;
  typename L::MD notBelow;
  L::Mul(x, mult, p);
  L::NotBelowZero(p, notBelow);
  L::Splat(0.5, plus);
  L::Splat(-0.5, minus);
  L::Select(notBelow, plus, minus, half);
  L::Add(p, half, sum);
  return L::Truncate(sum);
}

// The ordering adjustments of a full bar, in this order. They look at the
// sign alone, whatever the class codes: the sentinel counts as the most
// negative value.
template <class L>
void OrderPrices(Prices<L>& p) {
  const typename L::I zero = L::Splat(TALong{0});
  const typename L::MI oPos = L::Greater(p.o, zero);
  const typename L::MI cPos = L::Greater(p.c, zero);
  // "An open above zero and above the high becomes the high", then the
  // same for the close: the high becomes the larger of itself and the
  // price, a price not above zero counting as kNoValue, below every value.
  const typename L::I none = L::Splat(kNoValue);
  p.h = L::Max(p.h, L::Select(oPos, p.o, none));
  p.h = L::Max(p.h, L::Select(cPos, p.c, none));
  // "An open above zero and below the low, or with a negative low, becomes
  // the low", then the same for the close: the low becomes the unsigned
  // smaller of itself and the price (as unsigned a negative low lies above
  // every positive price), a price not above zero counting as all ones,
  // the unsigned largest.
  const typename L::I ones = L::Splat(TALong{-1});
  p.l = L::UnsignedMin(p.l, L::Select(oPos, p.o, ones));
  p.l = L::UnsignedMin(p.l, L::Select(cPos, p.c, ones));
}

// Which of the open and the close passed the price test, per lane: where
// one did not, it took its fallback.
template <class L>
struct Kept {
  typename L::MI o, c;
};

// The first two repairs: an open that fails the price test (PriceIsValid:
// not above the floor) takes the last close, then a close that fails takes
// the open.
template <class L>
Kept<L> RepairOpenClose(Prices<L>& p, typename L::I last, typename L::I floor) {
  Kept<L> kept;
  kept.o = L::Greater(p.o, floor);
  p.o = L::Select(kept.o, p.o, last);
  kept.c = L::Greater(p.c, floor);
  p.c = L::Select(kept.c, p.c, p.o);
  return kept;
}

// The rest, each seeing what the one before left: a failing high takes the
// close and the high becomes the largest of the four; a failing low takes
// the close and the low becomes the smallest.
template <class L>
void RepairHighLow(Prices<L>& p, typename L::I floor) {
  p.h = L::Select(L::Greater(p.h, floor), p.h, p.c);
  p.h = L::Max(L::Max(p.o, p.h), L::Max(p.l, p.c));
  p.l = L::Select(L::Greater(p.l, floor), p.l, p.c);
  p.l = L::Min(L::Min(p.o, p.h), L::Min(p.l, p.c));
}

// Close-only data: the four prices are the close.
template <class L>
Prices<L> FromClose(typename L::I c) {
  return {c, c, c, c};
}

// What the rules did to one record's prices, per lane (all true or all
// false): the repairs of the open and the close as RepairOpenClose chose
// them, and where the ordering adjustments and the repairs together left
// the high and the low against the record's own.
template <class L>
struct Repairs {
  typename L::MI openKept;    // false: the open is the last close
  typename L::MI closeKept;   // false: the close is the open
  typename L::MI highRaised;  // the bar's high above the record's
  typename L::MI lowLowered;  // the bar's low below the record's
  typename L::MI lowRaised;   // the bar's low above the record's
};

// The repairs of a record whose prices were `record` and became `bar`, with
// `kept` from the RepairOpenClose that made the bar's open and close.
template <class L>
Repairs<L> RepairsOf(const Prices<L>& record, const Prices<L>& bar,
                     const Kept<L>& kept) {
  return {kept.o, kept.c, L::Greater(bar.h, record.h),
          L::Greater(record.l, bar.l), L::Greater(bar.l, record.l)};
}

// One record's converted prices made a bar's: the ordering adjustments of a
// full bar, then the repairs with `last` as the last close. Returns what
// they did.
template <class L>
Repairs<L> NormalizePrices(Prices<L>& p, bool bCloseOnly, typename L::I last,
                           typename L::I floor) {
  const Prices<L> record = p;
  if (!bCloseOnly) OrderPrices(p);
  const Kept<L> kept = RepairOpenClose(p, last, floor);
  RepairHighLow(p, floor);
  return RepairsOf(record, p, kept);
}

// The volume rule: a volume that fails VolumeIsValid (below 0.0, or NaN)
// becomes +0.0; `valid` says where it passed.
template <class L>
void KeepVolume(typename L::D& v, typename L::MD& valid) {
  typename L::D zero;
  L::Splat(0.0, zero);
  L::NotBelowZero(v, valid);
  L::Select(valid, v, zero, v);
}

template <class L>
void KeepVolume(typename L::D& v) {
  typename L::MD valid;
  KeepVolume<L>(v, valid);
}

// The builder's maximum: it takes each stored bar's volume unless it is
// greater than that volume.
template <class L>
void TakeMaxVolume(typename L::D& max, const typename L::D& v) {
  L::LargerVolume(max, v, max);
}

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_RULES_H_
