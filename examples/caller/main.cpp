// A small caller: builds bars from a stand-in instrument and prints them.
#include <cstdio>
#include <vector>

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

int main() {
  KDataRecord records[4] = {};
  // The second row has its high below its low and the third a zero open, yet each bar built must
  // satisfy low <= open, close <= high.
  const double prices[4][4] = {// open, high, low, close
                               {10.00, 10.50, 9.80, 10.25},
                               {10.30, 10.20, 10.40, 10.10},
                               {0.00, 10.80, 10.30, 10.50},
                               {11.00, 11.00, 11.00, 11.00}};
  for (int i = 0; i < 4; ++i) {
    records[i].nDate = i == 3 ? 0 : 20260101 + i;  // the last date is invalid
    records[i].nTime = 54000;  // 15:00, in seconds after midnight
    records[i].dVolume = 1000.0 + 100.0 * i;
    records[i].dOpen = prices[i][0];
    records[i].dHigh = prices[i][1];
    records[i].dLow = prices[i][2];
    records[i].dClose = prices[i][3];
  }

  CDuzudIvo2 instrument;
  instrument.SetAttr(/*nClassCode=*/1, /*nSubClassCode=*/0,
                     /*nPriceDecimals=*/2);
  QuoteSeries daily;
  // The builder trusts this count, so it must not exceed the records held.
  daily.nCount = 4;
  daily.pBarSeries = records;
  instrument.SetSeries(/*nKType=*/5, daily);

  std::vector<DUVoriZodo::CTAData> bars;
  double dMaxVolume = 0.0;
  // The 5 must match the key given to SetSeries; the final 0 takes the count from nCount.
  if (!BuildTAData(bars, &instrument, 5, &dMaxVolume, 0)) {
    std::fprintf(stderr, "BuildTAData failed\n");
    return 1;
  }
  std::printf("date,time,open,high,low,close,volume\n");
  for (const DUVoriZodo::CTAData& bar : bars) {
    // Prices print as integer units, so 10.25 at two decimals shows as 1025. The casts match %ld
    // whatever the getters' integer width.
    std::printf("%ld,%ld,%ld,%ld,%ld,%ld,%g\n", long(bar.GetDate()),
                long(bar.GetTime()), long(bar.GetOpen()), long(bar.GetHigh()),
                long(bar.GetLow()), long(bar.GetClose()), bar.GetVolume());
  }
  // Gives 3 bars and 1200: the record dated 0 yields no bar, so its volume of 1300 does not count.
  std::printf("bars: %zu  max volume: %g\n", bars.size(), dMaxVolume);
  return 0;
}
