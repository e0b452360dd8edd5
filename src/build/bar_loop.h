// The series builder's loop over the records, in a plain reference form and
// in faster forms with the same results. Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_BAR_LOOP_H_
#define QODUVORIZODO_SRC_BUILD_BAR_LOOP_H_

#include <vector>

#include "qoDUVoriZodo.h"
#include "series.h"

namespace DUVoriZodo {

enum class BarLoop {
  kReference,  // NormalizeBar record by record
  kSse2,       // prices converted two at a time with SSE2
  kAvx2,       // AVX2, four records a step (one at a time in a group of four
               // that holds an invalid date)
};

// "reference", "sse2" or "avx2".
const char* BarLoopName(BarLoop loop);

// 1 when this build and this processor can run `loop`, else 0.
int CanRunBarLoop(BarLoop loop);

// The fastest loop that CanRunBarLoop allows: AVX2 where the processor has
// it, SSE2 on other x86 processors, the reference form elsewhere.
BarLoop FastestBarLoop();

// Appends one bar per record of `source` with a valid date, in record
// order, as NormalizeBar makes it, with nLastClose as the last close before
// the first bar. vecData must have room for source.nCount more bars
// (nothing is reallocated). Returns the largest volume of the bars, or -1.0
// when there are none. Every loop gives the same bars, bit for bit. A loop
// that cannot run (CanRunBarLoop) is replaced by the reference form.
double AppendBars(const SeriesSource& source, TALong nLastClose,
                  std::vector<CTAData>& vecData, BarLoop loop);

// BuildTAData with the given loop (BuildTAData takes FastestBarLoop()).
int BuildBars(std::vector<CTAData>& vecData, CDuzudIvo2* pKey, int nKType,
              double* pMaxVolume, int bCountEx, BarLoop loop);

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_BAR_LOOP_H_
