// One instrument's records handed to BuildTAData through the stand-in quote
// library, as the tool and the other front ends do it.
#ifndef KLINE_IO_BUILD_H_
#define KLINE_IO_BUILD_H_

#include <cstddef>
#include <string>
#include <vector>

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

namespace kline_io {

// What the records are, beyond themselves.
struct Instrument {
  int decimals = 2;
  int classCode = 0;
  int subclassCode = 0;
  bool closeOnly = false;  // handed over as a close series
  bool countEx = false;    // BuildTAData counts with GetCountEx
};

// The K-line type under which the records are handed to the quote library;
// the builder gives it no meaning.
constexpr int kKType = 5;

// Sets `quote` up as Build hands the records over: `count` records read in
// place under kKType, both counts `count`, the instrument's attributes.
void HandOver(const KDataRecord* records, std::size_t count,
              const Instrument& instrument, CDuzudIvo2& quote);

// BuildTAData over `count` records read in place (they must stay valid and
// aligned for the call; count at most INT_MAX), as one instrument of the
// stand-in quote library. Both of its counts are `count`: a file has one
// number of records, so `countEx` selects where the builder takes it from
// and changes no bar. Returns BuildTAData's result; `bars` and `maxVolume`
// are what it leaves; `callLog`, when given, receives the calls that the
// builder made into the quote library ("GetKData(5) GetCountEx ...").
int Build(const KDataRecord* records, std::size_t count,
          const Instrument& instrument, std::vector<DUVoriZodo::CTAData>& bars,
          double& maxVolume, std::string* callLog = nullptr);

// Why Build refused `count` records: "<recordsName>: no records: ...",
// "<decimalsName> N: BuildTAData takes at most 9 price decimals", or
// "<recordsName>: BuildTAData failed".
std::string BuildFailure(std::size_t count, const Instrument& instrument,
                         const std::string& recordsName,
                         const std::string& decimalsName);

}  // namespace kline_io

#endif  // KLINE_IO_BUILD_H_
