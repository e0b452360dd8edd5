#include "bar_loop.h"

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

// The normaliser's steps after the conversion, without branches on prices,
// and the builder's bookkeeping. Each bar is constructed once, in its place.
class Bars {
 public:
  Bars(const SeriesSource& s, TALong nLastClose, std::vector<CTAData>& vecData)
      // IsPriceValid(x) is x > nFloor: under class 6 with subclass 1 every
      // value but the sentinel, the most negative one, passes; under every
      // other pair only positive values do.
      : m_nFloor(s.nClassCode == 6 && s.nSubClassCode == 1 ? kNoValue : 0),
        m_nLastClose(nLastClose),
        m_vecData(vecData) {}

  double MaxVolume() const { return m_dMaxVolume; }

  // The ordering adjustments of a full bar, in the normaliser's order.
  static void Order(TALong o, TALong& h, TALong& l, TALong c) {
    h = o > 0 && o > h ? o : h;
    h = c > 0 && c > h ? c : h;
    l = o > 0 && (o < l || l < 0) ? o : l;
    l = c > 0 && (c < l || l < 0) ? c : l;
  }

  // The repair sequence and the volume rule, then the bar is stored.
  __attribute__((always_inline)) void Store(const KDataRecord& r, TALong o,
                                            TALong h, TALong l, TALong c) {
    o = o > m_nFloor ? o : m_nLastClose;
    c = c > m_nFloor ? c : o;
    h = h > m_nFloor ? h : c;
    h = Max(Max(o, h), Max(l, c));
    l = l > m_nFloor ? l : c;
    l = Min(Min(o, h), Min(l, c));
    // IsVolumeValid(v) is v >= 0.0: the volume sentinel is negative, NaN
    // compares false, -0.0 passes and stays -0.0.
    const double v = r.dVolume >= 0.0 ? r.dVolume : 0.0;
    m_dMaxVolume = m_dMaxVolume > v ? m_dMaxVolume : v;  // as the builder
    m_nLastClose = c;
    m_vecData.emplace_back(r.nDate, r.nTime, o, h, l, c, v);
  }

 private:
  static TALong Max(TALong a, TALong b) { return a < b ? b : a; }
  static TALong Min(TALong a, TALong b) { return b < a ? b : a; }

  const TALong m_nFloor;
  TALong m_nLastClose;
  double m_dMaxVolume = -1.0;
  std::vector<CTAData>& m_vecData;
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
inline __m128i Units(__m128d x, __m128d mult) {
  const __m128d p = _mm_mul_pd(x, mult);
  const __m128d ge = _mm_cmpge_pd(p, _mm_setzero_pd());
  const __m128d half =
      _mm_sub_pd(_mm_and_pd(ge, _mm_set1_pd(1.0)), _mm_set1_pd(0.5));
  return _mm_cvttpd_epi32(_mm_add_pd(p, half));
}

static_assert(
    offsetof(KDataRecord, dOpen) == offsetof(KDataRecord, dClose) + 8 &&
        offsetof(KDataRecord, dHigh) == offsetof(KDataRecord, dClose) + 16 &&
        offsetof(KDataRecord, dLow) == offsetof(KDataRecord, dClose) + 24,
    "close, open, high and low are adjacent, in this order");

// The records are converted in chunks, with no call and no branch, into
// close, open, high and low in price units, record by record; then each bar
// is repaired and stored. Records with an invalid date are converted too
// (their bytes lie inside the array) but never used.
constexpr int kChunk = 64;
struct Chunk {
  alignas(32) std::int32_t units[kChunk][4];  // close, open, high, low
};

using Convert = void (*)(const KDataRecord* pRecords, int nCount,
                         double dMultiplier, Chunk& chunk);

// Closes only, two records a step; nothing beyond the close is read.
void ConvertClosesSse2(const KDataRecord* pRecords, int nCount,
                       double dMultiplier, Chunk& chunk) {
  const __m128d mult = _mm_set1_pd(dMultiplier);
  int i = 0;
  for (; i + 1 < nCount; i += 2) {
    const __m128d x =
        _mm_loadh_pd(_mm_load_sd(&pRecords[i].dClose), &pRecords[i + 1].dClose);
    const __m128i c = Units(x, mult);
    chunk.units[i][0] = _mm_cvtsi128_si32(c);
    chunk.units[i + 1][0] = _mm_cvtsi128_si32(_mm_srli_si128(c, 4));
  }
  if (i < nCount) {
    chunk.units[i][0] =
        _mm_cvtsi128_si32(Units(_mm_load_sd(&pRecords[i].dClose), mult));
  }
}

// Full bars: close and open in one register, high and low in another.
void ConvertBarsSse2(const KDataRecord* pRecords, int nCount,
                     double dMultiplier, Chunk& chunk) {
  const __m128d mult = _mm_set1_pd(dMultiplier);
  for (int i = 0; i < nCount; ++i) {
    const __m128i co = Units(_mm_loadu_pd(&pRecords[i].dClose), mult);
    const __m128i hl = Units(_mm_loadu_pd(&pRecords[i].dHigh), mult);
    _mm_store_si128(reinterpret_cast<__m128i*>(chunk.units[i]),
                    _mm_unpacklo_epi64(co, hl));
  }
}

// Full bars: the four adjacent prices in one register, as Units does.
__attribute__((target("avx2"))) void ConvertBarsAvx2(
    const KDataRecord* pRecords, int nCount, double dMultiplier, Chunk& chunk) {
  const __m256d mult = _mm256_set1_pd(dMultiplier);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d half = _mm256_set1_pd(0.5);
  for (int i = 0; i < nCount; ++i) {
    const __m256d p = _mm256_mul_pd(_mm256_loadu_pd(&pRecords[i].dClose), mult);
    const __m256d ge = _mm256_cmp_pd(p, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d sum =
        _mm256_add_pd(p, _mm256_sub_pd(_mm256_and_pd(ge, one), half));
    _mm_store_si128(reinterpret_cast<__m128i*>(chunk.units[i]),
                    _mm256_cvttpd_epi32(sum));
  }
}

template <bool kCloseOnly>
double FastLoop(const SeriesSource& s, TALong nLastClose,
                std::vector<CTAData>& vecData, Convert convert) {
  Bars bars(s, nLastClose, vecData);
  const double dMultiplier = static_cast<double>(s.nMultiplier);
  Chunk chunk;
  for (int nFirst = 0; nFirst < s.nCount; nFirst += kChunk) {
    const KDataRecord* pRecords = s.pRecords + nFirst;
    const int n = s.nCount - nFirst < kChunk ? s.nCount - nFirst : kChunk;
    convert(pRecords, n, dMultiplier, chunk);
    for (int i = 0; i < n; ++i) {
      const KDataRecord& r = pRecords[i];
      if (r.nDate <= 0) continue;  // IsDateValid
      const TALong c = chunk.units[i][0];
      if (kCloseOnly) {
        bars.Store(r, c, c, c, c);
      } else {
        const TALong o = chunk.units[i][1];
        TALong h = chunk.units[i][2];
        TALong l = chunk.units[i][3];
        Bars::Order(o, h, l, c);
        bars.Store(r, o, h, l, c);
      }
    }
  }
  return bars.MaxVolume();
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
      return FastLoop<true>(source, nLastClose, vecData, &ConvertClosesSse2);
    }
    return FastLoop<false>(
        source, nLastClose, vecData,
        loop == BarLoop::kAvx2 ? &ConvertBarsAvx2 : &ConvertBarsSse2);
  }
#endif
  return ReferenceLoop(source, nLastClose, vecData);
}

}  // namespace DUVoriZodo
