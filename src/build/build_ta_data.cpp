#include <cstddef>
#include <memory>
#include <vector>

#include "bar_loop.h"
#include "normalize.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "series.h"
#include "value_lists.h"

namespace DUVoriZodo {
namespace {

// The caller's former bars, released when this goes out of scope. While no
// bar has owned a value list, destroying a bar does nothing, so the block is
// released as the vector would release it without its bars being read:
// destroying them reads each bar's list from memory (the former block is
// seldom still in the core's caches), about half the bound's whole pass at
// 10,000 bars.
class FormerBars {
 public:
  explicit FormerBars(std::vector<CTAData>& vecCaller) : m_bars() {
    m_bars.swap(vecCaller);
  }
  ~FormerBars() {
    if (AnyValueListMade()) {
      m_bars.~vector();
      return;
    }
    // The bars' and the vector's lifetimes end with this storage.
    if (CTAData* pBlock = m_bars.data()) {
      std::allocator<CTAData>().deallocate(pBlock, m_bars.capacity());
    }
  }
  FormerBars(const FormerBars&) = delete;
  FormerBars& operator=(const FormerBars&) = delete;

 private:
  union {
    std::vector<CTAData> m_bars;
  };
};

}  // namespace

int BuildBars(std::vector<CTAData>& vecData, CDuzudIvo2* pKey, int nKType,
              double* pMaxVolume, int bCountEx, BarLoop loop,
              BuildReport* pReport) {
  // The former bars live until the very end of the call, however it ends.
  const FormerBars former(vecData);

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
