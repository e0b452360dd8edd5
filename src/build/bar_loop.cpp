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

// The four adjacent prices in one register, as ToUnits does.
struct BarsAvx2 {
  __attribute__((target("avx2"))) static Units Convert(const KDataRecord& r,
                                                       double dMultiplier) {
    const __m256d p =
        _mm256_mul_pd(_mm256_loadu_pd(&r.dClose), _mm256_set1_pd(dMultiplier));
    const __m256d ge = _mm256_cmp_pd(p, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d half = _mm256_sub_pd(_mm256_and_pd(ge, _mm256_set1_pd(1.0)),
                                       _mm256_set1_pd(0.5));
    return FromVector(_mm256_cvttpd_epi32(_mm256_add_pd(p, half)));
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

// The loop of every fast form: per record the conversion of `Kind`, the
// ordering adjustments of a full bar, then the repair sequence and the
// volume rule as selects, and the bar constructed in its place. A record
// with an invalid date is passed over before anything after its date is
// read.
template <class Kind, bool kCloseOnly>
double Loop(const SeriesSource& s, TALong nLastClose,
            std::vector<CTAData>& vecData) {
  // IsPriceValid(x) is x > nFloor: under class 6 with subclass 1 every value
  // but the sentinel, the most negative one, passes; under every other pair
  // only positive values do.
  const TALong nFloor =
      s.nClassCode == 6 && s.nSubClassCode == 1 ? kNoValue : 0;
  const double dMultiplier = static_cast<double>(s.nMultiplier);
  // Locals: the stores into the bars could alias the source's fields.
  const KDataRecord* const pRecords = s.pRecords;
  const int nCount = s.nCount;
  __m128d maxVolume = _mm_set_sd(-1.0);
  for (int i = 0; i < nCount; ++i) {
    const KDataRecord& r = pRecords[i];
    if (r.nDate <= 0) continue;  // IsDateValid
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
    vecData.emplace_back(r.nDate, r.nTime, u.o, u.h, u.l, u.c,
                         _mm_cvtsd_f64(v));
  }
  return _mm_cvtsd_f64(maxVolume);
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
  return Loop<BarsAvx2, false>(s, nLastClose, vecData);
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
    if (source.bCloseOnly) return CloseLoop(source, nLastClose, vecData);
    return loop == BarLoop::kAvx2 ? BarLoopAvx2(source, nLastClose, vecData)
                                  : BarLoopSse2(source, nLastClose, vecData);
  }
#endif
  return ReferenceLoop(source, nLastClose, vecData);
}

}  // namespace DUVoriZodo
