// The builder's loop in its reference form: NormalizeBar record by record,
// for every target. For bar_loop.cpp alone. Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_LOOP_REFERENCE_H_
#define QODUVORIZODO_SRC_BUILD_LOOP_REFERENCE_H_

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "bar_loop.h"
#include "loop_sinks.h"
#include "normalize.h"
#include "rules.h"

namespace DUVoriZodo {
namespace {

// The notes of one price read, in plain C++.
void NotePrice(double dPrice, int nMultiplier, PriceNotes& notes) {
  const TALong nUnits = ToPriceUnits(dPrice, nMultiplier);
  // Counted before the finiteness test, so a NaN adds to both counters, while a finite price too
  // large for 32 bits adds to this one and still enters the extremes below.
  if (nUnits == kNoValue) ++notes.nSentinelUnits;
  // Written as a negated comparison because comparisons with NaN are false: NaN then takes this
  // branch along with the infinities.
  if (!(std::fabs(dPrice) <= DBL_MAX)) {
    ++notes.nNotFinite;
    return;
  }
  notes.dLowest = dPrice < notes.dLowest ? dPrice : notes.dLowest;
  notes.dHighest = dPrice > notes.dHighest ? dPrice : notes.dHighest;
  if (dPrice > 0.0) {
    // A positive price lost to rounding: 0.004 with multiplier 100 gives 0.4, plus 0.5 is 0.9,
    // truncated to 0.
    notes.nToZero += nUnits == 0 ? 1 : 0;
    if (dPrice < notes.dSmallestPositive) notes.dSmallestPositive = dPrice;
  }
}

template <class Sink>
std::size_t ReferenceLoop(const SeriesSource& s, LoopState& state,
                          typename Sink::Target out) {
  Sink sink(out);
  for (int i = 0; i < s.nCount; ++i) {
    CTAData bar;
    const KDataRecord& r = s.pRecords[i];
    if constexpr (Sink::kFates) {
      RecordFate f;
      if (!NormalizeBar(r, s.bCloseOnly, s.nMultiplier, s.nClassCode,
                        s.nSubClassCode, state.nLastClose, bar, f)) {
        sink.Drop();
        continue;
      }
      sink.Fate(f);
    } else if (!NormalizeBar(r, s.bCloseOnly, s.nMultiplier, s.nClassCode,
                             s.nSubClassCode, state.nLastClose, bar)) {
      continue;
    }
    // Reached only by records with a valid date, so a dropped record leaves no notes.
    if constexpr (Sink::kNotes) {
      NotePrice(r.dClose, s.nMultiplier, sink.Notes());
      if (!s.bCloseOnly) {
        for (double dPrice : {r.dOpen, r.dHigh, r.dLow}) {
          NotePrice(dPrice, s.nMultiplier, sink.Notes());
        }
      }
    }
    TakeMaxVolume<ScalarLane>(state.dMaxVolume, bar.GetVolume());
    // The repaired close, not the converted one, is what the next record's repair starts from;
    // records must therefore be taken in order.
    state.nLastClose = bar.GetClose();
    sink.Put(bar.GetDate(), bar.GetTime(), bar.GetOpen(), bar.GetHigh(),
             bar.GetLow(), bar.GetClose(), bar.GetVolume());
  }
  // For a VectorSink this is the vector's whole size, including bars it held before the call.
  return sink.Count();
}

}  // namespace
}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_LOOP_REFERENCE_H_
