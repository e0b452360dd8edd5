// Compiled as the library's own files are (see CMakeLists.txt), so that
// the comparison with BuildTAData is like for like.
#include "reference_form.h"

#include <cstddef>

#include "qoDUVoriZodo/detail.h"
#include "qoDuzudIvo2.h"

using DUVoriZodo::CTAData;
using DUVoriZodo::TALong;

int BuildTADataReferenceForm(std::vector<CTAData>& vecData, CDuzudIvo2* pKey,
                             int nKType, double* pMaxVolume, int bCountEx) {
  // The swap empties vecData even when ReadSeries fails, and the former bars stay allocated until
  // return, after the new block has been obtained.
  std::vector<CTAData> former;
  former.swap(vecData);

  double dMaxVolume = -1.0;
  // Set early so that a failed read leaves -1.0 with the caller.
  if (pMaxVolume) *pMaxVolume = dMaxVolume;
  DUVoriZodo::detail::SeriesSource source;
  if (!DUVoriZodo::detail::ReadSeries(pKey, nKType, bCountEx, source)) return 0;
  const KDataRecord* pRecords = source.pRecords;
  const int nCount = source.nCount;
  const int nMultiplier = source.nMultiplier;
  const int nClassCode = source.nClassCode;
  const int nSubClassCode = source.nSubClassCode;

  TALong nLastClose = DUVoriZodo::detail::InitialLastClose(
      pRecords, nCount, nMultiplier, nClassCode, nSubClassCode);
  vecData.resize(static_cast<std::size_t>(nCount));
  std::size_t nStored = 0;
  for (int i = 0; i < nCount; ++i) {
    CTAData bar;
    if (!DUVoriZodo::detail::NormalizeBar(pRecords[i], source.bCloseOnly,
                                          nMultiplier, nClassCode,
                                          nSubClassCode, nLastClose, bar)) {
      continue;
    }
    const double dVolume = bar.GetVolume();
    // With -1.0 at the start, volumes 500 and 300 give 500. The negated test also lets a NaN
    // volume in, and the next volume replaces it.
    if (!(dMaxVolume > dVolume)) dMaxVolume = dVolume;
    nLastClose = bar.GetClose();
    // nStored falls behind i after a skip: if records 0 and 2 are accepted, they land in places 0
    // and 1.
    vecData[nStored++] = bar;
  }
  vecData.resize(nStored);

  if (pMaxVolume) *pMaxVolume = dMaxVolume;
  return 1;
}
