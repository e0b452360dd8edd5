// The builder's loop with SSE2, record by record (the baseline of both
// targets), and what the AVX2 loop shares with it: the notes of the prices,
// the conversions of one record, the step of one record. For bar_loop.cpp
// alone. Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_LOOP_SSE2_H_
#define QODUVORIZODO_SRC_BUILD_LOOP_SSE2_H_

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../check/validity.h"
#include "bar_loop.h"
#include "loop_sinks.h"
#include "rules.h"

namespace DUVoriZodo {
namespace {

#if QODUVORIZODO_FAST_LOOPS

// Two doubles a lane pair, SSE2: the conversion of two prices at once.
struct Sse2Lane {
  using D = __m128d;
  using MD = __m128d;
  using I = __m128i;
  static void Splat(double d, D& out) { out = _mm_set1_pd(d); }
  static void Mul(const D& a, const D& b, D& out) { out = _mm_mul_pd(a, b); }
  static void Add(const D& a, const D& b, D& out) { out = _mm_add_pd(a, b); }
  static void NotBelowZero(const D& x, MD& out) {
    out = _mm_cmpge_pd(x, _mm_setzero_pd());
  }
  static void Select(const MD& m, const D& a, const D& b, D& out) {
    out = _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
  }
  // The truncating conversion gives exactly the scalar truncation where it
  // fits 32 bits and 0x80000000 (kNoValue) for NaN, infinities and all
  // beyond: the rule's result. The instruction defines that result, unlike
  // a C++ cast. Two results, in the low lanes.
  static I Truncate(const D& x) { return _mm_cvttpd_epi32(x); }
};

// The notes of the prices that a fast loop reads (LoopState), kept in
// registers and added to the state at the loop's end. A NaN or infinite
// price is counted and kept out of the extremes as 0.0 (which the extremes
// hold anyway); a unit equal to kNoValue is counted whatever the price.
struct Notes2 {
  // Two prices, and their units in the low two 32-bit lanes of `u`.
  void Prices(__m128d x, __m128i u) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    // Not below or equal: true for NaN as well.
    const __m128d bad = _mm_cmpnle_pd(magnitude, _mm_set1_pd(DBL_MAX));
    const __m128d kept = _mm_andnot_pd(bad, x);
    m_lowest = _mm_min_pd(m_lowest, kept);
    m_highest = _mm_max_pd(m_highest, kept);
    m_notFinite = _mm_sub_epi64(m_notFinite, _mm_castpd_si128(bad));
    // Positive (false for NaN) with units 0, which +infinity never has.
    const __m128d positive = _mm_cmpgt_pd(x, _mm_setzero_pd());
    const __m128i zero = _mm_cmpeq_epi32(u, _mm_setzero_si128());
    m_toZero =
        _mm_sub_epi64(m_toZero, _mm_and_si128(_mm_unpacklo_epi32(zero, zero),
                                              _mm_castpd_si128(positive)));
    m_smallest = _mm_min_pd(
        m_smallest, _mm_or_pd(_mm_and_pd(positive, x),
                              _mm_andnot_pd(positive, _mm_set1_pd(HUGE_VAL))));
  }
  // Four prices and their four units.
  __attribute__((target("avx2"))) void Prices(const __m256d& x, __m128i u) {
    Prices(_mm256_castpd256_pd128(x), u);
    Prices(_mm256_extractf128_pd(x, 1), _mm_unpackhi_epi64(u, u));
  }
  // Four units (lanes that hold no price hold 0).
  void Units(__m128i u) {
    m_sentinels = _mm_sub_epi32(m_sentinels,
                                _mm_cmpeq_epi32(u, _mm_set1_epi32(kNoValue)));
  }
  void AddTo(PriceNotes& out) const {
    // Each 32-bit lane counts at most one price a record: below 2^32.
    alignas(16) std::uint32_t sentinels[4];
    alignas(16) std::uint64_t notFinite[2], toZero[2];
    alignas(16) double lowest[2], highest[2], smallest[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sentinels), m_sentinels);
    _mm_store_si128(reinterpret_cast<__m128i*>(notFinite), m_notFinite);
    _mm_store_si128(reinterpret_cast<__m128i*>(toZero), m_toZero);
    _mm_store_pd(lowest, m_lowest);
    _mm_store_pd(highest, m_highest);
    _mm_store_pd(smallest, m_smallest);
    for (std::uint32_t n : sentinels) out.nSentinelUnits += n;
    out.nNotFinite += notFinite[0] + notFinite[1];
    out.nToZero += toZero[0] + toZero[1];
    for (int n = 0; n < 2; ++n) {
      out.dLowest = lowest[n] < out.dLowest ? lowest[n] : out.dLowest;
      out.dHighest = highest[n] > out.dHighest ? highest[n] : out.dHighest;
      out.dSmallestPositive = smallest[n] < out.dSmallestPositive
                                  ? smallest[n]
                                  : out.dSmallestPositive;
    }
  }

  __m128d m_lowest = _mm_setzero_pd();
  __m128d m_highest = _mm_setzero_pd();
  __m128d m_smallest = _mm_set1_pd(HUGE_VAL);  // of the positive prices
  __m128i m_notFinite = _mm_setzero_si128();   // 64-bit lanes
  __m128i m_toZero = _mm_setzero_si128();      // 64-bit lanes
  __m128i m_sentinels = _mm_setzero_si128();   // 32-bit lanes
};

// For the sinks that want no notes: nothing, compiled to nothing.
struct NoNotes {
  void Prices(__m128d, __m128i) {}
  __attribute__((target("avx2"))) void Prices(const __m256d&, __m128i) {}
  __attribute__((target("avx2"))) void Prices4(const __m256d&, __m128i) {}
  void Units(__m128i) {}
};

template <class Sink>
using Notes2Of = typename std::conditional<Sink::kNotes, Notes2, NoNotes>::type;

static_assert(
    offsetof(KDataRecord, dOpen) == offsetof(KDataRecord, dClose) + 8 &&
        offsetof(KDataRecord, dHigh) == offsetof(KDataRecord, dClose) + 16 &&
        offsetof(KDataRecord, dLow) == offsetof(KDataRecord, dClose) + 24,
    "close, open, high and low are adjacent, in this order");

// What every record of a series is converted and repaired with.
struct Params {
  TALong nFloor;
  double dMultiplier;
};

Params ParamsOf(const SeriesSource& s) {
  return {PriceFloor(s.nClassCode, s.nSubClassCode),
          static_cast<double>(s.nMultiplier)};
}

// Four integers as close, open, high, low.
Prices<ScalarLane> FromVector(__m128i v) {
  alignas(16) std::int32_t u[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(u), v);
  return {u[1], u[2], u[3], u[0]};
}

// The record-by-record conversions. A close series reads the close alone.
// Each notes the prices it reads and their units.
struct CloseSse2 {
  template <class Notes>
  static Prices<ScalarLane> Convert(const KDataRecord& r, double dMultiplier,
                                    Notes& notes) {
    return OfClose(_mm_load_sd(&r.dClose), dMultiplier, notes);
  }
  // `close`: the close and 0.0.
  template <class Notes>
  static Prices<ScalarLane> OfClose(__m128d close, double dMultiplier,
                                    Notes& notes) {
    __m128d mult;
    Sse2Lane::Splat(dMultiplier, mult);
    const __m128i units = ToUnits<Sse2Lane>(close, mult);
    notes.Prices(close, units);
    notes.Units(units);
    return FromClose<ScalarLane>(_mm_cvtsi128_si32(units));
  }
};

// Close and open in one register, high and low in another.
struct BarsSse2 {
  template <class Notes>
  static Prices<ScalarLane> Convert(const KDataRecord& r, double dMultiplier,
                                    Notes& notes) {
    __m128d mult;
    Sse2Lane::Splat(dMultiplier, mult);
    const __m128d co = _mm_loadu_pd(&r.dClose);
    const __m128d hl = _mm_loadu_pd(&r.dHigh);
    const __m128i coUnits = ToUnits<Sse2Lane>(co, mult);
    const __m128i hlUnits = ToUnits<Sse2Lane>(hl, mult);
    const __m128i units = _mm_unpacklo_epi64(coUnits, hlUnits);
    notes.Prices(co, coUnits);
    notes.Prices(hl, hlUnits);
    notes.Units(units);
    return FromVector(units);
  }
};

// One record, as NormalizeBar makes it but with the conversion of `Kind`,
// and the builder's steps after it. A record with an invalid date is passed
// over before anything after its date is read.
template <class Kind, bool kCloseOnly, class Sink, class Notes>
inline void Step(const KDataRecord& r, const Params& k, TALong& nLastClose,
                 double& dMaxVolume, Sink& sink, Notes& notes) {
  if (!DateIsValid(r.nDate)) {
    sink.Drop();
    return;
  }
  Prices<ScalarLane> p = Kind::Convert(r, k.dMultiplier, notes);
  const Prices<ScalarLane> converted = p;
  const Repairs<ScalarLane> repairs =
      NormalizePrices(p, kCloseOnly, nLastClose, k.nFloor);
  double dVolume = r.dVolume;
  bool bVolumeKept;
  KeepVolume<ScalarLane>(dVolume, bVolumeKept);
  if constexpr (Sink::kFates) {
    sink.Fate(static_cast<RecordFate>(FateOf(repairs, bVolumeKept) |
                                      PriceFate(r, converted, kCloseOnly)));
  }
  TakeMaxVolume<ScalarLane>(dMaxVolume, dVolume);
  nLastClose = p.c;
  sink.Put(r.nDate, r.nTime, p.o, p.h, p.l, p.c, dVolume);
}

// The loop of the SSE2 forms, record by record.
template <class Kind, bool kCloseOnly, class Sink>
std::size_t Loop(const SeriesSource& s, LoopState& state,
                 typename Sink::Target out) {
  QODUVORIZODO_PROBE(nSse2Calls);
  Sink sink(out);
  const Params k = ParamsOf(s);
  // Locals: the stores into the bars could alias the source's fields.
  const KDataRecord* const pRecords = s.pRecords;
  const int nCount = s.nCount;
  TALong nLastClose = state.nLastClose;
  double dMaxVolume = state.dMaxVolume;
  Notes2Of<Sink> notes;
  for (int i = 0; i < nCount; ++i) {
    Step<Kind, kCloseOnly>(pRecords[i], k, nLastClose, dMaxVolume, sink, notes);
  }
  sink.Take(notes);
  state.nLastClose = nLastClose;
  state.dMaxVolume = dMaxVolume;
  return sink.Count();
}

// flatten: everything that a loop calls is inlined into it, the AVX2
// primitives included (they can only be inlined into a function compiled
// for AVX2). The AVX2 loops are compiled for AVX2 whole, the bar's
// constructor and the vector's code inlined into them included; they run
// only where the processor has AVX2, and no out-of-line function is
// compiled for AVX2.
template <class Sink>
__attribute__((flatten)) std::size_t CloseLoop(const SeriesSource& s,
                                               LoopState& state,
                                               typename Sink::Target out) {
  return Loop<CloseSse2, true, Sink>(s, state, out);
}

template <class Sink>
__attribute__((flatten)) std::size_t BarLoopSse2(const SeriesSource& s,
                                                 LoopState& state,
                                                 typename Sink::Target out) {
  return Loop<BarsSse2, false, Sink>(s, state, out);
}

#endif  // QODUVORIZODO_FAST_LOOPS

}  // namespace
}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_LOOP_SSE2_H_
