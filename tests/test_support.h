// Helpers shared by the library's test programs.
#ifndef QODUVORIZODO_TESTS_TEST_SUPPORT_H_
#define QODUVORIZODO_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>

#include "qoDuzudIvo2.h"

namespace test_support {

// The double with the given IEEE 754 bit pattern.
inline double FromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// A K-line record whose bytes that the builder does not read hold garbage.
inline KDataRecord MakeRecord(int nDate, int nTime, double dVolume,
                              double dOpen, double dHigh, double dLow,
                              double dClose) {
  KDataRecord r;
  std::memset(&r, 0xA5, sizeof r);
  r.nDate = nDate;
  r.nTime = nTime;
  r.dVolume = dVolume;
  r.dOpen = dOpen;
  r.dHigh = dHigh;
  r.dLow = dLow;
  r.dClose = dClose;
  return r;
}

}  // namespace test_support

#endif  // QODUVORIZODO_TESTS_TEST_SUPPORT_H_
