// What BuildTAData did with each record: dropped, which values it repaired,
// and which prices did not fit the price units. One classification for the
// tool, the Python package, the market converter and the pictures; the library
// itself reports none of this.
#ifndef KLINE_IO_REPAIR_H_
#define KLINE_IO_REPAIR_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "build.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "write.h"

namespace kline_io {

// A record's fate: one bit per kind. The prices of a record are indexed
// open 0, high 1, low 2, close 3 in the per-price bits.
using Fate = std::uint16_t;
namespace fate {
constexpr Fate kDropped = 1u << 0;  // invalid date: no bar
// The record's open (close-only: its close) in price units failed the price
// rule, so the bar's open is the last close.
constexpr Fate kOpenFromLastClose = 1u << 1;
constexpr Fate kHighRaised = 1u << 2;  // bar high above the record's
constexpr Fate kLowLowered = 1u << 3;  // bar low below the record's
constexpr Fate kLowRaised = 1u << 4;   // bar low above the record's
// The record's close in price units failed the price rule: close = open.
constexpr Fate kCloseFromOpen = 1u << 5;
constexpr Fate kVolumeCleared = 1u << 6;  // failed IsVolumeValid: 0.0
// A finite price whose product with the multiplier does not fit 32 bits (it
// became the no-value sentinel): bit kDidNotFitShift + price index.
constexpr int kDidNotFitShift = 8;
// A NaN or infinite price: bit kNotFiniteShift + price index.
constexpr int kNotFiniteShift = 12;
constexpr Fate kRepaired = kOpenFromLastClose | kHighRaised | kLowLowered |
                           kLowRaised | kCloseFromOpen | kVolumeCleared;
constexpr Fate kDidNotFit = 0xFu << kDidNotFitShift;
constexpr Fate kNotFinite = 0xFu << kNotFiniteShift;
}  // namespace fate

// The sums over a series. Prices count only those the builder reads: of
// records with a valid date, and in close-only data the close alone.
struct RepairCounts {
  std::size_t records = 0;
  std::size_t bars = 0;  // records - dropped, as the builder stores them
  std::size_t dropped = 0;
  std::size_t repaired = 0;  // records with any repair bit
  std::size_t open = 0;      // records with kOpenFromLastClose
  std::size_t high = 0;
  std::size_t low = 0;  // lowered or raised
  std::size_t close = 0;
  std::size_t volume = 0;
  std::size_t pricesDidNotFit = 0;  // finite prices beyond 32 bits
  std::size_t pricesNotFinite = 0;  // NaN or infinite prices
  // The most decimals, 0 to 9, at which every finite price read fits the
  // price units; -1 when one does not fit even at 0; 9 without prices.
  int fitDecimals = DUVoriZodo::kMaxPriceDecimals;
};

// Classifies `count` records built with `instrument` (decimals at most 9).
// The fates come from the records alone, by replaying the builder's steps
// on each with the last close that the builder handed in with it; a large
// series is classified by a few threads at once. When `fates` is not null it
// receives one Fate per record.
RepairCounts Classify(const KDataRecord* records, std::size_t count,
                      const Instrument& instrument, Fate* fates);

// Classify for one block of a series given block by block in order:
// `lastClose` is the last close that the builder hands in with the block's
// first record (the state's close before its AppendRows, or the series'
// initial last close for the first block). The counts are the block's, its
// fitDecimals that of its prices alone; Merge adds them up.
RepairCounts ClassifyBlock(const KDataRecord* records, std::size_t count,
                           const Instrument& instrument,
                           DUVoriZodo::TALong lastClose, Fate* fates);

// Adds the counts of a later block to `into`: the sums, and the fewest
// decimals that fit (the most that fit every price of both).
void Merge(RepairCounts& into, const RepairCounts& block);

// The prices' part of Classify alone, for a caller that wants only the fit
// warning: records, pricesDidNotFit and fitDecimals as Classify gives them
// (the other counts stay 0). Reads the records once, and the prices again
// only when some price does not fit; classCode and subclassCode play no part.
RepairCounts CheckFit(const KDataRecord* records, std::size_t count,
                      const Instrument& instrument);

// The most decimals, 0 to 9, at which every finite price between `lowest`
// and `highest` fits the price units (-1 when one does not fit even at 0),
// as RepairCounts::fitDecimals; 9 when lowest > highest (no prices).
int FitDecimals(double lowest, double highest);

// The decimals that --decimals auto takes for `count` records: the fewest,
// 0 to 9, at which every finite price read (as in RepairCounts) is the
// shortest decimal that reads back to the same double, lowered until every
// such price fits the price units (0 when none fits at 0). 9 stands for
// "9 or more".
int AutoDecimals(const KDataRecord* records, std::size_t count, bool closeOnly);

// AutoDecimals over a series given block by block, in order: Add each
// block, then Decimals() is what AutoDecimals gives for the whole.
class AutoDecimalsScan {
 public:
  explicit AutoDecimalsScan(bool closeOnly) : m_closeOnly(closeOnly) {}
  void Add(const KDataRecord* records, std::size_t count);
  int Decimals() const;

 private:
  bool m_closeOnly;
  int m_decimals = 0;
  double m_largest = -std::numeric_limits<double>::infinity();
  double m_smallest = std::numeric_limits<double>::infinity();
};

// The kinds of one fate in words, "; " between them, e.g.
// "open from the last close; volume cleared; high not finite". Empty for 0.
std::string DescribeFate(Fate fate);

// What the summary line adds to "records: R  bars: B  max volume: V": e.g.
// "  dropped: 2  repaired: 13 (open 4, high 2, low 2, close 2, volume 3)";
// zero counts are left out, so a series with nothing to say adds "".
std::string CountsText(const RepairCounts& counts);

// "2389 prices do not fit 32-bit price units at 8 decimals; at most 7
// decimals fit every price" (or "; no decimals fit every price"), or "" when
// every finite price fits.
std::string FitWarning(const RepairCounts& counts, int decimals);

// One row of the report: a record with a non-zero fate.
struct ReportRow {
  std::size_t record;  // 0-based
  std::int32_t date;
  std::int32_t time;
  Fate fate;
};

// The rows of the records whose fate is not 0, in record order.
std::vector<ReportRow> ReportRows(const KDataRecord* records, std::size_t count,
                                  const Fate* fates);

// The report as CSV: "record,date,time,what" and one line per row, the
// record number 1-based, `what` as DescribeFate gives it. False as soon as
// the sink refuses a block.
bool WriteReport(const std::vector<ReportRow>& rows, ByteSink& sink);

}  // namespace kline_io

#endif  // KLINE_IO_REPAIR_H_
