/*
 * HandOver fills a quote object, Build runs BuildTAData on it, and BuildFailure words a refusal by
 * looking at the same inputs again, since the result carries no reason.
 */
#include "build.h"

namespace kline_io {
void HandOver(const KDataRecord* records, std::size_t count,
              const Instrument& instrument, CDuzudIvo2& quote) {
  quote.SetAttr(instrument.classCode, instrument.subclassCode,
                instrument.decimals);
  QuoteSeries series;
  series.nKind = instrument.closeOnly ? 1 : 0;
  // The cast keeps the value only up to INT_MAX, the caller's limit on count.
  series.nCount = static_cast<int>(count);
  series.nCountEx = series.nCount;
  series.pCloseSeries = records;
  series.pBarSeries = records;
  quote.SetSeries(kKType, series);
}

int Build(const KDataRecord* records, std::size_t count,
          const Instrument& instrument, std::vector<DUVoriZodo::CTAData>& bars,
          double& maxVolume, std::string* callLog) {
  CDuzudIvo2 quote;
  HandOver(records, count, instrument, quote);
  const int result =
      BuildTAData(bars, &quote, kKType, &maxVolume, instrument.countEx ? 1 : 0);
  // Taken whatever the result, before quote and its log go out of scope.
  if (callLog != nullptr) *callLog = quote.CallLog();
  return result;
}

std::string BuildFailure(std::size_t count, const Instrument& instrument,
                         const std::string& recordsName,
                         const std::string& decimalsName) {
  if (count == 0) {
    return recordsName + ": no records: BuildTAData needs at least one";
  }
  // Tested after the count, so an empty input with 12 decimals is reported as having no records.
  if (instrument.decimals > DUVoriZodo::kMaxPriceDecimals) {
    return decimalsName + " " + std::to_string(instrument.decimals) +
           ": BuildTAData takes at most " +
           std::to_string(DUVoriZodo::kMaxPriceDecimals) + " price decimals";
  }
  return recordsName + ": BuildTAData failed";
}

}  // namespace kline_io
