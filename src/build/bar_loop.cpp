#include "bar_loop.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "normalize.h"
#include "rules.h"
#include "validity.h"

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

#if defined(QODUVORIZODO_LOOP_PROBES)
LoopProbes g_loopProbes = {0, 0, 0, 0};
#endif

namespace {

#if QODUVORIZODO_FAST_LOOPS
// Four bars of an AVX2 group: per bar date, time, open and high; per two
// bars low and close; the volumes.
struct Group4 {
  __m128i head[4];
  __m128i tail[2];
  __m256d vol;
};
#endif

// Where the bars go, chosen at compile time: each loop is instantiated for
// each sink, and makes its sink itself from the sink's Target, so that the
// sink is a local of the loop whose address nothing else holds (its end
// pointer stays in a register: the stores into the bars cannot alias it). A
// sink takes the bars in record order (Put), and tells how many it holds and
// the last one's volume. Its Report says what it keeps besides the bars;
// the loops compute only what that keeps.

// Nothing: BuildTAData's loops.
class NoReport {
 public:
  static constexpr bool kNotes = false;  // the loops note nothing
  static constexpr bool kFates = false;  // nor what they did
  struct Target {};
  explicit NoReport(Target) {}
  template <class Notes>
  void Take(const Notes&) {}
  void Drop() {}
  void Fate(RecordFate) {}
#if QODUVORIZODO_FAST_LOOPS
  void Fates4(__m128i) {}
#endif
};

// The notes of the prices read.
class NotesReport {
 public:
  static constexpr bool kNotes = true;
  static constexpr bool kFates = false;
  struct Target {
    PriceNotes* pNotes;
  };
  explicit NotesReport(Target t) : m_pNotes(t.pNotes) {}
  PriceNotes& Notes() { return *m_pNotes; }
  // A loop's notes, at its end.
  template <class Notes>
  void Take(const Notes& notes) {
    notes.AddTo(*m_pNotes);
  }
  void Drop() {}
  void Fate(RecordFate) {}
#if QODUVORIZODO_FAST_LOOPS
  void Fates4(__m128i) {}
#endif

 private:
  PriceNotes* m_pNotes;
};

// The notes and one fate per record, in record order.
class FateReport : public NotesReport {
 public:
  static constexpr bool kFates = true;
  struct Target {
    PriceNotes* pNotes;
    RecordFate* pFates;
  };
  explicit FateReport(Target t)
      : NotesReport(NotesReport::Target{t.pNotes}), m_pFate(t.pFates) {}
  void Drop() { *m_pFate++ = fate::kDropped; }
  void Fate(RecordFate f) { *m_pFate++ = f; }
#if QODUVORIZODO_FAST_LOOPS
  // Four fates, one a 32-bit lane (each below 2^16).
  __attribute__((target("avx2"))) void Fates4(__m128i f) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m_pFate),
                     _mm_packus_epi32(f, f));
    m_pFate += 4;
  }
#endif

 private:
  RecordFate* m_pFate;
};

// The caller's vector, moved into the sink for the loop and back at its end
// (pointers only: no allocation, the storage and capacity unchanged).
template <class Report>
class VectorSink : public Report {
 public:
  struct Target : Report::Target {
    std::vector<CTAData>* pVector;
  };
  explicit VectorSink(const Target& t) : Report(t), m_caller(*t.pVector) {
    m_v.swap(m_caller);
  }
  ~VectorSink() { m_caller.swap(m_v); }
  VectorSink(const VectorSink&) = delete;
  VectorSink& operator=(const VectorSink&) = delete;

  void Put(TALong nDate, TALong nTime, TALong nOpen, TALong nHigh, TALong nLow,
           TALong nClose, double dVolume) {
    m_v.emplace_back(nDate, nTime, nOpen, nHigh, nLow, nClose, dVolume);
  }
#if QODUVORIZODO_FAST_LOOPS
  // Scalar: Put(date, time, open, high, low, close, volume) of bars 0 to 3.
  void Put4(const Group4& g) {
    alignas(16) std::int32_t head[4][4];
    alignas(16) std::int32_t tail[4][2];
    alignas(32) double vol[4];
    std::memcpy(head, g.head, sizeof head);
    std::memcpy(tail, g.tail, sizeof tail);
    std::memcpy(vol, &g.vol, sizeof vol);
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
      m_v.emplace_back(head[n][0], head[n][1], head[n][2], head[n][3],
                       tail[n][0], tail[n][1], vol[n]);
    }
  }
#endif
  std::size_t Count() const { return m_v.size(); }
  double LastVolume() const { return m_v.back().GetVolume(); }

 private:
  std::vector<CTAData>& m_caller;
  std::vector<CTAData> m_v;
};

// A block of rows with room for every record.
template <class Report>
class RowSink : public Report {
 public:
  struct Target : Report::Target {
    BarRow* pRows;
  };
  explicit RowSink(const Target& t)
      : Report(t), m_pBegin(t.pRows), m_pEnd(t.pRows) {}
  void Put(TALong nDate, TALong nTime, TALong nOpen, TALong nHigh, TALong nLow,
           TALong nClose, double dVolume) {
    *m_pEnd++ = BarRow{nDate, nTime, nOpen, nHigh, nLow, nClose, dVolume};
  }
#if QODUVORIZODO_FAST_LOOPS
  // Scalar: Put(date, time, open, high, low, close, volume) of bars 0 to 3.
  // Each row in two stores: date, time, open, high; low, close, volume.
  __attribute__((target("avx2"))) void Put4(const Group4& g) {
    static_assert(offsetof(BarRow, low) == 16 && offsetof(BarRow, volume) == 24,
                  "a row is date, time, open, high, low, close, volume");
    const __m128i v01 = _mm_castpd_si128(_mm256_castpd256_pd128(g.vol));
    const __m128i v23 = _mm_castpd_si128(_mm256_extractf128_pd(g.vol, 1));
    const __m128i rest[4] = {
        _mm_unpacklo_epi64(g.tail[0], v01), _mm_unpackhi_epi64(g.tail[0], v01),
        _mm_unpacklo_epi64(g.tail[1], v23), _mm_unpackhi_epi64(g.tail[1], v23)};
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
      unsigned char* const pRow = reinterpret_cast<unsigned char*>(m_pEnd + n);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pRow), g.head[n]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pRow + 16), rest[n]);
    }
    m_pEnd += 4;
  }
#endif
  std::size_t Count() const {
    return static_cast<std::size_t>(m_pEnd - m_pBegin);
  }
  double LastVolume() const { return m_pEnd[-1].volume; }

 private:
  BarRow* m_pBegin;
  BarRow* m_pEnd;
};

// The notes of one price read, in plain C++.
void NotePrice(double dPrice, int nMultiplier, PriceNotes& notes) {
  if (ToPriceUnits(dPrice, nMultiplier) == kNoValue) ++notes.nSentinelUnits;
  if (!(std::fabs(dPrice) <= DBL_MAX)) {
    ++notes.nNotFinite;
    return;
  }
  notes.dLowest = dPrice < notes.dLowest ? dPrice : notes.dLowest;
  notes.dHighest = dPrice > notes.dHighest ? dPrice : notes.dHighest;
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
    if constexpr (Sink::kNotes) {
      NotePrice(r.dClose, s.nMultiplier, sink.Notes());
      if (!s.bCloseOnly) {
        for (double dPrice : {r.dOpen, r.dHigh, r.dLow}) {
          NotePrice(dPrice, s.nMultiplier, sink.Notes());
        }
      }
    }
    TakeMaxVolume<ScalarLane>(state.dMaxVolume, bar.GetVolume());
    state.nLastClose = bar.GetClose();
    sink.Put(bar.GetDate(), bar.GetTime(), bar.GetOpen(), bar.GetHigh(),
             bar.GetLow(), bar.GetClose(), bar.GetVolume());
  }
  return sink.Count();
}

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

// The notes of the prices that a fast loop reads (LoopState), kept in
// registers and added to the state at the loop's end. A NaN or infinite
// price is counted and kept out of the extremes as 0.0 (which the extremes
// hold anyway); a unit equal to kNoValue is counted whatever the price.
struct Notes2 {
  void Prices(__m128d x) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    // Not below or equal: true for NaN as well.
    const __m128d bad = _mm_cmpnle_pd(magnitude, _mm_set1_pd(DBL_MAX));
    const __m128d kept = _mm_andnot_pd(bad, x);
    m_lowest = _mm_min_pd(m_lowest, kept);
    m_highest = _mm_max_pd(m_highest, kept);
    m_notFinite = _mm_sub_epi64(m_notFinite, _mm_castpd_si128(bad));
  }
  __attribute__((target("avx2"))) void Prices(const __m256d& x) {
    Prices(_mm256_castpd256_pd128(x));
    Prices(_mm256_extractf128_pd(x, 1));
  }
  // Four units (lanes that hold no price hold 0).
  void Units(__m128i u) {
    m_sentinels = _mm_sub_epi32(m_sentinels,
                                _mm_cmpeq_epi32(u, _mm_set1_epi32(kNoValue)));
  }
  void AddTo(PriceNotes& out) const {
    // Each 32-bit lane counts at most one price a record: below 2^32.
    alignas(16) std::uint32_t sentinels[4];
    alignas(16) std::uint64_t notFinite[2];
    alignas(16) double lowest[2], highest[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sentinels), m_sentinels);
    _mm_store_si128(reinterpret_cast<__m128i*>(notFinite), m_notFinite);
    _mm_store_pd(lowest, m_lowest);
    _mm_store_pd(highest, m_highest);
    for (std::uint32_t n : sentinels) out.nSentinelUnits += n;
    out.nNotFinite += notFinite[0] + notFinite[1];
    for (int n = 0; n < 2; ++n) {
      out.dLowest = lowest[n] < out.dLowest ? lowest[n] : out.dLowest;
      out.dHighest = highest[n] > out.dHighest ? highest[n] : out.dHighest;
    }
  }

  __m128d m_lowest = _mm_setzero_pd();
  __m128d m_highest = _mm_setzero_pd();
  __m128i m_notFinite = _mm_setzero_si128();  // 64-bit lanes
  __m128i m_sentinels = _mm_setzero_si128();  // 32-bit lanes
};

// With four records' prices a register for the AVX2 groups.
class Notes4 : public Notes2 {
 public:
  __attribute__((target("avx2"))) Notes4()
      : m_lowest4(_mm256_setzero_pd()),
        m_highest4(_mm256_setzero_pd()),
        m_notFinite4(_mm256_setzero_si256()) {}
  __attribute__((target("avx2"))) void Prices4(const __m256d& x) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    const __m256d bad =
        _mm256_cmp_pd(magnitude, _mm256_set1_pd(DBL_MAX), _CMP_NLE_UQ);
    const __m256d kept = _mm256_andnot_pd(bad, x);
    m_lowest4 = _mm256_min_pd(m_lowest4, kept);
    m_highest4 = _mm256_max_pd(m_highest4, kept);
    m_notFinite4 = _mm256_sub_epi64(m_notFinite4, _mm256_castpd_si256(bad));
  }
  __attribute__((target("avx2"))) void AddTo(PriceNotes& out) const {
    Notes2 folded = *this;
    folded.m_lowest =
        _mm_min_pd(m_lowest, _mm_min_pd(_mm256_castpd256_pd128(m_lowest4),
                                        _mm256_extractf128_pd(m_lowest4, 1)));
    folded.m_highest =
        _mm_max_pd(m_highest, _mm_max_pd(_mm256_castpd256_pd128(m_highest4),
                                         _mm256_extractf128_pd(m_highest4, 1)));
    folded.m_notFinite = _mm_add_epi64(
        m_notFinite, _mm_add_epi64(_mm256_castsi256_si128(m_notFinite4),
                                   _mm256_extracti128_si256(m_notFinite4, 1)));
    folded.AddTo(out);
  }

 private:
  __m256d m_lowest4;
  __m256d m_highest4;
  __m256i m_notFinite4;  // 64-bit lanes
};

// For the sinks that want no notes: nothing, compiled to nothing.
struct NoNotes {
  void Prices(__m128d) {}
  __attribute__((target("avx2"))) void Prices(const __m256d&) {}
  __attribute__((target("avx2"))) void Prices4(const __m256d&) {}
  void Units(__m128i) {}
};

template <class Sink>
using Notes2Of = typename std::conditional<Sink::kNotes, Notes2, NoNotes>::type;
template <class Sink>
using Notes4Of = typename std::conditional<Sink::kNotes, Notes4, NoNotes>::type;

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
    __m128d mult;
    Sse2Lane::Splat(dMultiplier, mult);
    const __m128d close = _mm_load_sd(&r.dClose);
    const __m128i units = ToUnits<Sse2Lane>(close, mult);
    notes.Prices(close);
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
    const __m128i units = _mm_unpacklo_epi64(ToUnits<Sse2Lane>(co, mult),
                                             ToUnits<Sse2Lane>(hl, mult));
    notes.Prices(co);
    notes.Prices(hl);
    notes.Units(units);
    return FromVector(units);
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
    notes.Prices(prices);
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

// One record's close, open, high and low in units, noted.
template <class Notes>
__attribute__((target("avx2"))) inline __m128i Convert1(const KDataRecord& r,
                                                        const __m256d& mult,
                                                        Notes& notes) {
  const __m256d prices = _mm256_loadu_pd(&r.dClose);
  const __m128i units = ToUnits<Avx2Lane>(prices, mult);
  notes.Prices4(prices);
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
    notes.Prices4(closes);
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
  const __m128d m2 = _mm_max_pd(_mm256_castpd256_pd128(maxVolume4),
                                _mm256_extractf128_pd(maxVolume4, 1));
  double dMax = _mm_cvtsd_f64(_mm_max_sd(
      _mm_max_sd(m2, _mm_unpackhi_pd(m2, m2)), _mm_set_sd(dMaxVolume)));
  // A zero maximum with no bar stored here is the state's, already right.
  if (dMax == 0.0 && sink.Count() > nBefore) dMax = sink.LastVolume();
  state.nLastClose = nLastClose;
  state.dMaxVolume = dMax;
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

template <class Sink>
__attribute__((target("avx2"), flatten)) std::size_t BarLoopAvx2(
    const SeriesSource& s, LoopState& state, typename Sink::Target out) {
  return Loop4<BarsAvx2, false, Sink>(s, state, out);
}

template <class Sink>
__attribute__((target("avx2"), flatten)) std::size_t CloseLoopAvx2(
    const SeriesSource& s, LoopState& state, typename Sink::Target out) {
  return Loop4<CloseSse2, true, Sink>(s, state, out);
}

#endif  // QODUVORIZODO_FAST_LOOPS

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
