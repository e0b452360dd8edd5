// The series builder's loop over the records, in a plain reference form and
// in faster forms with the same results. Internal: not exported.
#ifndef QODUVORIZODO_SRC_BUILD_BAR_LOOP_H_
#define QODUVORIZODO_SRC_BUILD_BAR_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fate.h"
#include "qoDUVoriZodo.h"
#include "series.h"

namespace DUVoriZodo {

enum class BarLoop {
  kReference,  // NormalizeBar record by record
  kSse2,       // prices converted two at a time with SSE2
  kAvx2,       // AVX2, four records a step (one at a time in a group of four
               // that holds an invalid date)
};

// "reference", "sse2" or "avx2".
const char* BarLoopName(BarLoop loop);

// 1 when this build and this processor can run `loop`, else 0.
int CanRunBarLoop(BarLoop loop);

// The fastest loop that CanRunBarLoop allows: AVX2 where the processor has
// it, SSE2 on other x86 processors, the reference form elsewhere.
BarLoop FastestBarLoop();

// One bar's seven scalars, packed in 32 bytes: a row of the Python
// package's BAR_DTYPE, and a block sink's unit.
struct BarRow {
  std::int32_t date;
  std::int32_t time;
  std::int32_t open;
  std::int32_t high;
  std::int32_t low;
  std::int32_t close;
  double volume;
};
static_assert(sizeof(BarRow) == 32, "BarRow is 32 bytes without padding");

// What the loop carries from record to record. A series built block by
// block with one state gives exactly the bars, last close and maximum of
// one call over all its records, provided nLastClose starts as the
// InitialLastClose of the whole series.
struct LoopState {
  TALong nLastClose = 0;
  double dMaxVolume = -1.0;  // -1.0 until a bar is stored
};

// What AppendRows notes of the prices it reads (those of records with a
// valid date; in a close series the closes alone), for the fit of the price
// units without a second pass over the records. Notes of several calls add
// up when they share one PriceNotes.
struct PriceNotes {
  std::uint64_t nSentinelUnits = 0;  // prices whose units are kNoValue
  std::uint64_t nNotFinite = 0;      // NaN and infinite prices
  double dLowest = 0.0;       // the smallest of 0.0 and the finite prices
  double dHighest = 0.0;      // the largest of 0.0 and the finite prices
  std::uint64_t nToZero = 0;  // positive finite prices whose units are 0
  // The smallest positive finite price; infinity without one.
  double dSmallestPositive = std::numeric_limits<double>::infinity();
};

// The finite prices noted in `notes` that did not fit the price units: their
// units became kNoValue (beyond 32 bits, or exactly kNoValue's value).
std::uint64_t UnfitPrices(const PriceNotes& notes);

// Writes one row per record of source.pRecords[0, source.nCount) with a
// valid date to pRows (room for source.nCount rows), the same bits as the
// bars of AppendBars, updates `state` and adds to `notes`. Returns the
// rows written.
std::size_t AppendRows(const SeriesSource& source, LoopState& state,
                       BarRow* pRows, BarLoop loop, PriceNotes& notes);
// The same, with the notes dropped.
std::size_t AppendRows(const SeriesSource& source, LoopState& state,
                       BarRow* pRows, BarLoop loop);
// The same with the notes, and one fate per record of the source (room for
// source.nCount) into pFates, in record order: what the rules did with it.
std::size_t AppendRows(const SeriesSource& source, LoopState& state,
                       BarRow* pRows, BarLoop loop, PriceNotes& notes,
                       RecordFate* pFates);

// Appends one bar per record of `source` with a valid date, in record
// order, as NormalizeBar makes it, with nLastClose as the last close before
// the first bar. vecData must have room for source.nCount more bars
// (nothing is reallocated). Returns the largest volume of the bars, or -1.0
// when there are none. Every loop gives the same bars, bit for bit. A loop
// that cannot run (CanRunBarLoop) is replaced by the reference form.
double AppendBars(const SeriesSource& source, TALong nLastClose,
                  std::vector<CTAData>& vecData, BarLoop loop);
// The same, adding the notes of the prices to `notes` and writing one fate
// per record of the source (room for source.nCount) to pFates.
double AppendBars(const SeriesSource& source, TALong nLastClose,
                  std::vector<CTAData>& vecData, BarLoop loop,
                  PriceNotes& notes, RecordFate* pFates);

#if defined(QODUVORIZODO_LOOP_PROBES)
// What the loops did, counted in a build of the library's objects for the
// tests alone; the shipped library counts nothing.
struct LoopProbes {
  long nAvx2Calls;     // calls of an AVX2 loop
  long nSse2Calls;     // calls of an SSE2 loop
  long nGroups;        // groups of four records taken together
  long nPrefixPasses;  // groups whose last closes needed the full prefix
};
extern LoopProbes g_loopProbes;
#define QODUVORIZODO_PROBE(field) (++::DUVoriZodo::g_loopProbes.field)
#else
#define QODUVORIZODO_PROBE(field) static_cast<void>(0)
#endif

// What a build reports besides the bars: the notes of the prices it read
// and one fate per record (pFates: room for every record the quote library
// counts).
struct BuildReport {
  PriceNotes notes;
  RecordFate* pFates = nullptr;
};

// BuildTAData with the given loop (BuildTAData takes FastestBarLoop()),
// and with pReport, unless null, what it did with the records.
int BuildBars(std::vector<CTAData>& vecData, CDuzudIvo2* pKey, int nKType,
              double* pMaxVolume, int bCountEx, BarLoop loop,
              BuildReport* pReport = nullptr);

}  // namespace DUVoriZodo

#endif  // QODUVORIZODO_SRC_BUILD_BAR_LOOP_H_
