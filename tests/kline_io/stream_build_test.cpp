// The block-by-block build against the whole input: the same bars' text,
// counts, report rows and faults, raw and CSV, at small blocks, with no
// worker, one and several; of several faults the first in the input; an
// exception of a stage on a worker raised to the caller; and every pass
// reading the bytes the input held at the start.
#include "stream_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "build.h"
#include "detail/thread_pool.h"
#include "load.h"
#include "qoDUVoriZodo/detail.h"
#include "qoDuzudIvo2.h"
#include "raw_record.h"
#include "repair.h"

namespace {

using kline_io::StreamBuild;
using kline_io::StreamOptions;
using kline_io::StreamResult;
using tadata_test::RecordBytes;

// A text read in passes; `change` runs at each rewind with the pass's number
// (1 for the first), and may change the text.
class TextPasses : public kline_io::PassInput {
 public:
  explicit TextPasses(std::string text) : m_text(std::move(text)) {}
  std::function<void(int, std::string&)> change;
  int Read(char* out, std::size_t size, std::size_t& got) override {
    got = std::min({size, std::size_t(5), m_text.size() - m_at});
    std::copy_n(m_text.data() + m_at, got, out);
    m_at += got;
    return 0;
  }
  int Rewind() override {
    m_at = 0;
    if (change) change(++m_passes, m_text);
    return 0;
  }
  std::uint64_t Size() const { return m_text.size(); }

 private:
  std::string m_text;
  std::size_t m_at = 0;
  int m_passes = 0;
};

class TextSink : public kline_io::ByteSink {
 public:
  bool Write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// What a run gave, as text to compare.
struct Outcome {
  bool ok = false;
  std::string fault;
  std::string bars;
  std::string summary;  // records, bars, max volume, decimals, counts
  std::string report;
};

std::string Summary(std::size_t records, std::size_t bars, double maxVolume,
                    int decimals, const kline_io::RepairCounts& counts) {
  return std::to_string(records) + " " + std::to_string(bars) + " " +
         std::to_string(maxVolume) + " " + std::to_string(decimals) +
         kline_io::CountsText(counts) + " fit " +
         std::to_string(counts.pricesDidNotFit) + " " +
         std::to_string(counts.fitDecimals);
}

// The pools the passes run on: no worker (every stage on the caller), one,
// and several.
const std::size_t kWorkers[] = {0, 1, 4};

Outcome Streamed(TextPasses& input, const StreamOptions& options) {
  Outcome out;
  StreamBuild build(input, input.Size(), options);
  StreamResult result;
  TextSink bars, report;
  out.ok = build.Prepare() && build.Build(&bars, result);
  if (!out.ok) {
    out.fault = kline_io::Describe(build.Fault());
    return out;
  }
  out.bars = bars.text;
  out.summary = Summary(result.records, result.bars, result.maxVolume,
                        build.Decimals(), result.counts);
  kline_io::WriteReport(result.rows, report);
  out.report = report.text;
  return out;
}

Outcome Whole(const std::string& text, const StreamOptions& options) {
  Outcome out;
  std::vector<KDataRecord> records;
  kline_io::LoadError error;
  out.ok = options.csv
               ? kline_io::LoadCsv(text, options.columns, records, error)
               : kline_io::LoadRaw(text, records, error);
  if (!out.ok) {
    out.fault = kline_io::Describe(error);
    return out;
  }
  kline_io::Instrument instrument = options.instrument;
  if (options.autoDecimals) {
    instrument.decimals = kline_io::AutoDecimals(records.data(), records.size(),
                                                 instrument.closeOnly);
  }
  // The whole input's build: BuildTAData's loop with its fates.
  std::vector<DUVoriZodo::CTAData> bars;
  double maxVolume = -1.0;
  std::vector<kline_io::Fate> fates(records.size());
  DUVoriZodo::detail::BuildReport built;
  built.pFates = fates.data();
  if (!records.empty()) {
    CDuzudIvo2 quote;
    kline_io::HandOver(records.data(), records.size(), instrument, quote);
    DUVoriZodo::detail::BuildBars(bars, &quote, kline_io::kKType, &maxVolume, 0,
                                  DUVoriZodo::detail::FastestBarLoop(), &built);
  }
  kline_io::RepairCounts counts =
      kline_io::CountFates(fates.data(), records.size());
  counts.fitDecimals =
      kline_io::FitDecimals(built.notes.dLowest, built.notes.dHighest);
  TextSink sink, report;
  kline_io::WriteBars(bars, sink);
  out.bars = sink.text;
  out.summary = Summary(records.size(), bars.size(), maxVolume,
                        instrument.decimals, counts);
  std::vector<std::string> lines(1);
  kline_io::AppendReportLines(records.data(), records.size(), fates.data(), 0,
                              lines[0]);
  kline_io::WriteReport(lines, report);
  out.report = report.text;
  return out;
}

void ExpectSame(const Outcome& streamed, const Outcome& whole) {
  EXPECT_EQ(streamed.ok, whole.ok);
  EXPECT_EQ(streamed.fault, whole.fault);
  EXPECT_EQ(streamed.bars, whole.bars);
  EXPECT_EQ(streamed.summary, whole.summary);
  EXPECT_EQ(streamed.report, whole.report);
}

std::string RawInput(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    const double open =
        i % 5 == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0 + i * 0.25;
    bytes += RecordBytes(i % 7 == 3 ? 0 : 20240101 + i, 0, open, 2.5 + i,
                         i % 4 == 0 ? 0.0 : 0.5, 1.125 + i, 10.0 * i);
  }
  return bytes;
}

std::string CsvInput(int count) {
  std::string text = "# made here\r\nDate,Note,Open,High,Low,Close,Volume\n";
  for (int i = 0; i < count; ++i) {
    text += "2024-01-" + std::to_string(10 + i % 18) + ",\"n, " +
            std::to_string(i) + "\"," + (i % 6 == 0 ? "nan" : "1.5") + "," +
            std::to_string(2 + i) + ",0.5,1." + std::to_string(i % 10) +
            (i % 3 == 0 ? "5" : "") + "," + std::to_string(i * 3) +
            (i % 4 == 1 ? "\r" : "\n");
  }
  return text;
}

TEST(KlineIoStreamBuild, BlocksGiveWhatTheWholeInputGives) {
  // No close passes the price test: the initial last close is 0, not the
  // units of the last close tried, and an open that fails takes it.
  const std::string noClose[] = {
      RecordBytes(20240102, 0, std::numeric_limits<double>::quiet_NaN(), 2, 0.5,
                  -1.5, 1),
      "Date,Open,High,Low,Close\n2024-01-02,nan,2,0.5,-1.5\n"};
  for (const bool csv : {false, true}) {
    for (const int count : {0, 1, 9, 40}) {
      const std::string text = csv ? CsvInput(count) : RawInput(count);
      for (const std::string& input :
           {text, text + (csv ? "2024-02-01,x,1,2,0.5,y,1\n" : "\x01\x02"),
            noClose[csv]}) {
        for (const bool autoDecimals : {false, true}) {
          for (const std::size_t block : {1u, 2u, 3u, 7u}) {
            const std::size_t workers = kWorkers[block % 3];
            SCOPED_TRACE(std::string(csv ? "csv" : "raw") + " records " +
                         std::to_string(count) + " bytes " +
                         std::to_string(input.size()) + " auto " +
                         std::to_string(autoDecimals) + " block " +
                         std::to_string(block) + " workers " +
                         std::to_string(workers));
            kline_io::detail::ThreadPool pool(workers);
            StreamOptions options;
            options.pool = &pool;
            options.csv = csv;
            options.autoDecimals = autoDecimals;
            options.report = true;
            options.blockRecords = block;
            TextPasses passes(input);
            const Outcome whole = Whole(input, options);
            const Outcome streamed = Streamed(passes, options);
            ExpectSame(streamed, whole);
          }
        }
      }
    }
  }
}

// Records appended while the passes run are not read: the decimals chosen
// without them, the bars built without them. An input that became shorter
// is a fault.
TEST(KlineIoStreamBuild, EveryPassReadsTheBytesOfTheStart) {
  for (const bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "csv" : "raw");
    const std::string start = csv ? CsvInput(12) : RawInput(12);
    const std::string more =
        csv ? std::string("2024-03-01,late,12.345,13,12,12.345,1\n")
            : RecordBytes(20240301, 0, 12.345, 13, 12, 12.345, 1);
    StreamOptions options;
    options.csv = csv;
    options.autoDecimals = true;
    options.report = true;
    options.blockRecords = 2;
    const Outcome whole = Whole(start, options);
    for (int pass = 1; pass <= 3; ++pass) {
      SCOPED_TRACE("changed at pass " + std::to_string(pass));
      TextPasses grown(start);
      grown.change = [pass, &more](int now, std::string& text) {
        if (now == pass) text += more;
      };
      ExpectSame(Streamed(grown, options), whole);
      TextPasses shrunk(start);
      shrunk.change = [pass](int now, std::string& text) {
        if (now == pass) text.resize(text.size() - 70);
      };
      const Outcome cut = Streamed(shrunk, options);
      EXPECT_FALSE(cut.ok);
      EXPECT_EQ(cut.fault,
                "the input changed while it was read: it is shorter than at "
                "the start");
    }
  }
}

// Faults in several blocks, and an input that is shorter at the bars' pass:
// the first fault in the input ends the pass, whichever block a worker
// finishes first. Many blocks of a line or two each, run again and again.
TEST(KlineIoStreamBuild, TheFirstFaultInTheInputIsTheOneTold) {
  std::string text = "date,time,open,high,low,close,volume\n";
  for (int i = 0; i < 120; ++i) {
    text += "2024" + std::to_string(1000 + i) + ",0,1.5,2,1,1.75,10\n";
  }
  const std::string bad = "20240101,0,1.5,2,1,x,10\n";
  const std::size_t line = text.size();
  struct Case {
    const char* name;
    std::string text;
    std::size_t shrinks;  // to this size at the bars' pass, unless 0
  } cases[] = {
      {"two bad lines, the second late", text + bad + text + bad, 0},
      {"a bad line in the last block", text + text + bad, 0},
      // The read that finds the input short comes two lines after the bad
      // line: while that is decoded.
      {"a bad line just before the input ends early", text + bad + text,
       line + bad.size() + 60},
  };
  for (const Case& c : cases) {
    std::vector<KDataRecord> records;
    kline_io::LoadError error;
    ASSERT_FALSE(kline_io::LoadCsv(c.text, records, error)) << c.name;
    const std::string expected = kline_io::Describe(error);
    for (const std::size_t workers : kWorkers) {
      SCOPED_TRACE(std::string(c.name) + ", workers " +
                   std::to_string(workers));
      kline_io::detail::ThreadPool pool(workers);
      for (int run = 0; run < 20; ++run) {
        StreamOptions options;
        options.csv = true;
        options.blockRecords = 1;
        options.pool = &pool;
        TextPasses passes(c.text);
        if (c.shrinks != 0) {
          passes.change = [&c](int pass, std::string& now) {
            if (pass == 2) now.resize(c.shrinks);
          };
        }
        const Outcome streamed = Streamed(passes, options);
        ASSERT_FALSE(streamed.ok);
        ASSERT_EQ(streamed.fault, expected) << "run " << run;
      }
    }
  }
}

// A sink that raises at its `failAt`-th write (from 1).
class RaisingSink : public kline_io::ByteSink {
 public:
  explicit RaisingSink(int failAt) : m_failAt(failAt) {}
  bool Write(const char*, std::size_t) override {
    if (++m_writes == m_failAt) throw std::runtime_error("sink");
    return true;
  }

 private:
  int m_failAt;
  int m_writes = 0;
};

// An exception in a stage that a worker runs comes back to the caller of
// Build once every job ended; a bad line after it does not hide it.
TEST(KlineIoStreamBuild, AnExceptionOnAWorkerReachesTheCaller) {
  const std::string text = CsvInput(60) + "2024-02-01,x,1,2,0.5,y,1\n";
  for (const std::size_t workers : kWorkers) {
    for (const int failAt : {1, 7}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", write " +
                   std::to_string(failAt));
      kline_io::detail::ThreadPool pool(workers);
      StreamOptions options;
      options.csv = true;
      options.blockRecords = 1;
      options.pool = &pool;
      TextPasses passes(text);
      StreamBuild build(passes, passes.Size(), options);
      ASSERT_TRUE(build.Prepare());
      RaisingSink sink(failAt);
      StreamResult result;
      EXPECT_THROW(build.Build(&sink, result), std::runtime_error);
    }
  }
}

}  // namespace
