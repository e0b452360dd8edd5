#include "repair.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>
#include <utility>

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

// The builder's conversion to price units, which the library does not
// export: the double product rounded half away from zero, no-value when the
// sum is NaN or its truncation does not fit 32 bits.
double RoundingSum(double price, double multiplier) {
  const double product = multiplier * price;
  return product >= 0.0 ? product + 0.5 : product - 0.5;
}
// Whether the truncation of a RoundingSum fits 32 bits (false for NaN).
bool SumFits(double sum) { return sum > -2147483649.0 && sum < 2147483648.0; }
TALong PriceUnits(double price, int multiplier) {
  const double sum = RoundingSum(price, static_cast<double>(multiplier));
  if (!SumFits(sum)) return DUVoriZodo::kNoValue;
  return static_cast<TALong>(sum);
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

namespace {

// The builder's steps for one instrument, replayed on the records alone so
// that the classification needs neither the bars nor one pass in order: the
// validity rules as the public header states them (under class 6 with
// subclass 1, which IsPriceValid(0, ...) tells apart, every price but the
// no-value is valid; otherwise positive ones).
struct Replay {
  int multiplier;
  bool anyButNoValue;
  bool closeOnly;

  explicit Replay(const Instrument& instrument)
      : multiplier(Multiplier(instrument.decimals)),
        anyButNoValue(CDataCheckUtil::IsPriceValid(0, instrument.classCode,
                                                   instrument.subclassCode) !=
                      0),
        closeOnly(instrument.closeOnly) {}

  bool Valid(TALong price) const {
    return anyButNoValue ? price != DUVoriZodo::kNoValue : price > 0;
  }
  static bool DateValid(const KDataRecord& r) { return r.nDate > 0; }
  TALong Open(const KDataRecord& r) const {
    return PriceUnits(closeOnly ? r.dClose : r.dOpen, multiplier);
  }
  TALong Close(const KDataRecord& r) const {
    return PriceUnits(r.dClose, multiplier);
  }

  // The bar's close when the record before it left `last`: known from the
  // record alone unless both its close and its open fail.
  bool KnownClose(const KDataRecord& r, TALong& close) const {
    const TALong c = Close(r);
    if (Valid(c)) return close = c, true;
    const TALong o = Open(r);
    if (Valid(o)) return close = o, true;
    return false;
  }

  // The fate of a record with a valid date, its bar's close into `last`.
  Fate Step(const KDataRecord& r, TALong& last, Extremes& extremes) const {
    Fate f = 0;
    const double prices[4] = {r.dOpen, r.dHigh, r.dLow, r.dClose};
    TALong u[4];
    for (int k = closeOnly ? 3 : 0; k < 4; ++k) {
      u[k] = PriceUnits(prices[k], multiplier);
      if (!std::isfinite(prices[k])) {
        f |= static_cast<Fate>(1u << (fate::kNotFiniteShift + k));
      } else {
        extremes.Add(prices[k]);
        if (u[k] == DUVoriZodo::kNoValue) {
          f |= static_cast<Fate>(1u << (fate::kDidNotFitShift + k));
        }
      }
    }
    TALong o, h, l, c;
    if (closeOnly) {
      o = h = l = c = u[0] = u[1] = u[2] = u[3];
    } else {
      o = u[0], h = u[1], l = u[2], c = u[3];
      // The ordering adjustments, by sign alone.
      if (o > 0 && o > h) h = o;
      if (c > 0 && c > h) h = c;
      if (o > 0 && (o < l || l < 0)) l = o;
      if (c > 0 && (c < l || l < 0)) l = c;
    }
    if (!Valid(o)) o = last, f |= fate::kOpenFromLastClose;
    if (!Valid(c)) c = o, f |= fate::kCloseFromOpen;
    if (!Valid(h)) h = c;
    h = std::max(std::max(o, h), std::max(l, c));
    if (!Valid(l)) l = c;
    l = std::min(std::min(o, h), std::min(l, c));
    if (h > u[1]) f |= fate::kHighRaised;
    if (l < u[2]) f |= fate::kLowLowered;
    if (l > u[2]) f |= fate::kLowRaised;
    if (!(r.dVolume >= 0.0)) f |= fate::kVolumeCleared;  // IsVolumeValid
    last = c;
    return f;
  }
};

void Add(RepairCounts& counts, Fate f) {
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

struct Part {
  std::size_t begin, end;
  TALong last;  // the last close handed in with the part's first record
  RepairCounts counts;
  Extremes extremes;
};

void ClassifyPart(const KDataRecord* records, const Replay& replay, Fate* fates,
                  Part& part) {
  // Locals, written back once: the parts of the threads share cache lines.
  TALong last = part.last;
  RepairCounts counts;
  Extremes extremes;
  for (std::size_t i = part.begin; i < part.end; ++i) {
    const KDataRecord& r = records[i];
    const Fate f =
        Replay::DateValid(r) ? replay.Step(r, last, extremes) : fate::kDropped;
    Add(counts, f);
    if (fates) fates[i] = f;
  }
  part.counts = counts;
  part.extremes = extremes;
}

// The classification of `count` records whose first is handed in with the
// last close `initial`.
RepairCounts ClassifyFrom(const KDataRecord* records, std::size_t count,
                          const Replay& replay, TALong initial, Fate* fates) {
  // Parts of at least a million records, one per core; each finds the last
  // close it starts with from the records before it, usually the one just
  // before, and from the part before when none of its records tells.
  constexpr std::size_t kPartRecords = 1 << 20;
  const std::size_t cores =
      std::max<std::size_t>(1, std::thread::hardware_concurrency());
  const std::size_t parts =
      std::min<std::size_t>(std::min<std::size_t>(cores, 8),
                            std::max<std::size_t>(1, count / kPartRecords));
  std::vector<Part> part(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    part[p].begin = count / parts * p;
    part[p].end = p + 1 == parts ? count : count / parts * (p + 1);
  }
  part[0].last = initial;
  for (std::size_t p = 1; p < parts; ++p) {
    part[p].last = part[p - 1].last;
    for (std::size_t i = part[p].begin; i-- > part[p - 1].begin;) {
      if (Replay::DateValid(records[i]) &&
          replay.KnownClose(records[i], part[p].last)) {
        break;
      }
    }
  }
  std::vector<std::thread> helpers;
  for (std::size_t p = 1; p < parts; ++p) {
    helpers.emplace_back(ClassifyPart, records, std::cref(replay), fates,
                         std::ref(part[p]));
  }
  ClassifyPart(records, replay, fates, part[0]);
  for (std::thread& helper : helpers) helper.join();

  RepairCounts counts;
  Extremes extremes;
  for (const Part& p : part) {
    Merge(counts, p.counts);
    extremes.Add(p.extremes);
  }
  counts.records = count;
  counts.bars = count - counts.dropped;
  counts.fitDecimals = extremes.FitDecimals();
  return counts;
}

}  // namespace

RepairCounts Classify(const KDataRecord* records, std::size_t count,
                      const Instrument& instrument, Fate* fates) {
  const Replay replay(instrument);
  // The builder's initial last close: the first valid close in price units.
  TALong initial = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!Replay::DateValid(records[i])) continue;
    const TALong c = replay.Close(records[i]);
    if (replay.Valid(c)) {
      initial = c;
      break;
    }
  }
  return ClassifyFrom(records, count, replay, initial, fates);
}

RepairCounts ClassifyBlock(const KDataRecord* records, std::size_t count,
                           const Instrument& instrument, TALong lastClose,
                           Fate* fates) {
  return ClassifyFrom(records, count, Replay(instrument), lastClose, fates);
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
}

RepairCounts CheckFit(const KDataRecord* records, std::size_t count,
                      const Instrument& instrument) {
  // The extremes of each price field apart, without a branch per price:
  // one chain of comparisons per field, in registers, keeps the loop from
  // waiting on a single pair. NaN fails both comparisons; `finite` keeps
  // out the infinities, and a date that drops a record keeps out its prices.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Field {
    double largest = -kInf, smallest = kInf;
    void Add(double p, bool kept) {
      const bool read = kept & (std::fabs(p) <= kMax);
      const double high = read ? p : -kInf;
      const double low = read ? p : kInf;
      largest = high > largest ? high : largest;
      smallest = low < smallest ? low : smallest;
    }
  };
  Field open, high, low, close;
  for (std::size_t i = 0; i < count; ++i) {
    const KDataRecord& r = records[i];
    const bool kept = Replay::DateValid(r);
    open.Add(r.dOpen, kept);
    high.Add(r.dHigh, kept);
    low.Add(r.dLow, kept);
    close.Add(r.dClose, kept);
  }
  const int first = instrument.closeOnly ? 3 : 0;
  const Field* const fields[4] = {&open, &high, &low, &close};
  Extremes extremes;
  for (int k = first; k < 4; ++k) {
    extremes.largest = std::max(extremes.largest, fields[k]->largest);
    extremes.smallest = std::min(extremes.smallest, fields[k]->smallest);
  }
  RepairCounts counts;
  counts.records = count;
  counts.fitDecimals = extremes.FitDecimals();
  const int multiplier = Multiplier(instrument.decimals);
  // The conversion is monotonic: when both extremes fit, every price does.
  if (extremes.largest < extremes.smallest ||
      (PriceUnits(extremes.largest, multiplier) != DUVoriZodo::kNoValue &&
       PriceUnits(extremes.smallest, multiplier) != DUVoriZodo::kNoValue)) {
    return counts;
  }
  // Finite prices whose units are kNoValue, as PriceUnits and Classify
  // decide them (beyond 32 bits, or a sum whose truncation is kNoValue's
  // value), counted without a branch per price.
  const double m = static_cast<double>(multiplier);
  std::size_t unfit = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const KDataRecord& r = records[i];
    const bool kept = Replay::DateValid(r);
    const double prices[4] = {r.dOpen, r.dHigh, r.dLow, r.dClose};
    for (int k = first; k < 4; ++k) {
      const bool finite = std::fabs(prices[k]) <= kMax;
      const double sum = RoundingSum(prices[k], m);
      const bool fits = sum > -2147483648.0 && sum < 2147483648.0;
      unfit += static_cast<std::size_t>(kept & finite & !fits);
    }
  }
  counts.pricesDidNotFit = unfit;
  return counts;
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

std::vector<ReportRow> ReportRows(const KDataRecord* records, std::size_t count,
                                  const Fate* fates) {
  std::vector<ReportRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    if (fates[i]) {
      rows.push_back(
          ReportRow{i, records[i].nDate, records[i].nTime, fates[i]});
    }
  }
  return rows;
}

bool WriteReport(const std::vector<ReportRow>& rows, ByteSink& sink) {
  constexpr std::size_t kBlock = 1 << 20;
  std::string block = "record,date,time,what\n";
  block.reserve(kBlock + 256);
  char number[24];
  const auto append = [&block, &number](auto value) {
    const char* end = std::to_chars(number, number + sizeof number, value).ptr;
    block.append(number, static_cast<std::size_t>(end - number));
  };
  // Few fates recur: each is put in words once.
  std::unordered_map<Fate, std::string> words;
  for (const ReportRow& row : rows) {
    append(row.record + 1);
    block += ',';
    append(row.date);
    block += ',';
    append(row.time);
    block += ',';
    auto known = words.find(row.fate);
    if (known == words.end()) {
      known = words.emplace(row.fate, DescribeFate(row.fate)).first;
    }
    block += known->second;
    block += '\n';
    if (block.size() >= kBlock) {
      if (!sink.Write(block.data(), block.size())) return false;
      block.clear();
    }
  }
  return block.empty() || sink.Write(block.data(), block.size());
}

}  // namespace kline_io
