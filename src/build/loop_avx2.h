// The builder's loop with AVX2, four records a step, compiled for AVX2
// through the target attribute and run only where the processor has it.
// For bar_loop.cpp alone. Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_LOOP_AVX2_H_
#define QODUVORIZODO_SRC_BUILD_LOOP_AVX2_H_

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../check/validity.h"
#include "bar_loop.h"
#include "loop_sinks.h"
#include "loop_sse2.h"
#include "rules.h"

namespace DUVoriZodo {
namespace {

#if QODUVORIZODO_FAST_LOOPS

// Four records a lane set, AVX2: doubles in 256 bits, 32-bit integers in
// 128 bits. Masks are all ones or all zeros per lane, so a byte blend
// selects whole lanes.
struct Avx2Lane {
  using D = __m256d;
  using MD = __m256d;
  using I = __m128i;
  using MI = __m128i;
  __attribute__((target("avx2"))) static I Splat(TALong n) {
    return _mm_set1_epi32(n);
  }
  __attribute__((target("avx2"))) static MI Greater(I a, I b) {
    return _mm_cmpgt_epi32(a, b);
  }
  __attribute__((target("avx2"))) static I Select(MI m, I a, I b) {
    return _mm_blendv_epi8(b, a, m);
  }
  __attribute__((target("avx2"))) static I Max(I a, I b) {
    return _mm_max_epi32(a, b);
  }
  __attribute__((target("avx2"))) static I Min(I a, I b) {
    return _mm_min_epi32(a, b);
  }
  __attribute__((target("avx2"))) static I UnsignedMin(I a, I b) {
    return _mm_min_epu32(a, b);
  }
  __attribute__((target("avx2"))) static void Splat(double d, D& out) {
    out = _mm256_set1_pd(d);
  }
  __attribute__((target("avx2"))) static void Mul(const D& a, const D& b,
                                                  D& out) {
    out = _mm256_mul_pd(a, b);
  }
  __attribute__((target("avx2"))) static void Add(const D& a, const D& b,
                                                  D& out) {
    out = _mm256_add_pd(a, b);
  }
  // Ordered: false for NaN.
  __attribute__((target("avx2"))) static void NotBelowZero(const D& x,
                                                           MD& out) {
    out = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GE_OQ);
  }
  __attribute__((target("avx2"))) static void Select(const MD& m, const D& a,
                                                     const D& b, D& out) {
    out = _mm256_blendv_pd(b, a, m);
  }
  // As Sse2Lane::Truncate, four results.
  __attribute__((target("avx2"))) static I Truncate(const D& x) {
    return _mm256_cvttpd_epi32(x);
  }
  // maxpd gives its first operand only where it is greater, the second
  // where either is NaN or both are zeros: a > b ? a : b.
  __attribute__((target("avx2"))) static void LargerVolume(const D& a,
                                                           const D& b, D& out) {
    out = _mm256_max_pd(a, b);
  }
};

// With four records' prices a register for the AVX2 groups.
class Notes4 : public Notes2 {
 public:
  __attribute__((target("avx2"))) Notes4()
      : m_lowest4(_mm256_setzero_pd()),
        m_highest4(_mm256_setzero_pd()),
        m_smallest4(_mm256_set1_pd(HUGE_VAL)),
        m_notFinite4(_mm256_setzero_si256()),
        m_toZero4(_mm256_setzero_si256()) {}
  // Four prices and their four units.
  __attribute__((target("avx2"))) void Prices4(const __m256d& x, __m128i u) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    const __m256d bad =
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(DBL_MAX), _CMP_NLE_UQ);
    const __m256d kept = _mm256_andnot_pd(bad, x);
    m_lowest4 = _mm256_min_pd(m_lowest4, kept);
    m_highest4 = _mm256_max_pd(m_highest4, kept);
    m_notFinite4 = _mm256_sub_epi64(m_notFinite4, _mm256_castpd_si256(bad));
    // As Notes2::Prices.
    const __m256d positive = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ);
    const __m256i zero =
        _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(u, _mm_setzero_si128()));
    m_toZero4 = _mm256_sub_epi64(
        m_toZero4, _mm256_and_si256(zero, _mm256_castpd_si256(positive)));
    m_smallest4 = _mm256_min_pd(
        m_smallest4, _mm256_blendv_pd(_mm256_set1_pd(HUGE_VAL), x, positive));
  }
  __attribute__((target("avx2"))) void AddTo(PriceNotes& out) const {
    Notes2 folded = *this;
    folded.m_lowest =
        _mm_min_pd(m_lowest, _mm_min_pd(_mm256_castpd256_pd128(m_lowest4),
                                        _mm256_extractf128_pd(m_lowest4, 1)));
    folded.m_highest =
        _mm_max_pd(m_highest, _mm_max_pd(_mm256_castpd256_pd128(m_highest4),
                                         _mm256_extractf128_pd(m_highest4, 1)));
    folded.m_smallest = _mm_min_pd(
        m_smallest, _mm_min_pd(_mm256_castpd256_pd128(m_smallest4),
                               _mm256_extractf128_pd(m_smallest4, 1)));
    folded.m_toZero = _mm_add_epi64(
        m_toZero, _mm_add_epi64(_mm256_castsi256_si128(m_toZero4),
                                _mm256_extracti128_si256(m_toZero4, 1)));
    folded.m_notFinite = _mm_add_epi64(
        m_notFinite, _mm_add_epi64(_mm256_castsi256_si128(m_notFinite4),
                                   _mm256_extracti128_si256(m_notFinite4, 1)));
    folded.AddTo(out);
  }

 private:
  __m256d m_lowest4;
  __m256d m_highest4;
  __m256d m_smallest4;
  __m256i m_notFinite4;  // 64-bit lanes
  __m256i m_toZero4;     // 64-bit lanes
};

template <class Sink>
using Notes4Of = typename std::conditional<Sink::kNotes, Notes4, NoNotes>::type;

// A close series' tail, as CloseSse2 converts it. _mm_load_sd(&r.dClose)
// is the close in both lanes with the upper one cleared: of _mm_load_sd
// GCC's AVX2 form can make a register vmovq, which valgrind's memcheck
// cannot run.
struct CloseAvx2 {
  template <class Notes>
  __attribute__((target("avx2"))) static Prices<ScalarLane> Convert(
      const KDataRecord& r, double dMultiplier, Notes& notes) {
    const __m128d close = _mm_and_pd(_mm_load1_pd(&r.dClose),
                                     _mm_castsi128_pd(_mm_set_epi64x(0, -1)));
    return CloseSse2::OfClose(close, dMultiplier, notes);
  }
};

// The four adjacent prices in one register.
struct BarsAvx2 {
  template <class Notes>
  __attribute__((target("avx2"))) static Prices<ScalarLane> Convert(
      const KDataRecord& r, double dMultiplier, Notes& notes) {
    __m256d mult;
    Avx2Lane::Splat(dMultiplier, mult);
    const __m256d prices = _mm256_loadu_pd(&r.dClose);
    const __m128i units = ToUnits<Avx2Lane>(prices, mult);
    notes.Prices(prices, units);
    notes.Units(units);
    return FromVector(units);
  }
};

// One record's close, open, high and low in units, noted.
template <class Notes>
__attribute__((target("avx2"))) inline __m128i Convert1(const KDataRecord& r,
                                                        const __m256d& mult,
                                                        Notes& notes) {
  const __m256d prices = _mm256_loadu_pd(&r.dClose);
  const __m128i units = ToUnits<Avx2Lane>(prices, mult);
  notes.Prices4(prices, units);
  notes.Units(units);
  return units;
}

// Four records' prices, one price of four records a register.
template <bool kCloseOnly, class Notes>
__attribute__((target("avx2"))) inline Prices<Avx2Lane> Convert4(
    const KDataRecord* r, const __m256d& mult, Notes& notes) {
  if (kCloseOnly) {
    // The closes alone: nothing after a close is read.
    const __m256d closes =
        _mm256_set_pd(r[3].dClose, r[2].dClose, r[1].dClose, r[0].dClose);
    const __m128i units = ToUnits<Avx2Lane>(closes, mult);
    notes.Prices4(closes, units);
    notes.Units(units);
    return FromClose<Avx2Lane>(units);
  }
  // Scalar, for n = 0 to 3: u.o[n] = ToUnits(r[n].dOpen), u.h[n] =
  // ToUnits(r[n].dHigh), u.l[n] = ToUnits(r[n].dLow), u.c[n] =
  // ToUnits(r[n].dClose). Each record's close, open, high, low, then
  // transposed.
  const __m128i p0 = Convert1(r[0], mult, notes);
  const __m128i p1 = Convert1(r[1], mult, notes);
  const __m128i p2 = Convert1(r[2], mult, notes);
  const __m128i p3 = Convert1(r[3], mult, notes);
  const __m128i co01 = _mm_unpacklo_epi32(p0, p1);
  const __m128i co23 = _mm_unpacklo_epi32(p2, p3);
  const __m128i hl01 = _mm_unpackhi_epi32(p0, p1);
  const __m128i hl23 = _mm_unpackhi_epi32(p2, p3);
  return {_mm_unpackhi_epi64(co01, co23), _mm_unpacklo_epi64(hl01, hl23),
          _mm_unpackhi_epi64(hl01, hl23), _mm_unpacklo_epi64(co01, co23)};
}

// Scalar: out[0] = before[3]; out[k] = c[k - 1] for k = 1 to 3. Lane k of
// the result is lane k-1 of `c`; lane 0 is lane 3 of `before`.
__attribute__((target("avx2"))) inline __m128i ShiftIn(__m128i c,
                                                       __m128i before) {
  return _mm_alignr_epi8(c, before, 12);
}

// Scalar, for k = 0 to 3: RepairOpenClose(record k, last); RepairHighLow;
// last = record k's close.
// The repairs of a group of four. Record k's last close is record k-1's
// repaired close, which RepairOpenClose makes from record k-1's own open
// and close, or, where both fail, from its last close in turn. One pass
// with the last close before the group in every lane makes lane 0 right,
// and the shift gives lane 1 its last close; a lane whose open or close
// passes has its close whatever its last close, so where lanes 1 and 2
// both have one, every lane's last close is right. Otherwise two more
// passes carry it through: the prefix. `last` holds the last close before
// the group in lane 3, and the group's closes on return. Returns what the
// last RepairOpenClose kept.
__attribute__((target("avx2"))) inline Kept<Avx2Lane> Repair4(
    Prices<Avx2Lane>& u, __m128i& last, __m128i floor) {
  const __m128i known = _mm_or_si128(Avx2Lane::Greater(u.o, floor),
                                     Avx2Lane::Greater(u.c, floor));
  Prices<Avx2Lane> q = u;
  RepairOpenClose(q, _mm_shuffle_epi32(last, _MM_SHUFFLE(3, 3, 3, 3)), floor);
  __m128i lastIn = ShiftIn(q.c, last);
  if ((_mm_movemask_ps(_mm_castsi128_ps(known)) & 6) != 6) {
    QODUVORIZODO_PROBE(nPrefixPasses);
    for (int pass = 0; pass < 2; ++pass) {
      q = u;
      RepairOpenClose(q, lastIn, floor);
      lastIn = ShiftIn(q.c, last);
    }
  }
  const Kept<Avx2Lane> kept = RepairOpenClose(u, lastIn, floor);
  RepairHighLow(u, floor);
  last = u.c;
  return kept;
}

// Scalar, for n = 0 to 3: FateOf(the repairs of lane n, volume n kept) |
// PriceFate(r[n], the units of lane n).
// The fates of a group of four, one a 32-bit lane: the repairs' bits from
// their masks, the prices' (rare: only where a unit is kNoValue) from
// PriceFate record by record.
template <bool kCloseOnly>
__attribute__((target("avx2"))) inline __m128i Fates4(
    const KDataRecord* r, const Prices<Avx2Lane>& converted,
    const Repairs<Avx2Lane>& m, const __m256d& volumeKept) {
  const auto bits = [](RecordFate f) { return _mm_set1_epi32(f); };
  // The volume's 64-bit masks as 32-bit lanes: lanes 0 and 2 of each half.
  const __m128i volume = _mm_castps_si128(
      _mm_shuffle_ps(_mm_castpd_ps(_mm256_castpd256_pd128(volumeKept)),
                     _mm_castpd_ps(_mm256_extractf128_pd(volumeKept, 1)),
                     _MM_SHUFFLE(2, 0, 2, 0)));
  __m128i f = _mm_andnot_si128(m.openKept, bits(fate::kOpenFromLastClose));
  f = _mm_or_si128(f,
                   _mm_andnot_si128(m.closeKept, bits(fate::kCloseFromOpen)));
  f = _mm_or_si128(f, _mm_and_si128(m.highRaised, bits(fate::kHighRaised)));
  f = _mm_or_si128(f, _mm_and_si128(m.lowLowered, bits(fate::kLowLowered)));
  f = _mm_or_si128(f, _mm_and_si128(m.lowRaised, bits(fate::kLowRaised)));
  f = _mm_or_si128(f, _mm_andnot_si128(volume, bits(fate::kVolumeCleared)));
  const __m128i none = Avx2Lane::Splat(kNoValue);
  __m128i sentinel = _mm_cmpeq_epi32(converted.c, none);
  if (!kCloseOnly) {
    sentinel = _mm_or_si128(
        sentinel,
        _mm_or_si128(_mm_cmpeq_epi32(converted.o, none),
                     _mm_or_si128(_mm_cmpeq_epi32(converted.h, none),
                                  _mm_cmpeq_epi32(converted.l, none))));
  }
  if (_mm_testz_si128(sentinel, sentinel)) return f;
  alignas(16) std::int32_t lanes[5][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), f);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), converted.o);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), converted.h);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[3]), converted.l);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[4]), converted.c);
  for (int n = 0; n < 4; ++n) {
    const Prices<ScalarLane> units = {lanes[1][n], lanes[2][n], lanes[3][n],
                                      lanes[4][n]};
    lanes[0][n] |= PriceFate(r[n], units, kCloseOnly);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[0]));
}

// AVX2, four records a step, for groups of four with valid dates (a group
// holding an invalid date goes record by record, so nothing after such a
// date is read), then the records after the last group one by one. The
// maximum volume is kept per lane: the volumes are never NaN after the
// volume rule, so the maximum has one value whatever the order, and one bit
// pattern unless it is zero; then every bar's volume is a zero and the
// builder's rule leaves the last bar's.
template <class Kind, bool kCloseOnly, class Sink>
__attribute__((target("avx2"))) std::size_t Loop4(const SeriesSource& s,
                                                  LoopState& state,
                                                  typename Sink::Target out) {
  QODUVORIZODO_PROBE(nAvx2Calls);
  Sink sink(out);
  const Params k = ParamsOf(s);
  __m256d mult;
  Avx2Lane::Splat(k.dMultiplier, mult);
  const __m128i floor = Avx2Lane::Splat(k.nFloor);
  const KDataRecord* const pRecords = s.pRecords;
  const int nCount = s.nCount;
  const std::size_t nBefore = sink.Count();
  __m256d maxVolume4;
  Avx2Lane::Splat(-1.0, maxVolume4);
  double dMaxVolume = state.dMaxVolume;
  __m128i last = Avx2Lane::Splat(state.nLastClose);
  Notes4Of<Sink> notes;
  int i = 0;
  for (; i <= nCount - 4; i += 4) {  // nCount - 4 cannot overflow
    const KDataRecord* const r = pRecords + i;
    // All four tested without a branch for each.
    if (static_cast<int>(DateIsValid(r[0].nDate)) &
        static_cast<int>(DateIsValid(r[1].nDate)) &
        static_cast<int>(DateIsValid(r[2].nDate)) &
        static_cast<int>(DateIsValid(r[3].nDate))) {
      QODUVORIZODO_PROBE(nGroups);
      Prices<Avx2Lane> u = Convert4<kCloseOnly>(r, mult, notes);
      const Prices<Avx2Lane> converted = u;
      if (!kCloseOnly) OrderPrices(u);
      const Kept<Avx2Lane> kept = Repair4(u, last, floor);
      __m256d v =
          _mm256_set_pd(r[3].dVolume, r[2].dVolume, r[1].dVolume, r[0].dVolume);
      __m256d volumeKept;
      KeepVolume<Avx2Lane>(v, volumeKept);
      if constexpr (Sink::kFates) {
        sink.Fates4(Fates4<kCloseOnly>(
            r, converted, RepairsOf(converted, u, kept), volumeKept));
      }
      TakeMaxVolume<Avx2Lane>(maxVolume4, v);
      // Scalar: the rows {r[n].nDate, r[n].nTime, u.o[n], u.h[n], u.l[n],
      // u.c[n], v[n]} for n = 0 to 3. Back to one bar per register: date, time,
      // open, high; low and close in one half of another.
      const __m128i oh01 = _mm_unpacklo_epi32(u.o, u.h);
      const __m128i oh23 = _mm_unpackhi_epi32(u.o, u.h);
      const auto dt = [r](int n) {  // date and time, twice
        return _mm_shuffle_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&r[n])),
            _MM_SHUFFLE(2, 0, 2, 0));
      };
      const Group4 g = {
          {_mm_unpacklo_epi64(dt(0), oh01), _mm_unpackhi_epi64(dt(1), oh01),
           _mm_unpacklo_epi64(dt(2), oh23), _mm_unpackhi_epi64(dt(3), oh23)},
          {_mm_unpacklo_epi32(u.l, u.c), _mm_unpackhi_epi32(u.l, u.c)},
          v};
      sink.Put4(g);
      continue;
    }
    TALong nLastClose = _mm_extract_epi32(last, 3);
    for (int n = 0; n < 4; ++n) {
      Step<Kind, kCloseOnly>(r[n], k, nLastClose, dMaxVolume, sink, notes);
    }
    last = Avx2Lane::Splat(nLastClose);
  }
  TALong nLastClose = _mm_extract_epi32(last, 3);
  for (; i < nCount; ++i) {
    Step<Kind, kCloseOnly>(pRecords[i], k, nLastClose, dMaxVolume, sink, notes);
  }
  sink.Take(notes);
  // Scalar: dMax = TakeMaxVolume(dMax, volume) over the bars in record
  // order, from -1.0. The lanes' maxima and the tails' in any order give
  // the same value (no NaN is left); only a zero maximum's sign needs the
  // last bar's.
  // The lanes are folded as _mm_max_pd and _mm_max_sd would (a > b ? a :
  // b, lanes 0 and 2, 1 and 3, then the two, then the tails'), in scalar
  // code: once a call, and valgrind's memcheck cannot run the register
  // form of vmovq that GCC makes of _mm_set_sd here.
  alignas(32) double v[4];
  _mm256_store_pd(v, maxVolume4);
  const double m0 = v[0] > v[2] ? v[0] : v[2];
  const double m1 = v[1] > v[3] ? v[1] : v[3];
  const double m = m0 > m1 ? m0 : m1;
  double dMax = m > dMaxVolume ? m : dMaxVolume;
  // A zero maximum with no bar stored here is the state's, already right.
  if (dMax == 0.0 && sink.Count() > nBefore) dMax = sink.LastVolume();
  state.nLastClose = nLastClose;
  state.dMaxVolume = dMax;
  return sink.Count();
}

// The entry points, flatten and compiled for AVX2 whole (see loop_sse2.h).
template <class Sink>
__attribute__((target("avx2"), flatten)) std::size_t BarLoopAvx2(
    const SeriesSource& s, LoopState& state, typename Sink::Target out) {
  return Loop4<BarsAvx2, false, Sink>(s, state, out);
}

template <class Sink>
__attribute__((target("avx2"), flatten)) std::size_t CloseLoopAvx2(
    const SeriesSource& s, LoopState& state, typename Sink::Target out) {
  return Loop4<CloseAvx2, true, Sink>(s, state, out);
}

#endif  // QODUVORIZODO_FAST_LOOPS

}  // namespace
}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_LOOP_AVX2_H_
