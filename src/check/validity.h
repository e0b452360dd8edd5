// The no-value rules of bar values as inline tests: CDataCheckUtil answers
// with them, and the series builder's loops apply them to many values at
// once. Internal: not exported.
#ifndef QODUVORIZODO_SRC_CHECK_VALIDITY_H_
#define QODUVORIZODO_SRC_CHECK_VALIDITY_H_

#include "qoDUVoriZodo.h"

namespace DUVoriZodo {

// A date is valid when positive; the sentinel is the most negative value.
inline bool DateIsValid(TALong nDate) { return nDate > 0; }

// IsPriceValid(x, class, subclass) is x > PriceFloor(class, subclass):
// under class 6 with subclass 1 every value but the sentinel, the most
// negative one, passes; under every other pair only positive values do.
inline TALong PriceFloor(int nClassCode, int nSubClassCode) {
  return nClassCode == 6 && nSubClassCode == 1 ? kNoValue : 0;
}
inline bool PriceIsValid(TALong nPrice, TALong nFloor) {
  return nPrice > nFloor;
}

// Valid when not below 0.0: -0.0 and positive infinity pass; the volume
// sentinel is negative and NaN compares false.
inline bool VolumeIsValid(double dVolume) { return dVolume >= 0.0; }

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_CHECK_VALIDITY_H_
