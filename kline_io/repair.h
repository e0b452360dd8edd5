// What BuildTAData did with each record, as its loop tells it (the fates of
// a report sink, src/build/fate.h): their sums, the summary's and the
// warning's words, and the report's lines. One report for the tool, the
// Python package, the market converter and the pictures; BuildTAData itself
// reports none of this.
#ifndef KLINE_IO_REPAIR_H_
#define KLINE_IO_REPAIR_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "build.h"
#include "qoDUVoriZodo.h"
#include "qoDUVoriZodo/detail.h"
#include "qoDuzudIvo2.h"
#include "write.h"

namespace kline_io {

// A record's fate, as the builder's loop gave it with its report (the bits
// of fate.h).
using Fate = DUVoriZodo::detail::RecordFate;
namespace fate = DUVoriZodo::detail::fate;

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
  // Positive finite prices whose units are 0 (no values under most class
  // codes, so repaired as missing), and the smallest positive finite price
  // read (infinity without one).
  std::size_t pricesToZero = 0;
  double smallestPositive = std::numeric_limits<double>::infinity();
};

// The sums of `count` fates that the builder's loop gave for a series or
// a block of one (BuildBars or AppendRows with a report): records, bars and
// the kinds. fitDecimals, pricesToZero and smallestPositive stay as they
// start: they come from the notes of the prices (TakeNotes).
RepairCounts CountFates(const Fate* fates, std::size_t count);

// Sets the counts that the loop's notes of the prices read give:
// fitDecimals (FitDecimals over their extremes), pricesToZero and
// smallestPositive.
void TakeNotes(const DUVoriZodo::detail::PriceNotes& notes,
               RepairCounts& counts);

// Adds the counts of a later block to `into`: the sums, the fewest
// decimals that fit (the most that fit every price of both) and the
// smaller smallest positive price.
void Merge(RepairCounts& into, const RepairCounts& block);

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

// "873 prices round to 0 price units at 2 decimals; 4 decimals keep every
// price above 0" (or "; no decimals keep every price above 0" when even 9
// do not), from pricesToZero and smallestPositive; "" when none does.
std::string ZeroWarning(const RepairCounts& counts, int decimals);

// The report's lines, "record,date,time,what" without the header: one per
// record whose fate is not 0, the record number 1-based, `what` as
// DescribeFate gives it. Appends those of `count` records, the first of
// them record `first` (0-based) of the series, to `text`.
void AppendReportLines(const KDataRecord* records, std::size_t count,
                       const Fate* fates, std::size_t first, std::string& text);

// The report's header line.
inline constexpr std::string_view kReportHeader = "record,date,time,what\n";

// Writes the report as CSV to `sink`: the header line "record,date,time,what",
// then `pieces` (AppendReportLines' text) in order. False as soon as the sink
// refuses a block.
bool WriteReport(const std::vector<std::string>& pieces, ByteSink& sink);

}  // namespace kline_io

#endif  // KLINE_IO_REPAIR_H_
