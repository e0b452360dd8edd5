// Inputs for the tadata benchmark, and the builder's own time on them.
//
//   tool_bench_data make N FILE.bin FILE.csv
//     N records, the same in both forms: a random walk around 100.00 with
//     2 decimals, about 2% of the prices and volumes missing or unusable,
//     1% invalid dates.
//   tool_bench_data build FILE.bin [RUNS]
//     BuildTAData over the file's records (2 decimals, full bars), RUNS
//     times (default 5), each into a fresh vector as the tool and the Python
//     package do, the bars released outside the timing; prints the median
//     in seconds.
//   tool_bench_data load FILE.csv [RUNS]
//     The CSV loader over the file's text, held in memory, RUNS times
//     (default 5); prints the median in seconds.
//   tool_bench_data lines FILE.csv [RUNS]
//     The own form's line reader alone (ParsePlainRecord) over every line
//     after the header, on one thread, RUNS times (default 5), the lines
//     found once before; prints the median in seconds.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "build.h"
#include "detail/record_line.h"
#include "load.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "repair.h"

namespace {

// A fixed pseudo-random sequence: the same inputs on every run.
class Random {
 public:
  std::uint32_t Next() {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(m_state >> 33);
  }
  double Unit() { return Next() / 2147483648.0; }  // [0, 1)

 private:
  std::uint64_t m_state = 20251222;
};

double Awkward(Random& random) {
  switch (random.Next() % 5) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return 0.0;
    case 2:
      return -1.0;
    case 3:
      return std::numeric_limits<double>::infinity();
    default:
      return 3e9;  // beyond 32 bits in price units
  }
}

void AppendNumber(std::string& line, double value, char end) {
  char text[32];
  if (value != value) {
    line += "nan";
  } else {
    line.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  }
  line += end;
}

int Make(long count, const char* binPath, const char* csvPath) {
  std::ofstream bin(binPath, std::ios::binary);
  std::ofstream csv(csvPath, std::ios::binary);
  csv << "date,time,open,high,low,close,volume\n";
  Random random;
  double price = 100.0;
  std::string line;
  for (long i = 0; i < count; ++i) {
    price = std::max(1.0, price + (random.Unit() - 0.5));
    const auto cents = [](double value) {
      return static_cast<double>(static_cast<long long>(value * 100.0 + 0.5)) /
             100.0;
    };
    KDataRecord record{};
    record.nDate =
        random.Next() % 100 == 0 ? 0 : 20000101 + static_cast<int>(i % 3000000);
    record.nTime = 54000;
    record.dOpen = cents(price + random.Unit() - 0.5);
    record.dClose = cents(price);
    record.dHigh = cents(std::max(record.dOpen, record.dClose) + random.Unit());
    record.dLow = cents(std::min(record.dOpen, record.dClose) - random.Unit());
    record.dVolume = static_cast<double>(random.Next() % 1000000);
    double* const values[] = {&record.dOpen, &record.dHigh, &record.dLow,
                              &record.dClose, &record.dVolume};
    for (double* value : values) {
      if (random.Next() % 50 == 0) *value = Awkward(random);
    }
    bin.write(reinterpret_cast<const char*>(&record), sizeof record);
    line =
        std::to_string(record.nDate) + ',' + std::to_string(record.nTime) + ',';
    AppendNumber(line, record.dOpen, ',');
    AppendNumber(line, record.dHigh, ',');
    AppendNumber(line, record.dLow, ',');
    AppendNumber(line, record.dClose, ',');
    AppendNumber(line, record.dVolume, '\n');
    csv << line;
  }
  return bin && csv ? 0 : 1;
}

// The records of a raw file; empty, with a message, when it is none.
std::vector<KDataRecord> ReadRaw(const char* binPath) {
  std::ifstream in(binPath, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size <= 0 || size % 64 != 0) {
    std::fprintf(stderr, "%s: not a raw K-line file\n", binPath);
    return {};
  }
  std::vector<KDataRecord> records(static_cast<std::size_t>(size / 64));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(records.data()), size);
  return records;
}

double Median(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

int Build(const char* binPath, int runs) {
  const std::vector<KDataRecord> records = ReadRaw(binPath);
  if (records.empty()) return 1;
  const kline_io::Instrument instrument;  // 2 decimals, full bars
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    std::vector<DUVoriZodo::CTAData> bars;
    double maxVolume = 0.0;
    const auto start = std::chrono::steady_clock::now();
    const int ok = kline_io::Build(records.data(), records.size(), instrument,
                                   bars, maxVolume);
    const auto stop = std::chrono::steady_clock::now();
    if (!ok) return 1;
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }  // each run's bars are released outside the timing
  std::printf("%.9g\n", Median(seconds));
  return 0;
}

int Load(const char* csvPath, int runs) {
  std::ifstream in(csvPath, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) {
    std::fprintf(stderr, "%s: cannot read\n", csvPath);
    return 1;
  }
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    std::vector<KDataRecord> records;
    kline_io::LoadError error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = kline_io::LoadCsv(text, records, error);
    const auto stop = std::chrono::steady_clock::now();
    if (!ok) {
      std::fprintf(stderr, "%s: %s\n", csvPath,
                   kline_io::Describe(error).c_str());
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.9g\n", seconds[seconds.size() / 2]);
  return 0;
}

int Lines(const char* csvPath, int runs) {
  std::ifstream in(csvPath, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>()};
  std::vector<std::string_view> lines;
  const std::string_view all(text);
  for (std::size_t at = all.find('\n') + 1; at < all.size();) {
    const std::size_t end = std::min(all.find('\n', at), all.size());
    lines.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty()) {
    std::fprintf(stderr, "%s: no record lines\n", csvPath);
    return 1;
  }
  std::vector<KDataRecord> records(lines.size());
  std::vector<double> seconds;
  std::size_t plain = 0;
  for (int run = 0; run < runs; ++run) {
    plain = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      plain += kline_io::ParsePlainRecord(lines[i], records[i]);
    }
    const auto stop = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  if (plain != lines.size()) {
    std::fprintf(stderr, "%s: %zu lines are not plain\n", csvPath,
                 lines.size() - plain);
    return 1;
  }
  std::printf("%.9g\n", Median(seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 5) {
    return Make(std::atol(argv[2]), argv[3], argv[4]);
  }
  if (command == "build" && (argc == 3 || argc == 4)) {
    return Build(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 5);
  }
  if (command == "load" && (argc == 3 || argc == 4)) {
    return Load(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 5);
  }
  if (command == "lines" && (argc == 3 || argc == 4)) {
    return Lines(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 5);
  }
  std::fprintf(stderr,
               "usage: tool_bench_data make N FILE.bin FILE.csv\n"
               "       tool_bench_data build FILE.bin [RUNS]\n"
               "       tool_bench_data load FILE.csv [RUNS]\n"
               "       tool_bench_data lines FILE.csv [RUNS]\n");
  return 2;
}
