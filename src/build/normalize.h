// The per-record steps of the series builder. Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_NORMALIZE_H_
#define QODUVORIZODO_SRC_BUILD_NORMALIZE_H_

#include "fate.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

namespace DUVoriZodo {

// dPrice x nMultiplier rounded half away from zero on the double product:
// +0.5 when the product is not below 0.0, -0.5 otherwise, each step rounded
// to double, then truncated toward zero. NaN, infinities and sums whose
// truncation does not fit 32 bits give kNoValue.
TALong ToPriceUnits(double dPrice, int nMultiplier);

// Turns one K-line record into a bar in price units. Returns 0 and leaves
// `bar` untouched when the record's date fails IsDateValid; otherwise sets
// all seven scalars of `bar` (never its values) and returns 1. Missing or
// failing prices are repaired from the bar's other prices and nLastClose, so
// that low <= open, close <= high; an invalid volume becomes 0.0.
int NormalizeBar(const KDataRecord& record, int bCloseOnly, int nMultiplier,
                 int nClassCode, int nSubClassCode, TALong nLastClose,
                 CTAData& bar);
// The same, and what it did with the record into `fate` (fate.h): kDropped
// when it returns 0.
int NormalizeBar(const KDataRecord& record, int bCloseOnly, int nMultiplier,
                 int nClassCode, int nSubClassCode, TALong nLastClose,
                 CTAData& bar, RecordFate& fate);

// 10^nPriceDecimals for nPriceDecimals up to kMaxPriceDecimals; 1 for zero
// and negative decimals.
int PriceMultiplier(int nPriceDecimals);

// The close that stands in for a missing open before the first bar: the
// first of the nCount records with a valid date whose close, in price units,
// is a valid price. Taken in price units like every later last close; 0 if
// no record qualifies.
TALong InitialLastClose(const KDataRecord* pRecords, int nCount,
                        int nMultiplier, int nClassCode, int nSubClassCode);

// Whether `record` gives the initial last close: its date is valid and the
// units of its close pass the price rule (nClose those units). The first
// such record of a series gives InitialLastClose.
bool GivesInitialLastClose(const KDataRecord& record, int nMultiplier,
                           int nClassCode, int nSubClassCode, TALong& nClose);

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_NORMALIZE_H_
