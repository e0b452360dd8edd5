// BuildTAData timed from C++ on the records of a raw file, as the Python
// benchmark (bench/python_bench.py) times build_ta_data on the same records:
// each pass hands the builder an empty vector, and the bars are released
// outside the timing.
//
// Usage: build_timing FILE DECIMALS PASSES
// Prints the median seconds per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "load.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: build_timing FILE DECIMALS PASSES\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)),
                          std::istreambuf_iterator<char>());
  std::vector<KDataRecord> records;
  tadata::LoadError error;
  if (!file || !tadata::LoadRaw(bytes, records, error) || records.empty()) {
    std::fprintf(stderr, "build_timing: %s: no records\n", argv[1]);
    return 2;
  }
  const int decimals = std::atoi(argv[2]);
  const int passes = std::max(1, std::atoi(argv[3]));

  std::vector<double> seconds;
  for (int pass = 0; pass < passes; ++pass) {
    std::vector<DUVoriZodo::CTAData> bars;
    double maxVolume = -1.0;
    const auto start = std::chrono::steady_clock::now();
    CDuzudIvo2 instrument;
    instrument.SetAttr(0, 0, decimals);
    QuoteSeries series;
    series.nCount = static_cast<int>(records.size());
    series.nCountEx = series.nCount;
    series.pBarSeries = records.data();
    instrument.SetSeries(5, series);
    const int built = BuildTAData(bars, &instrument, 5, &maxVolume, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!built) return 1;
    seconds.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::nth_element(seconds.begin(),
                   seconds.begin() + static_cast<long>(seconds.size() / 2),
                   seconds.end());
  std::printf("%.9g\n", seconds[seconds.size() / 2]);
  return 0;
}
