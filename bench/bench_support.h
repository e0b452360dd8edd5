// Shared by the benchmark programs: the generated records, the stand-in
// instrument over them, and passes timed by hand and paired with the bound.
#ifndef QODUVORIZODO_BENCH_BENCH_SUPPORT_H_
#define QODUVORIZODO_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench_data.h"
#include "counting_new.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// What the passes of one run cost.
class Passes {
 public:
  explicit Passes(std::size_t nCount) : m_nCount(nCount) {}

  void Begin() {
    m_nBlocksBefore = CountingNew::Blocks();
    m_nBytesBefore = CountingNew::Bytes();
    m_start = Clock::now();
  }
  // Ends a pass; returns its time in seconds for SetIterationTime.
  double End() {
    const Clock::time_point stop = Clock::now();
    m_nLastBlocks = CountingNew::Blocks() - m_nBlocksBefore;
    m_nLastBytes = CountingNew::Bytes() - m_nBytesBefore;
    m_nBlocks += m_nLastBlocks;
    m_nBytes += m_nLastBytes;
    const double dSeconds =
        std::chrono::duration<double>(stop - m_start).count();
    m_dSeconds += dSeconds;
    m_dLastSeconds = dSeconds;
    ++m_nPasses;
    return dSeconds;
  }

  double LastSeconds() const { return m_dLastSeconds; }
  std::size_t LastBlocks() const { return m_nLastBlocks; }
  std::size_t LastBytes() const { return m_nLastBytes; }

  double NsPerRecord() const {
    return m_nPasses == 0 ? 0.0
                          : m_dSeconds * 1e9 /
                                (static_cast<double>(m_nPasses) *
                                 static_cast<double>(m_nCount));
  }

  // ns per record, records per second, and what each pass allocated.
  void Report(benchmark::State& state) const {
    if (m_nPasses == 0) return;
    const double dPasses = static_cast<double>(m_nPasses);
    state.counters["ns_per_record"] = NsPerRecord();
    state.counters["records_per_s"] = 1e9 / NsPerRecord();
    state.counters["allocs_per_call"] =
        static_cast<double>(m_nBlocks) / dPasses;
    state.counters["bytes_per_call"] = static_cast<double>(m_nBytes) / dPasses;
  }

 private:
  std::size_t m_nCount;
  std::size_t m_nPasses = 0;
  double m_dSeconds = 0.0;
  double m_dLastSeconds = 0.0;
  std::size_t m_nBlocks = 0;
  std::size_t m_nBytes = 0;
  std::size_t m_nBlocksBefore = 0;
  std::size_t m_nBytesBefore = 0;
  std::size_t m_nLastBlocks = 0;
  std::size_t m_nLastBytes = 0;
  Clock::time_point m_start;
};

std::size_t CountOf(const benchmark::State& state);

// One pass of the fresh-block bound: each 64-byte record read once and one
// bar-sized record written for it into a fresh block, no logic;
// *ppFormer holds the previous pass's block, released inside the timing.
// Returns the pass's time in seconds. Callers run kWarmUpPasses untimed
// passes first: memory that the process has not touched lately (never, or
// released to the kernel long enough for the hypervisor to take it back)
// costs far more to fault in than memory released a moment before, and that
// cost falls on whichever pass first needs it. A case holds the most blocks
// at once from its second pass on (the former ones released after the new
// ones are obtained); every timed pass then releases former blocks too.
constexpr int kWarmUpPasses = 2;
double TimeBound(const Series& series, void** ppFormer, Passes& passes);

using Builder = int (*)(std::vector<CTAData>&, CDuzudIvo2*, int, double*, int);

// Times `build` at n, after kWarmUpPasses untimed passes. Each of its passes
// follows a pass of the fresh-block bound and, when given, one of `partner`;
// reports ns per record, the ratios to the bound (and to the partner), the
// median of the passes' own ratios to the bound beside them (robust to the
// odd pass that faults in memory the hypervisor took back) and what each
// call allocated, and stops the case unless every call obtains one block of
// count bars.
void RunBuilder(benchmark::State& state, Builder build, int nKType,
                Builder partner);

// The benchmark cases of one file, added by main once for each n in
// increasing order; `unit` is the time unit that suits n. The files marked
// bLast are added after all the others: their cases run last (a bar that
// has owned a value list changes how BuildTAData releases former bars for
// the rest of the process).
using AddCases = void (*)(std::size_t nCount, benchmark::TimeUnit unit);
struct CaseFile {
  explicit CaseFile(AddCases add, bool bLast = false);
};
const std::vector<AddCases>& CaseFiles();
const std::vector<AddCases>& LastCaseFiles();

// Registers `fn` as "name" at n, timed by hand (UseManualTime).
template <class Fn>
void Add(const char* pName, std::size_t nCount, benchmark::TimeUnit unit,
         Fn&& fn) {
  benchmark::RegisterBenchmark(pName, fn)
      ->Arg(static_cast<std::int64_t>(nCount))
      ->UseManualTime()
      ->Unit(unit);
}

}  // namespace bench

#endif  // QODUVORIZODO_BENCH_BENCH_SUPPORT_H_
