#include "repair.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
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

constexpr const char* kPriceNames[] = {"open", "high", "low", "close"};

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
  std::string text;
  const auto add = [&text](const std::string& words) {
    if (!text.empty()) text += "; ";
    text += words;
  };
  if (f & fate::kDropped) add("dropped (invalid date)");
  if (f & fate::kOpenFromLastClose) add("open from the last close");
  if (f & fate::kHighRaised) add("high raised");
  if (f & fate::kLowLowered) add("low lowered");
  if (f & fate::kLowRaised) add("low raised");
  if (f & fate::kCloseFromOpen) add("close from the open");
  if (f & fate::kVolumeCleared) add("volume cleared");
  for (int k = 0; k < 4; ++k) {
    if (f & (1u << (fate::kDidNotFitShift + k))) {
      add(std::string(kPriceNames[k]) + " did not fit");
    }
  }
  for (int k = 0; k < 4; ++k) {
    if (f & (1u << (fate::kNotFiniteShift + k))) {
      add(std::string(kPriceNames[k]) + " not finite");
    }
  }
  return text;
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
  char number[24];
  const auto append = [&text, &number](auto value) {
    const char* end = std::to_chars(number, number + sizeof number, value).ptr;
    text.append(number, static_cast<std::size_t>(end - number));
  };
  // Few fates recur: each is put in words once.
  std::unordered_map<Fate, std::string> words;
  for (std::size_t i = 0; i < count; ++i) {
    const Fate f = fates[i];
    if (f == 0) continue;
    append(first + i + 1);
    text += ',';
    append(records[i].nDate);
    text += ',';
    append(records[i].nTime);
    text += ',';
    auto known = words.find(f);
    if (known == words.end()) known = words.emplace(f, DescribeFate(f)).first;
    text += known->second;
    text += '\n';
  }
}

bool WriteReport(const std::vector<std::string>& pieces, ByteSink& sink) {
  static constexpr char kHeader[] = "record,date,time,what\n";
  if (!sink.Write(kHeader, sizeof kHeader - 1)) return false;
  for (const std::string& piece : pieces) {
    if (!piece.empty() && !sink.Write(piece.data(), piece.size())) return false;
  }
  return true;
}

}  // namespace kline_io
