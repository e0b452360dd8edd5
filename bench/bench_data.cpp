// The records of bench_data.h.
#include "bench_data.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace bench {

using DUVoriZodo::CDataCheckUtil;

namespace {

// Rounds to two decimals: 100.12634 scales to 10012.634, rounds to 10013 and returns 100.13.
double Cents(double dPrice) { return std::round(dPrice * 100.0) / 100.0; }

// One generator, seeded from nCount, feeds every draw, so adding, removing or reordering a draw
// changes all the records after it.
Series MakeSeries(std::size_t nCount) {
  static const double kBadValues[] = {
      std::numeric_limits<double>::quiet_NaN(),
      0.0,
      -1.0,
      -2147483648.0,
      std::numeric_limits<double>::infinity(),
      1e12,  // beyond 32 bits in price units
  };
  static const std::int32_t kBadDates[] = {0, -1, DUVoriZodo::kNoValue};

  std::mt19937_64 rng(0x6b4c696e65ULL + nCount);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> step(0.0, 0.002);
  auto bad = [&]() { return kBadValues[rng() % 6]; };
  auto maybe = [&](double dValue) { return unit(rng) < 0.02 ? bad() : dValue; };

  Series series;
  series.nCount = nCount;
  series.records.resize(nCount);  // value-initialised: unread bytes are zero
  double dLevel = 100.0;
  for (std::size_t i = 0; i < nCount; ++i) {
    KDataRecord& record = series.records[i];
    // The date is a plain integer that grows by one every 240 records, with no calendar rollover:
    // record 7440 gets 20000132.
    record.nDate = static_cast<std::int32_t>(20000101 + i / 240);
    record.nTime = static_cast<std::int32_t>(34200 + (i % 240) * 60);
    if (unit(rng) < 0.01) record.nDate = kBadDates[rng() % 3];

    // Each bar opens at the previous close. The walk continues from the unrounded dLevel, so
    // rounding and substituted bad values never feed into later bars.
    const double dOpen = dLevel;
    dLevel = std::fmax(1.0, dLevel * (1.0 + step(rng)));
    const double dClose = dLevel;
    const double dHigh =
        std::fmax(dOpen, dClose) * (1.0 + std::fabs(step(rng)));
    const double dLow = std::fmin(dOpen, dClose) * (1.0 - std::fabs(step(rng)));
    record.dOpen = maybe(Cents(dOpen));
    record.dHigh = maybe(Cents(dHigh));
    record.dLow = maybe(Cents(dLow));
    record.dClose = maybe(Cents(dClose));
    record.dVolume = maybe(std::round(100.0 + 50000.0 * unit(rng)));
    // Counted after the bad dates are put in; the benchmarks compare a build's bar count with this
    // total.
    if (CDataCheckUtil::IsDateValid(record.nDate)) ++series.nValidDates;
  }
  return series;
}

}  // namespace

const Series& SeriesOf(std::size_t nCount) {
  static Series s_series;
  if (s_series.nCount != nCount) {
    // Frees the old records before the new ones are generated, so two large series are never held
    // together. References returned earlier then see the new series.
    s_series = Series();
    s_series = MakeSeries(nCount);
  }
  return s_series;
}

void SetUp(CDuzudIvo2& instrument, const Series& series) {
  instrument.SetAttr(kClassCode, kSubClassCode, kPriceDecimals);
  QuoteSeries bars;
  bars.nKind = 0;
  bars.nCount = bars.nCountEx = static_cast<int>(series.nCount);
  // Points into the series' own storage, so these pointers dangle once SeriesOf is called with
  // another count.
  bars.pBarSeries = series.records.data();
  instrument.SetSeries(kKTypeBars, bars);
  QuoteSeries closes = bars;
  closes.nKind = 1;
  closes.pBarSeries = nullptr;
  closes.pCloseSeries = series.records.data();
  instrument.SetSeries(kKTypeClose, closes);
}

void StreamCopy(const KDataRecord* pRecords, std::size_t nCount,
                unsigned char* pOut) {
  for (std::size_t i = 0; i < nCount; ++i) {
    // Raw bytes only: no CTAData is constructed, and pOut needs room for nCount * sizeof(CTAData)
    // bytes.
    std::memcpy(pOut + i * sizeof(CTAData), &pRecords[i], sizeof(CTAData));
  }
}

}  // namespace bench
