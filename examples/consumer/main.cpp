// Simple moving averages of the closes of one instrument's daily bars.
//
//   moving_average FILE.bin [DECIMALS]
//
// Reads raw 64-byte K-line records, builds the bars with BuildTAData through
// the stand-in quote library, and prints for every bar from the 20th on its
// date, its close and the 5- and 20-bar averages of the closes, in prices
// (price units divided by 10^DECIMALS, default 2).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

namespace {

std::vector<KDataRecord> ReadRecords(const char* path) {
  std::vector<KDataRecord> records;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return records;
  unsigned char bytes[sizeof(KDataRecord)];
  while (std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes) {
    KDataRecord record;
    std::memcpy(&record, bytes, sizeof record);  // the file is little-endian
    records.push_back(record);
  }
  std::fclose(file);
  return records;
}

// The mean of the closes of bars[end - n, end), in prices.
double Average(const std::vector<DUVoriZodo::CTAData>& bars, std::size_t end,
               std::size_t n, double scale) {
  double sum = 0.0;
  for (std::size_t i = end - n; i < end; ++i) sum += bars[i].GetClose();
  return sum / static_cast<double>(n) / scale;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: moving_average FILE.bin [DECIMALS]\n");
    return 2;
  }
  const int decimals = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::vector<KDataRecord> records = ReadRecords(argv[1]);

  CDuzudIvo2 instrument;
  instrument.SetAttr(/*nClassCode=*/0, /*nSubClassCode=*/0, decimals);
  QuoteSeries daily;
  daily.nCount = static_cast<int>(records.size());
  daily.pBarSeries = records.data();
  instrument.SetSeries(/*nKType=*/5, daily);

  std::vector<DUVoriZodo::CTAData> bars;
  double maxVolume = 0.0;
  if (!BuildTAData(bars, &instrument, 5, &maxVolume, 0)) {
    std::fprintf(stderr, "moving_average: no bars from %s\n", argv[1]);
    return 1;
  }
  const double scale = std::pow(10.0, decimals);
  std::printf("date,close,sma5,sma20\n");
  for (std::size_t end = 20; end <= bars.size(); ++end) {
    const DUVoriZodo::CTAData& bar = bars[end - 1];
    std::printf("%ld,%.*f,%.4f,%.4f\n", static_cast<long>(bar.GetDate()),
                decimals, bar.GetClose() / scale, Average(bars, end, 5, scale),
                Average(bars, end, 20, scale));
  }
  return 0;
}
