// What the builder's loop did with one record, as the report sinks keep it:
// one bit per kind, set from the rules' own choices (rules.h), so that the
// report of a series comes from the pass that builds its bars.
// Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_FATE_H_
#define QODUVORIZODO_SRC_BUILD_FATE_H_

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "rules.h"

namespace DUVoriZodo {

// A record's fate. The prices of a record are indexed open 0, high 1, low 2,
// close 3 in the per-price bits.
using RecordFate = std::uint16_t;
namespace fate {
constexpr RecordFate kDropped = 1u << 0;  // invalid date: no bar
// The record's open (close-only: its close) in price units failed the price
// rule, so the bar's open is the last close.
constexpr RecordFate kOpenFromLastClose = 1u << 1;
constexpr RecordFate kHighRaised = 1u << 2;  // bar high above the record's
constexpr RecordFate kLowLowered = 1u << 3;  // bar low below the record's
constexpr RecordFate kLowRaised = 1u << 4;   // bar low above the record's
// The record's close in price units failed the price rule: close = open.
constexpr RecordFate kCloseFromOpen = 1u << 5;
constexpr RecordFate kVolumeCleared = 1u << 6;  // failed VolumeIsValid: 0.0
// A finite price whose units are the no-value sentinel (beyond 32 bits, or
// exactly its value): bit kDidNotFitShift + price index.
constexpr int kDidNotFitShift = 8;
// A NaN or infinite price: bit kNotFiniteShift + price index.
constexpr int kNotFiniteShift = 12;
constexpr RecordFate kRepaired = kOpenFromLastClose | kHighRaised |
                                 kLowLowered | kLowRaised | kCloseFromOpen |
                                 kVolumeCleared;
constexpr RecordFate kDidNotFit = 0xFu << kDidNotFitShift;
constexpr RecordFate kNotFinite = 0xFu << kNotFiniteShift;
}  // namespace fate

// The repair bits of one record: what NormalizePrices and KeepVolume said.
inline RecordFate FateOf(const Repairs<ScalarLane>& r, bool bVolumeKept) {
  unsigned f = 0;
  f |= r.openKept ? 0u : fate::kOpenFromLastClose;
  f |= r.closeKept ? 0u : fate::kCloseFromOpen;
  f |= r.highRaised ? fate::kHighRaised : 0u;
  f |= r.lowLowered ? fate::kLowLowered : 0u;
  f |= r.lowRaised ? fate::kLowRaised : 0u;
  f |= bVolumeKept ? 0u : fate::kVolumeCleared;
  return static_cast<RecordFate>(f);
}

// The price bits of one record: `units` its prices as ToUnits made them
// (before any rule), the prices read (the close alone in a close series).
// A NaN or infinite price always has units kNoValue.
inline RecordFate PriceFate(const KDataRecord& r,
                            const Prices<ScalarLane>& units, bool bCloseOnly) {
  const double prices[4] = {r.dOpen, r.dHigh, r.dLow, r.dClose};
  const TALong u[4] = {units.o, units.h, units.l, units.c};
  unsigned f = 0;
  for (int k = bCloseOnly ? 3 : 0; k < 4; ++k) {
    if (u[k] != kNoValue) continue;
    f |= std::fabs(prices[k]) <= DBL_MAX ? 1u << (fate::kDidNotFitShift + k)
                                         : 1u << (fate::kNotFiniteShift + k);
  }
  return static_cast<RecordFate>(f);
}

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_FATE_H_
