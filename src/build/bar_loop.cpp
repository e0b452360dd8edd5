#include "bar_loop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "normalize.h"

// The fast loops need SSE2 (the baseline of both targets) and the GNU
// target attribute for the AVX2 form; other builds run the reference form.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && \
    defined(__GNUC__)
#define QODUVORIZODO_FAST_LOOPS 1
#include <immintrin.h>
#else
#define QODUVORIZODO_FAST_LOOPS 0
#endif

namespace DUVoriZodo {

namespace {

double ReferenceLoop(const SeriesSource& s, TALong nLastClose,
                     std::vector<CTAData>& vecData) {
  double dMaxVolume = -1.0;
  for (int i = 0; i < s.nCount; ++i) {
    CTAData& bar = vecData.emplace_back();
    if (!NormalizeBar(s.pRecords[i], s.bCloseOnly, s.nMultiplier, s.nClassCode,
                      s.nSubClassCode, nLastClose, bar)) {
      vecData.pop_back();
      continue;
    }
    const double dVolume = bar.GetVolume();
    if (!(dMaxVolume > dVolume)) dMaxVolume = dVolume;
    nLastClose = bar.GetClose();
  }
  return dMaxVolume;
}

#if QODUVORIZODO_FAST_LOOPS

// IsPriceValid(x) is x > PriceFloor: under class 6 with subclass 1 every
// value but the sentinel, the most negative one, passes; under every other
// pair only positive values do.
inline TALong PriceFloor(const SeriesSource& s) {
  return s.nClassCode == 6 && s.nSubClassCode == 1 ? kNoValue : 0;
}

// A record's prices in price units.
struct Units {
  TALong c, o, h, l;
};

// ToPriceUnits in vector registers, exact for every input:
// - product and sum are the same IEEE double operations as the scalar rule
//   (no fused multiply-add: no loop is compiled for FMA);
// - the half is +0.5 where product >= 0.0 (-0.0 included) and -0.5 where it
//   is below or NaN, from the comparison mask: (mask & 1.0) - 0.5;
// - the truncating conversion gives exactly the scalar truncation when it
//   fits 32 bits and 0x80000000 (kNoValue) for NaN, infinities and
//   everything beyond, the rule's result there; the intrinsic defines that
//   result, unlike a C++ cast.
inline __m128i ToUnits(__m128d x, __m128d mult) {
  const __m128d p = _mm_mul_pd(x, mult);
  const __m128d ge = _mm_cmpge_pd(p, _mm_setzero_pd());
  const __m128d half =
      _mm_sub_pd(_mm_and_pd(ge, _mm_set1_pd(1.0)), _mm_set1_pd(0.5));
  return _mm_cvttpd_epi32(_mm_add_pd(p, half));
}

inline Units FromVector(__m128i v) {
  alignas(16) std::int32_t u[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(u), v);
  return {u[0], u[1], u[2], u[3]};
}

static_assert(
    offsetof(KDataRecord, dOpen) == offsetof(KDataRecord, dClose) + 8 &&
        offsetof(KDataRecord, dHigh) == offsetof(KDataRecord, dClose) + 16 &&
        offsetof(KDataRecord, dLow) == offsetof(KDataRecord, dClose) + 24,
    "close, open, high and low are adjacent, in this order");

// The three conversions. A close series reads the close alone.
struct CloseSse2 {
  static Units Convert(const KDataRecord& r, double dMultiplier) {
    const TALong c = _mm_cvtsi128_si32(
        ToUnits(_mm_load_sd(&r.dClose), _mm_set1_pd(dMultiplier)));
    return {c, c, c, c};
  }
};

// Close and open in one register, high and low in another.
struct BarsSse2 {
  static Units Convert(const KDataRecord& r, double dMultiplier) {
    const __m128d mult = _mm_set1_pd(dMultiplier);
    return FromVector(
        _mm_unpacklo_epi64(ToUnits(_mm_loadu_pd(&r.dClose), mult),
                           ToUnits(_mm_loadu_pd(&r.dHigh), mult)));
  }
};

// ToUnits for four prices; the blend picks exactly +0.5 or -0.5 as the
// mask arithmetic there does.
__attribute__((target("avx2"))) inline __m128i ToUnits4(__m256d x,
                                                        __m256d mult) {
  const __m256d p = _mm256_mul_pd(x, mult);
  const __m256d ge = _mm256_cmp_pd(p, _mm256_setzero_pd(), _CMP_GE_OQ);
  const __m256d half =
      _mm256_blendv_pd(_mm256_set1_pd(-0.5), _mm256_set1_pd(0.5), ge);
  return _mm256_cvttpd_epi32(_mm256_add_pd(p, half));
}

// The four adjacent prices in one register.
struct BarsAvx2 {
  __attribute__((target("avx2"))) static Units Convert(const KDataRecord& r,
                                                       double dMultiplier) {
    return FromVector(
        ToUnits4(_mm256_loadu_pd(&r.dClose), _mm256_set1_pd(dMultiplier)));
  }
};

// The ordering adjustments of a full bar as selects without branches:
// (a), (b) "x > 0 and x > h: h takes x" is h = max(h, x > 0 ? x : kNoValue),
// kNoValue being the smallest value; (c), (d) "x > 0 and (x < l or l < 0):
// l takes x" is an unsigned minimum, since a negative l compares above
// every positive x as unsigned: l = umin(l, x > 0 ? x : 0xFFFFFFFF).
inline void Order(Units& u) {
  const auto above = [](TALong x) { return x > 0 ? x : kNoValue; };
  const auto below = [](TALong x) {
    return x > 0 ? static_cast<std::uint32_t>(x) : 0xFFFFFFFFu;
  };
  u.h = std::max(std::max(u.h, above(u.o)), above(u.c));
  const std::uint32_t l = static_cast<std::uint32_t>(u.l);
  const std::uint32_t lo = below(u.o) < l ? below(u.o) : l;
  const std::uint32_t loc = below(u.c) < lo ? below(u.c) : lo;
  // Back to signed: the value was a TALong, so it fits.
  u.l = static_cast<TALong>(static_cast<std::int32_t>(loc));
}

// One record of every fast form: the conversion of `Kind`, the ordering
// adjustments of a full bar, then the repair sequence and the volume rule as
// selects, and the bar constructed in its place. A record with an invalid
// date is passed over before anything after its date is read.
template <class Kind, bool kCloseOnly>
inline void Step(const KDataRecord& r, TALong nFloor, double dMultiplier,
                 TALong& nLastClose, __m128d& maxVolume,
                 std::vector<CTAData>& vecData) {
  if (r.nDate <= 0) return;  // IsDateValid
  Units u = Kind::Convert(r, dMultiplier);
  if (!kCloseOnly) Order(u);
  u.o = u.o > nFloor ? u.o : nLastClose;
  u.c = u.c > nFloor ? u.c : u.o;
  u.h = u.h > nFloor ? u.h : u.c;
  u.h = std::max(std::max(u.o, u.h), std::max(u.l, u.c));
  u.l = u.l > nFloor ? u.l : u.c;
  u.l = std::min(std::min(u.o, u.h), std::min(u.l, u.c));
  // IsVolumeValid(v) is v >= 0.0: the mask keeps v (-0.0 too) or gives
  // +0.0; the volume sentinel is negative and NaN compares false.
  const __m128d v0 = _mm_load_sd(&r.dVolume);
  const __m128d v = _mm_and_pd(_mm_cmpge_sd(v0, _mm_setzero_pd()), v0);
  // maxsd gives its first operand only when it is greater: the builder's
  // "the maximum takes the volume unless it is greater than it".
  maxVolume = _mm_max_sd(maxVolume, v);
  nLastClose = u.c;
  vecData.emplace_back(r.nDate, r.nTime, u.o, u.h, u.l, u.c, _mm_cvtsd_f64(v));
}

// The caller's bars, moved into a local vector for the loop and back at its
// end (pointers only: no allocation, the storage and capacity unchanged).
// The vector's end pointer then stays in a register: the stores into the
// bars cannot alias a local whose address nothing else holds.
struct Local {
  explicit Local(std::vector<CTAData>& vecData) : caller(vecData) {
    v.swap(caller);
  }
  ~Local() { caller.swap(v); }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  std::vector<CTAData>& caller;
  std::vector<CTAData> v;
};

// The loop of the SSE2 forms, record by record.
template <class Kind, bool kCloseOnly>
double Loop(const SeriesSource& s, TALong nLastClose,
            std::vector<CTAData>& vecData) {
  const TALong nFloor = PriceFloor(s);
  const double dMultiplier = static_cast<double>(s.nMultiplier);
  // Locals: the stores into the bars could alias the source's fields.
  const KDataRecord* const pRecords = s.pRecords;
  const int nCount = s.nCount;
  __m128d maxVolume = _mm_set_sd(-1.0);
  Local bars(vecData);
  for (int i = 0; i < nCount; ++i) {
    Step<Kind, kCloseOnly>(pRecords[i], nFloor, dMultiplier, nLastClose,
                           maxVolume, bars.v);
  }
  return _mm_cvtsd_f64(maxVolume);
}

// AVX2, four records a step, for groups of four with valid dates (a group
// holding an invalid date goes record by record, so nothing after such a
// date is read). The rules are those of Loop, lane by lane, with the same
// selects, maxima and minima on packed 32-bit integers; two things differ:
// - the last close: record k's is the close of the nearest earlier record
//   with a valid close or open (its repaired close is that close, or that
//   open), else the one before the group: a shift by one lane, and where a
//   record has neither, a prefix over the group in two shift-and-select
//   steps;
// - the maximum volume is kept per lane: the volumes are never NaN after
//   the validity mask, so the maximum has one value whatever the order, and
//   one bit pattern unless it is zero; then every bar's volume is a zero and
//   the builder's rule leaves the last bar's, which the loop returns.
// The comparison masks are all ones or all zeros per lane, so a byte blend
// selects whole lanes.
struct Lanes {
  __m128i o, h, l, c;
};

// a > floor ? a : b, per lane.
__attribute__((target("avx2"))) inline __m128i Valid(__m128i a, __m128i b,
                                                     __m128i floor) {
  return _mm_blendv_epi8(b, a, _mm_cmpgt_epi32(a, floor));
}

template <bool kCloseOnly>
__attribute__((target("avx2"))) inline Lanes Convert4(const KDataRecord* r,
                                                      __m256d mult) {
  if (kCloseOnly) {
    const __m128i c = ToUnits4(
        _mm256_set_pd(r[3].dClose, r[2].dClose, r[1].dClose, r[0].dClose),
        mult);
    return {c, c, c, c};
  }
  // Each record's close, open, high, low, then transposed to one price of
  // four records per register.
  const __m128i p0 = ToUnits4(_mm256_loadu_pd(&r[0].dClose), mult);
  const __m128i p1 = ToUnits4(_mm256_loadu_pd(&r[1].dClose), mult);
  const __m128i p2 = ToUnits4(_mm256_loadu_pd(&r[2].dClose), mult);
  const __m128i p3 = ToUnits4(_mm256_loadu_pd(&r[3].dClose), mult);
  const __m128i co01 = _mm_unpacklo_epi32(p0, p1);
  const __m128i co23 = _mm_unpacklo_epi32(p2, p3);
  const __m128i hl01 = _mm_unpackhi_epi32(p0, p1);
  const __m128i hl23 = _mm_unpackhi_epi32(p2, p3);
  Lanes u = {_mm_unpackhi_epi64(co01, co23), _mm_unpacklo_epi64(hl01, hl23),
             _mm_unpackhi_epi64(hl01, hl23), _mm_unpacklo_epi64(co01, co23)};
  // Order, as there: above(x) takes kNoValue, below(x) all ones (unsigned
  // maximum) where x <= 0.
  const __m128i zero = _mm_setzero_si128();
  const __m128i oPos = _mm_cmpgt_epi32(u.o, zero);
  const __m128i cPos = _mm_cmpgt_epi32(u.c, zero);
  const __m128i none = _mm_set1_epi32(kNoValue);
  const __m128i ones = _mm_set1_epi32(-1);
  u.h = _mm_max_epi32(_mm_max_epi32(u.h, _mm_blendv_epi8(none, u.o, oPos)),
                      _mm_blendv_epi8(none, u.c, cPos));
  u.l = _mm_min_epu32(_mm_min_epu32(u.l, _mm_blendv_epi8(ones, u.o, oPos)),
                      _mm_blendv_epi8(ones, u.c, cPos));
  return u;
}

// The repair sequence of Loop, lane by lane; `last` holds the last close
// before the group in lane 3 and the group's last close on return.
__attribute__((target("avx2"))) inline void Repair4(Lanes& u, __m128i& last,
                                                    __m128i floor) {
  const __m128i oOk = _mm_cmpgt_epi32(u.o, floor);
  const __m128i cOk = _mm_cmpgt_epi32(u.c, floor);
  // Record k's last close: lane k-1 of "close, else open", or `last`.
  __m128i prev = _mm_alignr_epi8(_mm_blendv_epi8(u.o, u.c, cOk), last, 12);
  __m128i known =
      _mm_alignr_epi8(_mm_or_si128(oOk, cOk), _mm_set1_epi32(-1), 12);
  if (_mm_movemask_epi8(known) != 0xFFFF) {
    prev = _mm_blendv_epi8(_mm_slli_si128(prev, 4), prev, known);
    known = _mm_or_si128(known, _mm_slli_si128(known, 4));
    prev = _mm_blendv_epi8(_mm_slli_si128(prev, 8), prev, known);
  }
  u.o = _mm_blendv_epi8(prev, u.o, oOk);
  u.c = _mm_blendv_epi8(u.o, u.c, cOk);
  const __m128i h = Valid(u.h, u.c, floor);
  u.h = _mm_max_epi32(_mm_max_epi32(u.o, h), _mm_max_epi32(u.l, u.c));
  const __m128i l = Valid(u.l, u.c, floor);
  u.l = _mm_min_epi32(_mm_min_epi32(u.o, u.h), _mm_min_epi32(l, u.c));
  last = u.c;
}

template <class Kind, bool kCloseOnly>
__attribute__((target("avx2"))) double Loop4(const SeriesSource& s,
                                             TALong nLastClose,
                                             std::vector<CTAData>& vecData) {
  const TALong nFloor = PriceFloor(s);
  const double dMultiplier = static_cast<double>(s.nMultiplier);
  const __m256d mult = _mm256_set1_pd(dMultiplier);
  const __m128i floor = _mm_set1_epi32(nFloor);
  const KDataRecord* const pRecords = s.pRecords;
  const int nCount = s.nCount;
  __m256d maxVolume4 = _mm256_set1_pd(-1.0);
  __m128d maxVolume = _mm_set_sd(-1.0);
  __m128i last = _mm_set1_epi32(nLastClose);
  Local bars(vecData);
  int i = 0;
  for (; i <= nCount - 4; i += 4) {  // nCount - 4 cannot overflow
    const KDataRecord* const r = pRecords + i;
    if ((r[0].nDate > 0) & (r[1].nDate > 0) & (r[2].nDate > 0) &
        (r[3].nDate > 0)) {
      Lanes u = Convert4<kCloseOnly>(r, mult);
      Repair4(u, last, floor);
      const __m256d v0 =
          _mm256_set_pd(r[3].dVolume, r[2].dVolume, r[1].dVolume, r[0].dVolume);
      const __m256d v =
          _mm256_and_pd(_mm256_cmp_pd(v0, _mm256_setzero_pd(), _CMP_GE_OQ), v0);
      maxVolume4 = _mm256_max_pd(maxVolume4, v);
      // Back to one bar per register: date, time, open, high; low and
      // close in one half of another.
      const __m128i oh01 = _mm_unpacklo_epi32(u.o, u.h);
      const __m128i oh23 = _mm_unpackhi_epi32(u.o, u.h);
      const auto dt = [r](int k) {  // date and time, twice
        return _mm_shuffle_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&r[k])),
            _MM_SHUFFLE(2, 0, 2, 0));
      };
      alignas(16) std::int32_t head[4][4];
      alignas(16) std::int32_t tail[4][2];
      alignas(32) double vol[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(head[0]),
                      _mm_unpacklo_epi64(dt(0), oh01));
      _mm_store_si128(reinterpret_cast<__m128i*>(head[1]),
                      _mm_unpackhi_epi64(dt(1), oh01));
      _mm_store_si128(reinterpret_cast<__m128i*>(head[2]),
                      _mm_unpacklo_epi64(dt(2), oh23));
      _mm_store_si128(reinterpret_cast<__m128i*>(head[3]),
                      _mm_unpackhi_epi64(dt(3), oh23));
      _mm_store_si128(reinterpret_cast<__m128i*>(tail[0]),
                      _mm_unpacklo_epi32(u.l, u.c));
      _mm_store_si128(reinterpret_cast<__m128i*>(tail[2]),
                      _mm_unpackhi_epi32(u.l, u.c));
      _mm256_store_pd(vol, v);
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        bars.v.emplace_back(head[k][0], head[k][1], head[k][2], head[k][3],
                            tail[k][0], tail[k][1], vol[k]);
      }
      continue;
    }
    nLastClose = _mm_extract_epi32(last, 3);
    for (int k = 0; k < 4; ++k) {
      Step<Kind, kCloseOnly>(r[k], nFloor, dMultiplier, nLastClose, maxVolume,
                             bars.v);
    }
    last = _mm_set1_epi32(nLastClose);
  }
  nLastClose = _mm_extract_epi32(last, 3);
  for (; i < nCount; ++i) {
    Step<Kind, kCloseOnly>(pRecords[i], nFloor, dMultiplier, nLastClose,
                           maxVolume, bars.v);
  }
  const __m128d m2 = _mm_max_pd(_mm256_castpd256_pd128(maxVolume4),
                                _mm256_extractf128_pd(maxVolume4, 1));
  const double dMax = _mm_cvtsd_f64(
      _mm_max_sd(_mm_max_sd(m2, _mm_unpackhi_pd(m2, m2)), maxVolume));
  return dMax == 0.0 ? bars.v.back().GetVolume() : dMax;
}

// flatten: everything that a loop calls is inlined into it, the AVX2
// conversion included (it can only be inlined into a function compiled for
// AVX2).
__attribute__((flatten)) double CloseLoop(const SeriesSource& s,
                                          TALong nLastClose,
                                          std::vector<CTAData>& vecData) {
  return Loop<CloseSse2, true>(s, nLastClose, vecData);
}

__attribute__((flatten)) double BarLoopSse2(const SeriesSource& s,
                                            TALong nLastClose,
                                            std::vector<CTAData>& vecData) {
  return Loop<BarsSse2, false>(s, nLastClose, vecData);
}

// The whole loop is compiled for AVX2, the bar's constructor and the
// vector's code inlined into it included; it runs only where the processor
// has AVX2, and no out-of-line function is compiled for AVX2.
__attribute__((target("avx2"), flatten)) double BarLoopAvx2(
    const SeriesSource& s, TALong nLastClose, std::vector<CTAData>& vecData) {
  return Loop4<BarsAvx2, false>(s, nLastClose, vecData);
}

__attribute__((target("avx2"), flatten)) double CloseLoopAvx2(
    const SeriesSource& s, TALong nLastClose, std::vector<CTAData>& vecData) {
  return Loop4<CloseSse2, true>(s, nLastClose, vecData);
}

#endif  // QODUVORIZODO_FAST_LOOPS

}  // namespace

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
#if QODUVORIZODO_FAST_LOOPS
  if (loop != BarLoop::kReference && CanRunBarLoop(loop)) {
    if (source.bCloseOnly) {
      return loop == BarLoop::kAvx2 ? CloseLoopAvx2(source, nLastClose, vecData)
                                    : CloseLoop(source, nLastClose, vecData);
    }
    return loop == BarLoop::kAvx2 ? BarLoopAvx2(source, nLastClose, vecData)
                                  : BarLoopSse2(source, nLastClose, vecData);
  }
#endif
  return ReferenceLoop(source, nLastClose, vecData);
}

}  // namespace DUVoriZodo
