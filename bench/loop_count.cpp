// Runs one of the builder's loops once over the benchmark's 10,000 records,
// for instruction counts under callgrind (bench/README.md): the count of a
// run with a loop less the count of a run with "none", over the records.
// Usage: qoDUVoriZodo_loop_count bars|close reference|sse2|avx2|none
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "qoDUVoriZodo/detail.h"

int main(int argc, char** argv) {
  using DUVoriZodo::detail::BarLoop;
  if (argc != 3) return 2;
  const bench::Series& series = bench::SeriesOf(10000);
  DUVoriZodo::detail::SeriesSource source;
  source.pRecords = series.records.data();
  source.nCount = static_cast<int>(series.nCount);
  source.bCloseOnly = std::strcmp(argv[1], "close") == 0 ? 1 : 0;
  source.nClassCode = bench::kClassCode;
  source.nSubClassCode = bench::kSubClassCode;
  source.nMultiplier = bench::kMultiplier;
  std::vector<DUVoriZodo::CTAData> bars;
  bars.reserve(series.nCount);
  for (BarLoop loop : {BarLoop::kReference, BarLoop::kSse2, BarLoop::kAvx2}) {
    if (std::strcmp(argv[2], DUVoriZodo::detail::BarLoopName(loop)) != 0)
      continue;
    if (!DUVoriZodo::detail::CanRunBarLoop(loop)) return 1;
    const double dMax = DUVoriZodo::detail::AppendBars(source, 0, bars, loop);
    std::printf("%s %s: %zu bars, max volume %.1f\n", argv[1], argv[2],
                bars.size(), dMax);
  }
  return 0;
}
