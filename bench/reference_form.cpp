// Compiled as the library's own files are (see CMakeLists.txt), so that
// the comparison with BuildTAData is like for like.
#include "reference_form.h"

#include <cstddef>

#include "normalize.h"
#include "qoDuzudIvo2.h"

using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;

int BuildTADataReferenceForm(std::vector<CTAData>& vecData, CDuzudIvo2* pKey,
                             int nKType, double* pMaxVolume, int bCountEx) {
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
  if (!pAttr || pAttr->nPriceDecimals > DUVoriZodo::kMaxPriceDecimals) return 0;
  const int nMultiplier = DUVoriZodo::PriceMultiplier(pAttr->nPriceDecimals);
  const int nClassCode = pAttr->nClassCode;
  const int nSubClassCode = pAttr->nSubClassCode;

  TALong nLastClose = DUVoriZodo::InitialLastClose(
      pRecords, nCount, nMultiplier, nClassCode, nSubClassCode);
  vecData.resize(static_cast<std::size_t>(nCount));
  std::size_t nStored = 0;
  for (int i = 0; i < nCount; ++i) {
    CTAData bar;
    if (!DUVoriZodo::NormalizeBar(pRecords[i], bCloseOnly, nMultiplier,
                                  nClassCode, nSubClassCode, nLastClose, bar)) {
      continue;
    }
    const double dVolume = bar.GetVolume();
    if (!(dMaxVolume > dVolume)) dMaxVolume = dVolume;
    nLastClose = bar.GetClose();
    vecData[nStored++] = bar;
  }
  vecData.resize(nStored);

  if (pMaxVolume) *pMaxVolume = dMaxVolume;
  return 1;
}
