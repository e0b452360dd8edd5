// The normaliser's first worked example: seven records of one instrument
// with two decimals (class 1, subclass 0, multiplier 100) and what each
// becomes, with the last close handed in with it. Every suite that builds
// these records compares with this one table.
#ifndef QODUVORIZODO_TESTS_WORKED_EXAMPLE_H_
#define QODUVORIZODO_TESTS_WORKED_EXAMPLE_H_

#include <vector>

#include "test_support.h"

namespace test_support {

struct WorkedRow {
  int nDate;
  double dOpen, dHigh, dLow, dClose, dVolume;
  DUVoriZodo::TALong nLastCloseIn;
  bool yieldsBar;
  // The bar's prices and volume when it yields one.
  DUVoriZodo::TALong nOpen, nHigh, nLow, nClose;
  double dBarVolume;
};

// 1 a consistent bar; 2 high and low out of order; 3 a negative low; 4 a
// zero open; 5 an invalid date; 6 missing prices and a negative volume;
// 7 a half-unit open, a zero close and a missing volume.
inline const std::vector<WorkedRow>& WorkedExample() {
  static const std::vector<WorkedRow> rows = {
      {101, 10.00, 10.50, 9.80, 10.25, 1500.0, 990, true, 1000, 1050, 980, 1025,
       1500.0},
      {102, 10.30, 10.20, 10.40, 10.10, 1200.0, 1025, true, 1030, 1030, 1010,
       1010, 1200.0},
      {103, 10.00, 10.60, -1.00, 10.40, 900.0, 1010, true, 1000, 1060, 1000,
       1040, 900.0},
      {104, 0.00, 10.80, 10.30, 10.50, 1100.0, 1040, true, 1040, 1080, 1030,
       1050, 1100.0},
      {0, 11.00, 11.00, 11.00, 11.00, 5000.0, 1050, false, 0, 0, 0, 0, 0.0},
      {106, kNaN, kNaN, kNaN, 10.60, -1.0, 1050, true, 1050, 1060, 1050, 1060,
       0.0},
      {107, 10.125, 10.40, 10.00, 0.00, kNaN, 1060, true, 1013, 1040, 1000,
       1013, 0.0},
  };
  return rows;
}

// The example's records, each with the given time.
inline std::vector<KDataRecord> WorkedExampleRecords(int nTime) {
  std::vector<KDataRecord> records;
  for (const WorkedRow& row : WorkedExample()) {
    records.push_back(Record(row.nDate, nTime, row.dOpen, row.dHigh, row.dLow,
                             row.dClose, row.dVolume));
  }
  return records;
}

// The bars that the example's records become, in order, each with the
// given time.
inline std::vector<Bar> WorkedExampleBars(int nTime) {
  std::vector<Bar> bars;
  for (const WorkedRow& row : WorkedExample()) {
    if (row.yieldsBar) {
      bars.push_back({row.nDate, nTime, row.nOpen, row.nHigh, row.nLow,
                      row.nClose, row.dBarVolume});
    }
  }
  return bars;
}

}  // namespace test_support

#endif  // QODUVORIZODO_TESTS_WORKED_EXAMPLE_H_
