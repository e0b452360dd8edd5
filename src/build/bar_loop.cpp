// The builder's loops: the dispatch to the form that runs here, and the
// entry points. The forms are one file each (loop_reference.h,
// loop_sse2.h, loop_avx2.h), all compiled into this translation unit.
#include "bar_loop.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loop_avx2.h"
#include "loop_reference.h"
#include "loop_sinks.h"
#include "loop_sse2.h"

namespace DUVoriZodo {

#if defined(QODUVORIZODO_LOOP_PROBES)
LoopProbes g_loopProbes = {0, 0, 0, 0};
#endif

namespace {

// The loop `loop` (the reference form where it cannot run) into a sink of
// type Sink made from `out`; returns the bars that it stored.
template <class Sink>
std::size_t Run(const SeriesSource& s, LoopState& state,
                typename Sink::Target out, BarLoop loop) {
#if QODUVORIZODO_FAST_LOOPS
  if (loop != BarLoop::kReference && CanRunBarLoop(loop)) {
    if (s.bCloseOnly) {
      return loop == BarLoop::kAvx2 ? CloseLoopAvx2<Sink>(s, state, out)
                                    : CloseLoop<Sink>(s, state, out);
    }
    return loop == BarLoop::kAvx2 ? BarLoopAvx2<Sink>(s, state, out)
                                  : BarLoopSse2<Sink>(s, state, out);
  }
#else
  static_cast<void>(loop);
#endif
  return ReferenceLoop<Sink>(s, state, out);
}

}  // namespace

std::uint64_t UnfitPrices(const PriceNotes& notes) {
  // Every NaN or infinite price has units kNoValue.
  return notes.nSentinelUnits - notes.nNotFinite;
}

const char* BarLoopName(BarLoop loop) {
  switch (loop) {
    case BarLoop::kSse2:
      return "sse2";
    case BarLoop::kAvx2:
      return "avx2";
    case BarLoop::kReference:
      break;
  }
  return "reference";
}

int CanRunBarLoop(BarLoop loop) {
#if QODUVORIZODO_FAST_LOOPS
  // The processor description is read once, when the runtime starts.
  if (loop == BarLoop::kAvx2) return __builtin_cpu_supports("avx2") ? 1 : 0;
  return 1;
#else
  return loop == BarLoop::kReference ? 1 : 0;
#endif
}

BarLoop FastestBarLoop() {
  if (CanRunBarLoop(BarLoop::kAvx2)) return BarLoop::kAvx2;
  if (CanRunBarLoop(BarLoop::kSse2)) return BarLoop::kSse2;
  return BarLoop::kReference;
}

double AppendBars(const SeriesSource& source, TALong nLastClose,
                  std::vector<CTAData>& vecData, BarLoop loop) {
  LoopState state;
  state.nLastClose = nLastClose;
  using Sink = VectorSink<NoReport>;
  Sink::Target target;
  target.pVector = &vecData;
  target.nRecords = static_cast<std::size_t>(source.nCount);
  Run<Sink>(source, state, target, loop);
  return state.dMaxVolume;
}

double AppendBars(const SeriesSource& source, TALong nLastClose,
                  std::vector<CTAData>& vecData, BarLoop loop,
                  PriceNotes& notes, RecordFate* pFates) {
  LoopState state;
  state.nLastClose = nLastClose;
  using Sink = VectorSink<FateReport>;
  Sink::Target target;
  target.pNotes = &notes;
  target.pFates = pFates;
  target.pVector = &vecData;
  target.nRecords = static_cast<std::size_t>(source.nCount);
  Run<Sink>(source, state, target, loop);
  return state.dMaxVolume;
}

std::size_t AppendRows(const SeriesSource& source, LoopState& state,
                       BarRow* pRows, BarLoop loop, PriceNotes& notes) {
  using Sink = RowSink<NotesReport>;
  Sink::Target target;
  target.pNotes = &notes;
  target.pRows = pRows;
  return Run<Sink>(source, state, target, loop);
}

std::size_t AppendRows(const SeriesSource& source, LoopState& state,
                       BarRow* pRows, BarLoop loop) {
  PriceNotes notes;
  return AppendRows(source, state, pRows, loop, notes);
}

std::size_t AppendRows(const SeriesSource& source, LoopState& state,
                       BarRow* pRows, BarLoop loop, PriceNotes& notes,
                       RecordFate* pFates) {
  using Sink = RowSink<FateReport>;
  Sink::Target target;
  target.pNotes = &notes;
  target.pFates = pFates;
  target.pRows = pRows;
  return Run<Sink>(source, state, target, loop);
}

}  // namespace DUVoriZodo
