// Where the builder's loops put the bars and what they report, for
// bar_loop.cpp alone (one translation unit with the loops, so that
// everything inlines into them). Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_LOOP_SINKS_H_
#define QODUVORIZODO_SRC_BUILD_LOOP_SINKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bar_loop.h"
#include "fate.h"
#include "qoDUVoriZodo.h"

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
// (pointers only: the storage and capacity unchanged), with room for a bar
// per record: BuildTAData reserves it, and the sink makes sure (reserve
// allocates only where there is less). So no bar's store needs the vector's
// growth path, a call that clobbers every vector register of the loop and
// would keep its values on the stack.
template <class Report>
class VectorSink : public Report {
 public:
  struct Target : Report::Target {
    std::vector<CTAData>* pVector;
    std::size_t nRecords;
  };
  explicit VectorSink(const Target& t) : Report(t), m_caller(*t.pVector) {
    m_caller.reserve(m_caller.size() + t.nRecords);
    m_v.swap(m_caller);
  }
  ~VectorSink() { m_caller.swap(m_v); }
  VectorSink(const VectorSink&) = delete;
  VectorSink& operator=(const VectorSink&) = delete;

  void Put(TALong nDate, TALong nTime, TALong nOpen, TALong nHigh, TALong nLow,
           TALong nClose, double dVolume) {
    AssumeRoom();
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
      AssumeRoom();
      m_v.emplace_back(head[n][0], head[n][1], head[n][2], head[n][3],
                       tail[n][0], tail[n][1], vol[n]);
    }
  }
#endif
  std::size_t Count() const { return m_v.size(); }
  double LastVolume() const { return m_v.back().GetVolume(); }

 private:
  // There is room for the next bar (the constructor's reserve, and at most
  // one bar a record), said in the form of emplace_back's own test so that
  // the compiler drops the growth path.
  void AssumeRoom() const {
#if defined(__GNUC__)
    if (m_v.data() + m_v.size() == m_v.data() + m_v.capacity()) {
      __builtin_unreachable();
    }
#endif
  }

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

}  // namespace
}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_LOOP_SINKS_H_
