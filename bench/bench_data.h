// The benchmarks' records and the stand-in instrument over them, and the
// bound's copy: what every benchmark program shares, Google Benchmark's
// included or not.
#ifndef QODUVORIZODO_BENCH_BENCH_DATA_H_
#define QODUVORIZODO_BENCH_BENCH_DATA_H_

#include <cstddef>
#include <vector>

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

namespace bench {

using DUVoriZodo::CTAData;

// Generated records: a random walk around 100.00 with 2 decimals, minute bars
// of 240 a day, about 2% of the prices and volumes missing or unusable and 1%
// of the dates invalid. Deterministic for each n.

constexpr int kKTypeBars = 5;
constexpr int kKTypeClose = 6;
constexpr int kClassCode = 1;
constexpr int kSubClassCode = 0;
constexpr int kPriceDecimals = 2;
constexpr int kMultiplier = 100;

struct Series {
  std::size_t nCount = 0;
  std::size_t nValidDates = 0;
  std::vector<KDataRecord> records;
};

// The series of nCount records, generated on first use; one series is kept
// at a time, so cases are registered n by n.
const Series& SeriesOf(std::size_t nCount);

// The instrument as the client's quote library would present it: kind 0
// (full bars) under kKTypeBars and kind 1 (close only) under kKTypeClose,
// both over the same records.
void SetUp(CDuzudIvo2& instrument, const Series& series);

// Copies the first sizeof(CTAData) bytes of each record to pOut.
void StreamCopy(const KDataRecord* pRecords, std::size_t nCount,
                unsigned char* pOut);

}  // namespace bench

#endif  // QODUVORIZODO_BENCH_BENCH_DATA_H_
