#include <cstdint>

#include "qoDUVoriZodo.h"
#include "validity.h"

namespace DUVoriZodo {

int CDataCheckUtil::IsDateValid(TALong nDate) {
  return DateIsValid(nDate) ? 1 : 0;
}

int CDataCheckUtil::IsPriceValid(TALong nPrice, int nClassCode,
                                 int nSubClassCode) {
  return PriceIsValid(nPrice, PriceFloor(nClassCode, nSubClassCode)) ? 1 : 0;
}

int CDataCheckUtil::IsTimeValid(TALong nTime) {
  if (nTime == kNoValue) return 0;
  // 1..86400 in one unsigned comparison: every negative value wraps high.
  return static_cast<std::uint32_t>(nTime) - 1u <= 86399u ? 1 : 0;
}

int CDataCheckUtil::IsVolumeValid(double dVolume) {
  return VolumeIsValid(dVolume) ? 1 : 0;
}

namespace {
// The class is exported whole, its implicit assignments included: taking
// their addresses makes the library carry them.
using CopyAssign = CDataCheckUtil& (CDataCheckUtil::*)(const CDataCheckUtil&);
using MoveAssign = CDataCheckUtil& (CDataCheckUtil::*)(CDataCheckUtil&&);
[[maybe_unused]] __attribute__((used)) const CopyAssign kCopyAssign =
    &CDataCheckUtil::operator=;
[[maybe_unused]] __attribute__((used)) const MoveAssign kMoveAssign =
    &CDataCheckUtil::operator=;
}  // namespace

}  // namespace DUVoriZodo
