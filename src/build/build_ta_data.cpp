#include <utility>
#include <vector>

#include "normalize.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;

extern "C" QODUVORIZODO_API int QODUVORIZODO_CDECL
BuildTAData(std::vector<CTAData>& vecData, CDuzudIvo2* pKey, int nKType,
            double* pMaxVolume, int bCountEx) {
  // The former bars live until the very end of the call, however it ends.
  std::vector<CTAData> former;
  former.swap(vecData);

  double dMaxVolume = -1.0;
  if (pMaxVolume) *pMaxVolume = dMaxVolume;
  if (!pKey) return 0;

  KpService::ISymbolInstantKData* pKData = pKey->GetKData(nKType);
  if (!pKData) return 0;
  const int nCount = bCountEx ? pKData->GetCountEx() : pKData->GetCount();
  const int bCloseOnly = pKData->GetKind() == 1 ? 1 : 0;
  const KDataRecord* pRecords =
      bCloseOnly ? pKData->GetCloseSeries() : pKData->GetBarSeries();
  if (!pRecords || nCount <= 0) return 0;

  const KpService::StockAttr* pAttr = pKey->GetAttr();
  if (!pAttr) return 0;
  const int nClassCode = pAttr->nClassCode;
  const int nSubClassCode = pAttr->nSubClassCode;
  if (pAttr->nPriceDecimals > DUVoriZodo::kMaxPriceDecimals) return 0;
  const int nMultiplier = DUVoriZodo::PriceMultiplier(pAttr->nPriceDecimals);

  TALong nLastClose = DUVoriZodo::InitialLastClose(
      pRecords, nCount, nMultiplier, nClassCode, nSubClassCode);

  // Storage for count bars, obtained once. Each bar is default-constructed
  // in its place and filled there by the normaliser, so none is copied or
  // moved and nothing allocates inside the loop (a bar's value list stays
  // empty); a record that yields no bar gives its place back. The capacity
  // stays at count after the last bar.
  vecData.reserve(static_cast<std::size_t>(nCount));
  for (int i = 0; i < nCount; ++i) {
    CTAData& bar = vecData.emplace_back();
    if (!DUVoriZodo::NormalizeBar(pRecords[i], bCloseOnly, nMultiplier,
                                  nClassCode, nSubClassCode, nLastClose, bar)) {
      vecData.pop_back();
      continue;
    }
    const double dVolume = bar.GetVolume();
    if (!(dMaxVolume > dVolume)) dMaxVolume = dVolume;
    nLastClose = bar.GetClose();
  }

  if (pMaxVolume) *pMaxVolume = dMaxVolume;
  return 1;
}
