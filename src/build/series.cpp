/*
 * Gathers one instrument's record pointer, count and attributes into a SeriesSource for the
 * builder; the records themselves are not copied.
 */
#include "series.h"

#include "normalize.h"

namespace DUVoriZodo {

int ReadSeries(CDuzudIvo2* pKey, int nKType, int bCountEx,
               SeriesSource& source) {
  if (!pKey) return 0;
  KpService::ISymbolInstantKData* pKData = pKey->GetKData(nKType);
  if (!pKData) return 0;
  source.nCount = bCountEx ? pKData->GetCountEx() : pKData->GetCount();
  source.bCloseOnly = pKData->GetKind() == 1 ? 1 : 0;
  source.pRecords =
      source.bCloseOnly ? pKData->GetCloseSeries() : pKData->GetBarSeries();
  // A zero or negative count is rejected only here, after the series call, so GetAttr is the one
  // call it skips.
  if (!source.pRecords || source.nCount <= 0) return 0;

  const KpService::StockAttr* pAttr = pKey->GetAttr();
  if (!pAttr || pAttr->nPriceDecimals > kMaxPriceDecimals) return 0;
  source.nClassCode = pAttr->nClassCode;
  source.nSubClassCode = pAttr->nSubClassCode;
  // Computed only once the decimals passed the limit above; 2 decimals give 100, turning 12.5 into
  // 1250.
  source.nMultiplier = PriceMultiplier(pAttr->nPriceDecimals);
  return 1;
}

}  // namespace DUVoriZodo
