// Helpers shared by the library's test programs, benchmarks and fuzz
// replays: the special doubles and their bit patterns, the one way to make a
// K-line record, and a bar's scalars as one comparable, printable value.
#ifndef QODUVORIZODO_TESTS_TEST_SUPPORT_H_
#define QODUVORIZODO_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <ostream>

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

namespace test_support {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The double with the given IEEE 754 bit pattern, and back: doubles are
// compared by their bits where -0.0 against 0.0 or one NaN against another
// matters.
inline double FromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline std::uint64_t Bits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// A K-line record, its fields in the order of the tool's CSV columns: date,
// time, open, high, low, close, volume. The bytes that the builder does not
// read hold garbage.
inline KDataRecord Record(int nDate, int nTime, double dOpen, double dHigh,
                          double dLow, double dClose, double dVolume) {
  KDataRecord r;
  std::memset(&r, 0xA5, sizeof r);
  r.nDate = nDate;
  r.nTime = nTime;
  r.dOpen = dOpen;
  r.dHigh = dHigh;
  r.dLow = dLow;
  r.dClose = dClose;
  r.dVolume = dVolume;
  return r;
}

// A bar's seven scalars, compared and printed as one value:
// EXPECT_EQ(BarOf(bar), (Bar{date, time, open, high, low, close, volume})).
// Tests that check only some of them take the others from the bar itself.
struct Bar {
  DUVoriZodo::TALong nDate, nTime, nOpen, nHigh, nLow, nClose;
  double dVolume;
};

inline Bar BarOf(const DUVoriZodo::CTAData& bar) {
  return {bar.GetDate(), bar.GetTime(),  bar.GetOpen(),  bar.GetHigh(),
          bar.GetLow(),  bar.GetClose(), bar.GetVolume()};
}

// Every member equal; the volumes as doubles compare (0.0 equals -0.0).
inline bool operator==(const Bar& a, const Bar& b) {
  return a.nDate == b.nDate && a.nTime == b.nTime && a.nOpen == b.nOpen &&
         a.nHigh == b.nHigh && a.nLow == b.nLow && a.nClose == b.nClose &&
         a.dVolume == b.dVolume;
}
inline bool operator!=(const Bar& a, const Bar& b) { return !(a == b); }

// GoogleTest's printer: "{date 101, time 1500, open 1000, ..., volume 1500}".
inline void PrintTo(const Bar& bar, std::ostream* os) {
  const std::streamsize nPrecision = os->precision(17);
  *os << "{date " << bar.nDate << ", time " << bar.nTime << ", open "
      << bar.nOpen << ", high " << bar.nHigh << ", low " << bar.nLow
      << ", close " << bar.nClose << ", volume " << bar.dVolume << "}";
  os->precision(nPrecision);
}

}  // namespace test_support

#endif  // QODUVORIZODO_TESTS_TEST_SUPPORT_H_
