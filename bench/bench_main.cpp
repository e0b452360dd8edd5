// The benchmark programs' main: every case file's cases at each n, n by n
// (each n's records are generated once, before its first case), then those
// of the files that run last.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench_support.h"

int main(int argc, char** argv) {
  const std::size_t kCounts[] = {1000, 10000, 100000, 1000000, 10000000};
  for (const auto* pFiles : {&bench::CaseFiles(), &bench::LastCaseFiles()}) {
    for (std::size_t nCount : kCounts) {
      const benchmark::TimeUnit unit =
          nCount < 100000 ? benchmark::kMicrosecond : benchmark::kMillisecond;
      for (bench::AddCases add : *pFiles) add(nCount, unit);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
