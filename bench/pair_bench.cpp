// BuildTAData against the fresh-block bound in paired passes, without
// Google Benchmark: the benchmark of builds that have none, the 32-bit
// Windows DLL under Wine among them (bench/README.md).
//
//   qoDUVoriZodo_pair_bench [N [ROUNDS [PASSES]]]
//
// N records (default 10,000) of the benchmarks' series, full bars and then
// the close series, each in ROUNDS rounds (default 9) of PASSES pairs of
// passes (default 200): the fresh-block bound, then BuildTAData into the
// vector that holds the former bars; then the bound's copy into a block
// obtained once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_data.h"

namespace {

using bench::CTAData;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One bound pass: a fresh block, the copy, *ppFormer released.
double Bound(const bench::Series& series, void** ppFormer) {
  const Clock::time_point start = Clock::now();
  void* pOut = ::operator new(series.nCount * sizeof(CTAData));
  bench::StreamCopy(series.records.data(), series.nCount,
                    static_cast<unsigned char*>(pOut));
  asm volatile("" : : "r"(pOut) : "memory");  // the copy is kept
  ::operator delete(*ppFormer);
  *ppFormer = pOut;
  return Seconds(start);
}

// One call into `bars`, which holds the former bars; exits on a wrong result.
double Build(const bench::Series& series, CDuzudIvo2& instrument, int nKType,
             std::vector<CTAData>& bars) {
  instrument.ClearLog();  // its log would grow, and allocate, otherwise
  double dMaxVolume = 0.0;
  const Clock::time_point start = Clock::now();
  const int nResult = BuildTAData(bars, &instrument, nKType, &dMaxVolume, 0);
  const double dSeconds = Seconds(start);
  if (nResult != 1 || bars.size() != series.nValidDates ||
      bars.capacity() != series.nCount || dMaxVolume < 0.0) {
    std::fprintf(stderr, "BuildTAData: wrong result\n");
    std::exit(1);
  }
  return dSeconds;
}

// One case, bars or closes: ROUNDS rounds of PASSES pairs of passes, the
// bound then BuildTAData, after two untimed pairs (kWarmUpPasses in
// bench_support.h says why). Prints ns per record of both and the ratio:
// the median round and the lowest and highest.
void RunCase(const char* pName, const bench::Series& series,
             CDuzudIvo2& instrument, int nKType, int nRounds, int nPasses) {
  std::vector<CTAData> bars;
  void* pFormer = nullptr;
  for (int n = 0; n < 2; ++n) {
    Bound(series, &pFormer);
    Build(series, instrument, nKType, bars);
  }
  std::vector<double> bound, build, ratio;
  for (int round = 0; round < nRounds; ++round) {
    double dBound = 0.0;
    double dBuild = 0.0;
    for (int n = 0; n < nPasses; ++n) {
      if (bars.empty()) {
        std::fprintf(stderr, "a timed pass with no former bars\n");
        std::exit(1);
      }
      dBound += Bound(series, &pFormer);
      dBuild += Build(series, instrument, nKType, bars);
    }
    const double dRecords = static_cast<double>(series.nCount) * nPasses;
    bound.push_back(dBound * 1e9 / dRecords);
    build.push_back(dBuild * 1e9 / dRecords);
    ratio.push_back(dBuild / dBound);
  }
  ::operator delete(pFormer);
  for (std::vector<double>* v : {&bound, &build, &ratio}) {
    std::sort(v->begin(), v->end());
  }
  const auto middle = static_cast<std::size_t>(nRounds / 2);
  std::printf(
      "%s: bound %.2f ns per record (%.2f to %.2f), BuildTAData %.2f (%.2f "
      "to %.2f), ratio %.2f (%.2f to %.2f)\n",
      pName, bound[middle], bound.front(), bound.back(), build[middle],
      build.front(), build.back(), ratio[middle], ratio.front(), ratio.back());
}

// The bound's copy into one block obtained and touched once: what the
// fresh block of each pass costs, by difference.
void RunPreallocated(const bench::Series& series, int nRounds, int nPasses) {
  std::vector<unsigned char> block(series.nCount * sizeof(CTAData));
  std::vector<double> ns;
  for (int round = 0; round < nRounds; ++round) {
    const Clock::time_point start = Clock::now();
    for (int n = 0; n < nPasses; ++n) {
      bench::StreamCopy(series.records.data(), series.nCount, block.data());
      unsigned char* const p = block.data();
      asm volatile("" : : "r"(p) : "memory");  // each copy is kept
    }
    ns.push_back(Seconds(start) * 1e9 /
                 (static_cast<double>(series.nCount) * nPasses));
  }
  std::sort(ns.begin(), ns.end());
  std::printf(
      "bound into a block obtained once: %.2f ns per record (%.2f to "
      "%.2f)\n",
      ns[ns.size() / 2], ns.front(), ns.back());
}

}  // namespace

int main(int argc, char** argv) {
  const long nCount = argc > 1 ? std::atol(argv[1]) : 10000;
  const int nRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const int nPasses = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  if (nCount < 1) return 2;
  const bench::Series& series =
      bench::SeriesOf(static_cast<std::size_t>(nCount));
  CDuzudIvo2 instrument;
  bench::SetUp(instrument, series);
  std::printf(
      "%ld records, %d rounds of %d pairs of passes; median round "
      "(lowest to highest)\n",
      nCount, nRounds, nPasses);
  RunCase("bars", series, instrument, bench::kKTypeBars, nRounds, nPasses);
  RunCase("close", series, instrument, bench::kKTypeClose, nRounds, nPasses);
  RunPreallocated(series, nRounds, nPasses);
  return 0;
}
