#include "repair.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "qoDUVoriZodo/detail.h"

namespace kline_io {
namespace {

using DUVoriZodo::CDataCheckUtil;
using DUVoriZodo::TALong;

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4,
                                   1e5, 1e6, 1e7, 1e8, 1e9};
constexpr int kMaxDecimals = DUVoriZodo::kMaxPriceDecimals;

int Multiplier(int decimals) {
  return decimals <= 0 ? 1 : static_cast<int>(kPowersOfTen[decimals]);
}

// The builder's conversion to price units (rules.h).
TALong PriceUnits(double price, int multiplier) {
  return DUVoriZodo::detail::ToUnits<DUVoriZodo::detail::ScalarLane>(
      price, static_cast<double>(multiplier));
}

// The largest and smallest finite price seen. The conversion is monotonic
// in the price and in the multiplier, so these two decide whether every
// price fits at some number of decimals.
struct Extremes {
  double largest = -std::numeric_limits<double>::infinity();
  double smallest = std::numeric_limits<double>::infinity();

  void Add(double price) {
    largest = price > largest ? price : largest;
    smallest = price < smallest ? price : smallest;
  }
  void Add(const Extremes& other) {
    largest = other.largest > largest ? other.largest : largest;
    smallest = other.smallest < smallest ? other.smallest : smallest;
  }
  int FitDecimals() const {
    if (largest < smallest) return kMaxDecimals;  // no finite price
    for (int d = kMaxDecimals; d >= 0; --d) {
      const int m = Multiplier(d);
      if (PriceUnits(largest, m) != DUVoriZodo::kNoValue &&
          PriceUnits(smallest, m) != DUVoriZodo::kNoValue) {
        return d;
      }
    }
    return -1;
  }
};

// Whether some decimal with `decimals` digits after the point reads back to
// `price`: k / 10^d is correctly rounded, as a reader of "k" shifted by d
// places rounds, while k and 10^d are exact doubles.
bool HasDecimals(double price, int decimals) {
  const double k = std::round(price * kPowersOfTen[decimals]);
  return std::fabs(k) < 9007199254740992.0 &&
         k / kPowersOfTen[decimals] == price;
}

// The words of each bit of a fate, in the order of the bits, which is the
// order that the report gives them in; bit 7 has none.
constexpr std::string_view kFateWords[16] = {"dropped (invalid date)",
                                             "open from the last close",
                                             "high raised",
                                             "low lowered",
                                             "low raised",
                                             "close from the open",
                                             "volume cleared",
                                             "",
                                             "open did not fit",
                                             "high did not fit",
                                             "low did not fit",
                                             "close did not fit",
                                             "open not finite",
                                             "high not finite",
                                             "low not finite",
                                             "close not finite"};
static_assert(fate::kDropped == 1u << 0 &&
                  fate::kOpenFromLastClose == 1u << 1 &&
                  fate::kHighRaised == 1u << 2 &&
                  fate::kLowLowered == 1u << 3 && fate::kLowRaised == 1u << 4 &&
                  fate::kCloseFromOpen == 1u << 5 &&
                  fate::kVolumeCleared == 1u << 6 &&
                  fate::kDidNotFitShift == 8 && fate::kNotFiniteShift == 12,
              "kFateWords follows the bits of fate.h");

// The room that the words of any fate take at most: every bit's, "; "
// between them.
constexpr std::size_t MaxFateWords() {
  std::size_t size = 0;
  for (const std::string_view words : kFateWords) size += words.size() + 2;
  return size;
}
constexpr std::size_t kMaxFateWords = MaxFateWords();

// A report line's numbers: the record's (up to 20 digits), date and time.
constexpr std::size_t kNumberDigits = 20;
constexpr std::size_t kMaxReportLine =
    3 * (kNumberDigits + 1) + kMaxFateWords + 1;
constexpr std::size_t kReportBuffer = 16384;

// Writes the kinds of `f` in words, "; " between them, at `out`, which has
// room for kMaxFateWords characters; returns the end of what it wrote.
char* AppendWords(Fate f, char* out) {
  const char* const start = out;
  unsigned bits = f;
  for (int bit = 0; bits != 0; ++bit, bits >>= 1) {
    const std::string_view words = kFateWords[bit];
    if ((bits & 1u) == 0 || words.empty()) continue;
    if (out != start) {
      *out++ = ';';
      *out++ = ' ';
    }
    std::memcpy(out, words.data(), words.size());
    out += words.size();
  }
  return out;
}

}  // namespace

RepairCounts CountFates(const Fate* fates, std::size_t count) {
  RepairCounts counts;
  for (std::size_t i = 0; i < count; ++i) {
    const Fate f = fates[i];
    counts.dropped += (f & fate::kDropped) != 0;
    counts.repaired += (f & fate::kRepaired) != 0;
    counts.open += (f & fate::kOpenFromLastClose) != 0;
    counts.high += (f & fate::kHighRaised) != 0;
    counts.low += (f & (fate::kLowLowered | fate::kLowRaised)) != 0;
    counts.close += (f & fate::kCloseFromOpen) != 0;
    counts.volume += (f & fate::kVolumeCleared) != 0;
    if (f & (fate::kDidNotFit | fate::kNotFinite)) {
      for (int k = 0; k < 4; ++k) {
        counts.pricesDidNotFit +=
            (unsigned{f} >> (fate::kDidNotFitShift + k)) & 1u;
        counts.pricesNotFinite +=
            (unsigned{f} >> (fate::kNotFiniteShift + k)) & 1u;
      }
    }
  }
  counts.records = count;
  counts.bars = count - counts.dropped;
  return counts;
}

void Merge(RepairCounts& into, const RepairCounts& c) {
  into.records += c.records;
  into.bars += c.bars;
  into.dropped += c.dropped;
  into.repaired += c.repaired;
  into.open += c.open;
  into.high += c.high;
  into.low += c.low;
  into.close += c.close;
  into.volume += c.volume;
  into.pricesDidNotFit += c.pricesDidNotFit;
  into.pricesNotFinite += c.pricesNotFinite;
  into.fitDecimals = std::min(into.fitDecimals, c.fitDecimals);
  into.pricesToZero += c.pricesToZero;
  into.smallestPositive = std::min(into.smallestPositive, c.smallestPositive);
}

void TakeNotes(const DUVoriZodo::detail::PriceNotes& notes,
               RepairCounts& counts) {
  counts.fitDecimals = FitDecimals(notes.dLowest, notes.dHighest);
  counts.pricesToZero = static_cast<std::size_t>(notes.nToZero);
  counts.smallestPositive = notes.dSmallestPositive;
}

int FitDecimals(double lowest, double highest) {
  Extremes extremes;
  extremes.smallest = lowest;
  extremes.largest = highest;
  return extremes.FitDecimals();
}

void AutoDecimalsScan::Add(const KDataRecord* records, std::size_t count) {
  int decimals = m_decimals;
  Extremes extremes;
  extremes.largest = m_largest;
  extremes.smallest = m_smallest;
  for (std::size_t i = 0; i < count; ++i) {
    const KDataRecord& r = records[i];
    if (!CDataCheckUtil::IsDateValid(r.nDate)) continue;
    const double prices[4] = {r.dOpen, r.dHigh, r.dLow, r.dClose};
    for (int k = m_closeOnly ? 3 : 0; k < 4; ++k) {
      const double price = prices[k];
      if (!std::isfinite(price)) continue;
      extremes.Add(price);
      while (decimals < kMaxDecimals && !HasDecimals(price, decimals)) {
        ++decimals;
      }
    }
  }
  m_decimals = decimals;
  m_largest = extremes.largest;
  m_smallest = extremes.smallest;
}

int AutoDecimalsScan::Decimals() const {
  Extremes extremes;
  extremes.largest = m_largest;
  extremes.smallest = m_smallest;
  const int fit = extremes.FitDecimals();
  return m_decimals < fit ? m_decimals : (fit < 0 ? 0 : fit);
}

int AutoDecimals(const KDataRecord* records, std::size_t count,
                 bool closeOnly) {
  AutoDecimalsScan scan(closeOnly);
  scan.Add(records, count);
  return scan.Decimals();
}

std::string DescribeFate(Fate f) {
  char words[kMaxFateWords];
  return std::string(words, AppendWords(f, words));
}

std::string CountsText(const RepairCounts& counts) {
  std::string text;
  if (counts.dropped) text += "  dropped: " + std::to_string(counts.dropped);
  if (!counts.repaired) return text;
  text += "  repaired: " + std::to_string(counts.repaired) + " (";
  const std::pair<const char*, std::size_t> kinds[] = {
      {"open", counts.open},
      {"high", counts.high},
      {"low", counts.low},
      {"close", counts.close},
      {"volume", counts.volume}};
  const char* separator = "";
  for (const auto& [name, n] : kinds) {
    if (!n) continue;
    text += separator;
    text += name;
    text += " " + std::to_string(n);
    separator = ", ";
  }
  return text + ")";
}

std::string FitWarning(const RepairCounts& counts, int decimals) {
  const std::size_t n = counts.pricesDidNotFit;
  if (n == 0) return "";
  std::string text = std::to_string(n) +
                     (n == 1 ? " price does not fit" : " prices do not fit") +
                     " 32-bit price units at " +
                     std::to_string(decimals < 0 ? 0 : decimals) +
                     " decimals; ";
  if (counts.fitDecimals < 0) return text + "no decimals fit every price";
  return text + "at most " + std::to_string(counts.fitDecimals) +
         " decimals fit every price";
}

std::string ZeroWarning(const RepairCounts& counts, int decimals) {
  const std::size_t n = counts.pricesToZero;
  if (n == 0) return "";
  // The units grow with the decimals: the fewest at which the smallest
  // positive price is above 0 keep every positive price above 0.
  int keep = -1;
  for (int d = 0; d <= kMaxDecimals && keep < 0; ++d) {
    if (PriceUnits(counts.smallestPositive, Multiplier(d)) > 0) keep = d;
  }
  return std::to_string(n) + (n == 1 ? " price rounds" : " prices round") +
         " to 0 price units at " + std::to_string(decimals < 0 ? 0 : decimals) +
         " decimals; " + (keep < 0 ? std::string("no") : std::to_string(keep)) +
         " decimals keep every price above 0";
}

void AppendReportLines(const KDataRecord* records, std::size_t count,
                       const Fate* fates, std::size_t first,
                       std::string& text) {
  // The lines go to a buffer on the stack, then to `text` a buffer at a
  // time: no check of the string's room per field. The records of a batch
  // of fates are read first, in loads that do not wait for each other: few
  // records have a fate, and theirs are seldom in the cache.
  char buffer[kReportBuffer];
  char* out = buffer;
  const char* const full = buffer + sizeof buffer - kMaxReportLine;
  constexpr std::size_t kBatch = 64;
  std::size_t at[kBatch];
  std::int32_t dates[kBatch], times[kBatch];
  std::size_t i = 0;
  while (i < count) {
    std::size_t n = 0;
    for (; i < count && n < kBatch; ++i) {
      at[n] = i;
      n += fates[i] != 0;
    }
    for (std::size_t k = 0; k < n; ++k) {
      dates[k] = records[at[k]].nDate;
      times[k] = records[at[k]].nTime;
    }
    for (std::size_t k = 0; k < n; ++k) {
      out = std::to_chars(out, out + kNumberDigits, first + at[k] + 1).ptr;
      *out++ = ',';
      out = std::to_chars(out, out + kNumberDigits, dates[k]).ptr;
      *out++ = ',';
      out = std::to_chars(out, out + kNumberDigits, times[k]).ptr;
      *out++ = ',';
      out = AppendWords(fates[at[k]], out);
      *out++ = '\n';
      if (out > full) {
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        out = buffer;
      }
    }
  }
  text.append(buffer, static_cast<std::size_t>(out - buffer));
}

bool WriteReport(const std::vector<std::string>& pieces, ByteSink& sink) {
  if (!sink.Write(kReportHeader.data(), kReportHeader.size())) return false;
  for (const std::string& piece : pieces) {
    if (!piece.empty() && !sink.Write(piece.data(), piece.size())) return false;
  }
  return true;
}

}  // namespace kline_io
