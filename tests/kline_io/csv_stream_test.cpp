// The CSV loader piece by piece (CsvStream) against the whole input
// (LoadCsv): generated texts with lone CRs, CR LF, quotes, comments and
// faults at every place of a piece, read in pieces of a few bytes, must
// give the same records, the same header and the same first fault.
#include "csv_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "load.h"
#include "test_support.h"

namespace {

using kline_io::CsvInfo;
using kline_io::CsvOptions;
using kline_io::CsvPiece;
using kline_io::CsvStream;
using kline_io::LoadError;
using kline_io::StreamFault;
using test_support::Bits;

// A text given out at most `most` bytes a read.
class TextBytes : public kline_io::ByteSource {
 public:
  TextBytes(const std::string& text, std::size_t most)
      : m_text(text), m_most(most) {}
  int Read(char* out, std::size_t size, std::size_t& got) override {
    got = std::min({size, m_most, m_text.size() - m_at});
    std::copy_n(m_text.data() + m_at, got, out);
    m_at += got;
    return 0;
  }

 private:
  const std::string& m_text;
  std::size_t m_most;
  std::size_t m_at = 0;
};

// What a reading gave: the records as text, the header, the fault.
struct Outcome {
  bool ok = false;
  std::string fault;  // Describe's line: the line number and message
  std::vector<std::string> records;
  bool header = false;
  std::vector<std::string> ignored;
};

std::string Shown(const KDataRecord& r) {
  return std::to_string(r.nDate) + " " + std::to_string(r.nTime) + " " +
         std::to_string(Bits(r.dOpen)) + " " + std::to_string(Bits(r.dHigh)) +
         " " + std::to_string(Bits(r.dLow)) + " " +
         std::to_string(Bits(r.dClose)) + " " + std::to_string(Bits(r.dVolume));
}

Outcome Whole(const std::string& text, const CsvOptions& options) {
  Outcome out;
  std::vector<KDataRecord> records;
  LoadError error;
  CsvInfo info;
  out.ok = kline_io::LoadCsv(text, options, records, error, &info);
  if (!out.ok) out.fault = kline_io::Describe(error);
  for (const KDataRecord& r : records) out.records.push_back(Shown(r));
  out.header = info.header;
  out.ignored = info.ignored;
  return out;
}

// As the tool reads a stream: each piece's records in turn.
Outcome Streamed(const std::string& text, const CsvOptions& options,
                 std::size_t least, std::size_t most) {
  Outcome out;
  TextBytes bytes(text, most);
  CsvStream stream(bytes, options, least);
  CsvPiece piece;
  StreamFault fault;
  do {
    if (!stream.Next(piece, fault)) {
      out.fault = kline_io::Describe(fault);
      out.records.clear();
      return out;
    }
    stream.Read(piece);
    if (!stream.Count(piece, fault)) {
      out.fault = kline_io::Describe(fault);
      out.records.clear();
      return out;
    }
    for (const KDataRecord& r : piece.records) out.records.push_back(Shown(r));
  } while (!stream.AtEnd());
  out.ok = true;
  out.header = stream.Info().header;
  out.ignored = stream.Info().ignored;
  return out;
}

// A text of a header (or none) and lines of every kind, each line end one
// of "\n", "\r\n" and a lone "\r", the last one sometimes left out.
std::string Generated(std::mt19937& random) {
  const auto pick = [&random](std::size_t n) {
    return static_cast<std::size_t>(random() % n);
  };
  static const char* const kHeaders[] = {"",
                                         "date,time,open,high,low,close,volume",
                                         "Date,Note,Open,High,Low,Close",
                                         ",open,high,low,close",
                                         "\"Date\",\"Close\"",
                                         ("\xEF\xBB\xBF"
                                          "date,close")};
  static const char* const kLines[] = {
      "20240101,0,1,2,0.5,1.5,10",
      "2024-01-02,\"a, \"\"b\"\"\",1,2,0.5,1.5",
      "\"2024-01-03\",\"1\"",
      "2024-01-04,1,2,0.5,1.75",
      "# a comment with \" and ,",
      "",
      " \t",
      "\"",
      "2024-01-05,\"x\"y,1",
      "20240106,nan,NA,1,,2,3",
      "x,1,2",
      "2024-02-30,1,1,1,1",
  };
  static const char* const kEnds[] = {"\n", "\r\n", "\r"};
  std::string text = kHeaders[pick(6)];
  const std::size_t lines = pick(8);
  // A header alone may end the input without a line end.
  if (!text.empty() && (lines != 0 || pick(2) == 0)) text += kEnds[pick(3)];
  for (std::size_t i = 0; i < lines; ++i) {
    text += kLines[pick(12)];
    if (i + 1 < lines || pick(2) == 0) text += kEnds[pick(3)];
  }
  return text;
}

TEST(KlineIoCsvStream, PiecesGiveWhatTheWholeInputGives) {
  std::mt19937 random(20261225);
  CsvOptions closeOnly;
  closeOnly.closeOnly = true;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = Generated(random);
    for (const CsvOptions& options : {CsvOptions(), closeOnly}) {
      const Outcome whole = Whole(text, options);
      for (const std::size_t least : {1u, 2u, 3u, 5u, 8u, 13u}) {
        for (const std::size_t most : {1u, 4u, 64u}) {
          const Outcome streamed = Streamed(text, options, least, most);
          const bool same = streamed.ok == whole.ok &&
                            streamed.fault == whole.fault &&
                            streamed.records == whole.records &&
                            streamed.header == whole.header &&
                            streamed.ignored == whole.ignored;
          ASSERT_TRUE(same)
              << testing::PrintToString(text) << " least " << least << " most "
              << most << " close-only " << options.closeOnly
              << "\nwhole: " << whole.ok << " " << whole.fault << " "
              << whole.records.size() << "\nstreamed: " << streamed.ok << " "
              << streamed.fault << " " << streamed.records.size();
        }
      }
    }
  }
}

// The cases that once differed, each alone: a header that ends in a lone CR
// or in no line end at the end of the input, and "\r\n" across the bytes
// read at once.
TEST(KlineIoCsvStream, TheLastLineEndsAtTheEndOfTheInput) {
  const std::string texts[] = {
      "date,open,high,low,close\r",
      "date,open,high,low,close\r\r",
      "date,close\r\n2024-01-02,1.5\r",
      "20240101,0,1,2,0.5,1.5,10\r",
      "# only\r",
      "date,open,high,low,close",
      "date,close\r\n2024-01-02,1.5",
  };
  for (const std::string& text : texts) {
    const Outcome whole = Whole(text, CsvOptions());
    for (const std::size_t least : {1u, 2u, 24u, 25u, 26u, 64u}) {
      SCOPED_TRACE(testing::PrintToString(text) + " least " +
                   std::to_string(least));
      const Outcome streamed = Streamed(text, CsvOptions(), least, 64);
      EXPECT_EQ(streamed.ok, whole.ok);
      EXPECT_EQ(streamed.fault, whole.fault);
      EXPECT_EQ(streamed.records, whole.records);
    }
  }
}

// Every pass over an input reads the bytes it held at the start: records
// appended between passes are not read, and an input that became shorter
// is a fault of its own.
TEST(KlineIoCsvStream, PassesReadTheBytesOfTheStart) {
  std::string text = "date,close\n2024-01-02,1.5\n2024-01-03,1.25\n";
  const std::string before = text;
  const auto pass = [&text](std::uint64_t size, Outcome& out) {
    TextBytes bytes(text, 3);
    kline_io::SizedSource sized(bytes, size);
    CsvOptions options;
    options.closeOnly = true;
    CsvStream stream(sized, options, 4);
    CsvPiece piece;
    StreamFault fault;
    out = Outcome();
    do {
      if (!stream.Next(piece, fault)) {
        out.fault = kline_io::Describe(fault);
        return;
      }
      stream.Read(piece);
      for (const KDataRecord& r : piece.records)
        out.records.push_back(Shown(r));
    } while (!stream.AtEnd());
    out.ok = true;
  };
  Outcome first, grown, shrunk;
  pass(before.size(), first);
  ASSERT_TRUE(first.ok) << first.fault;
  EXPECT_EQ(first.records.size(), 2u);
  text += "2024-01-04,12.345\n";
  pass(before.size(), grown);
  EXPECT_TRUE(grown.ok);
  EXPECT_EQ(grown.records, first.records);
  text = before.substr(0, before.size() - 5);
  pass(before.size(), shrunk);
  EXPECT_FALSE(shrunk.ok);
  EXPECT_EQ(shrunk.fault,
            "the input changed while it was read: it is shorter than at the "
            "start");
}

}  // namespace
