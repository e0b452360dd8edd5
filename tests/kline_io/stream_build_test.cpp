// The block-by-block build against the whole input: the same bars' text,
// counts, report rows and faults, raw and CSV, at small blocks; and every
// pass reading the bytes the input held at the start.
#include "stream_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bar_loop.h"
#include "build.h"
#include "load.h"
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
  // Hands out at most five bytes a call, so records and lines arrive split across reads: twelve
  // bytes come as 5, 5 and 2. A call at the end returns 0 with got set to 0.
  int Read(char* out, std::size_t size, std::size_t& got) override {
    got = std::min({size, std::size_t(5), m_text.size() - m_at});
    std::copy_n(m_text.data() + m_at, got, out);
    m_at += got;
    return 0;
  }
  // Puts the position back before `change` runs, so m_at never lies beyond a text made shorter and
  // the unsigned subtraction in Read cannot wrap. Passes are counted only while `change` is set.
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
  // Set only when ok is false; the three fields after it are then left empty, in both kinds of
  // run.
  std::string fault;
  std::string bars;
  std::string summary;  // records, bars, max volume, decimals, counts
  std::string report;
};

std::string Summary(std::size_t records, std::size_t bars, double maxVolume,
                    int decimals, const kline_io::RepairCounts& counts) {
  // std::to_string writes a double with six decimals, so the largest volumes are compared to that
  // precision. The two fit fields are written out by themselves, so a difference in them shows
  // whatever CountsText puts in its text.
  return std::to_string(records) + " " + std::to_string(bars) + " " +
         std::to_string(maxVolume) + " " + std::to_string(decimals) +
         kline_io::CountsText(counts) + " fit " +
         std::to_string(counts.pricesDidNotFit) + " " +
         std::to_string(counts.fitDecimals);
}

Outcome Streamed(TextPasses& input, const StreamOptions& options) {
  Outcome out;
  StreamBuild build(input, input.Size(), options);
  StreamResult result;
  TextSink bars, report;
  // Build runs only after a Prepare that succeeded, and a fault of either is read from the same
  // place. Bars already written when Build fails are dropped, as Whole has none to compare when
  // its load fails.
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
  DUVoriZodo::BuildReport built;
  built.pFates = fates.data();
  // Without records nothing is built: maxVolume stays -1, and the streamed summary must show the
  // same.
  if (!records.empty()) {
    CDuzudIvo2 quote;
    kline_io::HandOver(records.data(), records.size(), instrument, quote);
    DUVoriZodo::BuildBars(bars, &quote, kline_io::kKType, &maxVolume, 0,
                          DUVoriZodo::FastestBarLoop(), &built);
  }
  kline_io::RepairCounts counts =
      kline_io::CountFates(fates.data(), records.size());
  // CountFates is given the fates alone, so this field is filled from the notes that the build
  // took.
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

// The odd values recur at periods of 4, 5 and 7, so they meet the block edges at changing places
// and sometimes each other: record 0 has a NaN open and a zero low, record 3 the date 0, record 10
// a NaN open and the date 0.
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

// Mixes what a line reader must cope with: a leading comment, a quoted comma, line ends of CRLF,
// LF and a lone CR, closes of one or two decimals. Row 0 is 2024-01-10,"n, 0",nan,2,0.5,1.05,0
// ended by LF; row 1 is 2024-01-11,"n, 1",1.5,3,0.5,1.1,3 ended by CR.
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
  for (const bool csv : {false, true}) {
    for (const int count : {0, 1, 9, 40}) {
      const std::string text = csv ? CsvInput(count) : RawInput(count);
      // The second text adds a bad tail: a row whose close is y, or two bytes too few for a
      // record. Both builds must then agree on the fault as well.
      for (const std::string& input :
           {text, text + (csv ? "2024-02-01,x,1,2,0.5,y,1\n" : "\x01\x02")}) {
        for (const bool autoDecimals : {false, true}) {
          // Nine records fill blocks of 3 evenly, but leave a last block of one at 2 and of two at
          // 7.
          for (const std::size_t block : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(std::string(csv ? "csv" : "raw") + " records " +
                         std::to_string(count) + " bytes " +
                         std::to_string(input.size()) + " auto " +
                         std::to_string(autoDecimals) + " block " +
                         std::to_string(block));
            StreamOptions options;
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
    // Its 12.345 has a third decimal, which no price of the CSV start has, so a pass that read it
    // could change the decimals as well as add a bar.
    const std::string more =
        csv ? std::string("2024-03-01,late,12.345,13,12,12.345,1\n")
            : RecordBytes(20240301, 0, 12.345, 13, 12, 12.345, 1);
    StreamOptions options;
    options.csv = csv;
    options.autoDecimals = true;
    options.report = true;
    options.blockRecords = 2;
    const Outcome whole = Whole(start, options);
    // Streamed takes the size before the first rewind, so even a change at pass 1 comes after it.
    // The shrunk run can fail at pass 3 only if the build rewinds at least three times.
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

}  // namespace
