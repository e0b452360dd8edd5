// What the series builder reads from the quote library before its loop.
// Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_SERIES_H_
#define QODUVORIZODO_SRC_BUILD_SERIES_H_

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

namespace DUVoriZodo {

// One instrument's records with what the normaliser needs to convert them.
struct SeriesSource {
  const KDataRecord* pRecords = nullptr;
  int nCount = 0;  // above 0
  int bCloseOnly = 0;
  int nClassCode = 0;
  int nSubClassCode = 0;
  int nMultiplier = 1;  // 10^nPriceDecimals
};

// The builder's preconditions, tested in its order with its quote-library
// calls: GetKData(nKType), GetCountEx or GetCount (bCountEx non-zero or
// zero), GetKind, GetCloseSeries or GetBarSeries, then GetAttr. Returns 1
// and fills `source` when pKey is not null, there is a K-line interface, a
// record array and a positive count, attributes, and at most
// kMaxPriceDecimals decimals. Otherwise returns 0 at the first test that
// fails, with no further call, and `source` is unspecified. Exceptions of
// the quote library pass through.
int ReadSeries(CDuzudIvo2* pKey, int nKType, int bCountEx,
               SeriesSource& source);

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_SERIES_H_
