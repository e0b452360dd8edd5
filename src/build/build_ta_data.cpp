#include <cstddef>
#include <utility>
#include <vector>

#include "bar_loop.h"
#include "normalize.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "series.h"

namespace DUVoriZodo {

int BuildBars(std::vector<CTAData>& vecData, CDuzudIvo2* pKey, int nKType,
              double* pMaxVolume, int bCountEx, BarLoop loop,
              BuildReport* pReport) {
  // The former bars live until the very end of the call, however it ends.
  std::vector<CTAData> former;
  former.swap(vecData);

  if (pMaxVolume) *pMaxVolume = -1.0;
  SeriesSource source;
  if (!ReadSeries(pKey, nKType, bCountEx, source)) return 0;

  const TALong nLastClose =
      InitialLastClose(source.pRecords, source.nCount, source.nMultiplier,
                       source.nClassCode, source.nSubClassCode);

  // Storage for count bars, obtained once: each bar is constructed in its
  // place, so none is copied or moved and nothing allocates inside the loop
  // (a bar's value list stays empty). The capacity stays at count.
  vecData.reserve(static_cast<std::size_t>(source.nCount));
  const double dMaxVolume = pReport
                                ? AppendBars(source, nLastClose, vecData, loop,
                                             pReport->notes, pReport->pFates)
                                : AppendBars(source, nLastClose, vecData, loop);

  if (pMaxVolume) *pMaxVolume = dMaxVolume;
  return 1;
}

}  // namespace DUVoriZodo

extern "C" QODUVORIZODO_API int QODUVORIZODO_CDECL
BuildTAData(std::vector<DUVoriZodo::CTAData>& vecData, CDuzudIvo2* pKey,
            int nKType, double* pMaxVolume, int bCountEx) {
  return DUVoriZodo::BuildBars(vecData, pKey, nKType, pMaxVolume, bCountEx,
                               DUVoriZodo::FastestBarLoop());
}
