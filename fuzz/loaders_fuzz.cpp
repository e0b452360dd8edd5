// The tadata tool's loaders on arbitrary bytes: each input goes to both the
// CSV and the raw loader, and to the CSV loader in pieces. Either a record set
// that matches the input or a clear error; never a crash or a read past the
// input (the input buffer is exactly sized, so the sanitizers see such a read).
// Its fields and lines also go to the exact number reading and the one-walk
// line reading, each against from_chars.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "csv_stream.h"
#include "detail/exact_number.h"
#include "detail/record_line.h"
#include "field_values.h"
#include "fuzz_support.h"
#include "load.h"
#include "write.h"

namespace {

bool SameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Printable(const std::string& text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

void CheckError(const kline_io::LoadError& error, const char* prefix,
                std::size_t line) {
  FUZZ_CHECK(!error.message.empty(), "no message");
  FUZZ_CHECK(Printable(error.message), "message not printable: %s",
             error.message.c_str());
  FUZZ_CHECK(kline_io::Describe(error) ==
                 prefix + std::to_string(line) + ": " + error.message,
             "Describe gives \"%s\"", kline_io::Describe(error).c_str());
}

std::vector<KDataRecord> Junk() {
  KDataRecord r;
  std::memset(&r, 0xA5, sizeof r);
  return std::vector<KDataRecord>(2, r);
}

class StringSink : public kline_io::ByteSink {
 public:
  bool Write(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// Bars with every integer and volume pattern (from the raw records' bytes)
// through the CSV writer and back through the CSV loader: the same values.
void CheckWriterRoundTrip(const std::vector<KDataRecord>& records) {
  std::vector<DUVoriZodo::CTAData> bars;
  for (const KDataRecord& r : records) {
    std::int32_t prices[4];
    const double* const fields[4] = {&r.dOpen, &r.dHigh, &r.dLow, &r.dClose};
    for (std::size_t i = 0; i < 4; ++i) {
      std::memcpy(&prices[i], fields[i], sizeof prices[i]);
    }
    bars.emplace_back(r.nDate, r.nTime, prices[0], prices[1], prices[2],
                      prices[3], r.dVolume);
  }
  StringSink sink;
  FUZZ_CHECK(kline_io::WriteBars(bars, sink), "the writer refused");
  std::vector<KDataRecord> reread;
  kline_io::LoadError error;
  FUZZ_CHECK(kline_io::LoadCsv(sink.text, reread, error), "rereading bars: %s",
             kline_io::Describe(error).c_str());
  FUZZ_CHECK(reread.size() == bars.size(), "%zu bars reread as %zu",
             bars.size(), reread.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const DUVoriZodo::CTAData& a = bars[i];
    const KDataRecord& b = reread[i];
    FUZZ_CHECK(a.GetDate() == b.nDate && a.GetTime() == b.nTime &&
                   a.GetOpen() == b.dOpen && a.GetHigh() == b.dHigh &&
                   a.GetLow() == b.dLow && a.GetClose() == b.dClose &&
                   SameDouble(a.GetVolume(), b.dVolume),
               "bar %zu reads back differently", i);
  }
}

void CheckRaw(std::string_view bytes) {
  std::vector<KDataRecord> records = Junk();
  kline_io::LoadError error;
  const bool ok = kline_io::LoadRaw(bytes, records, error);
  const std::size_t tail = bytes.size() % 64;
  FUZZ_CHECK(ok == (tail == 0), "LoadRaw %d for %zu bytes", ok, bytes.size());
  if (!ok) {
    FUZZ_CHECK(records.empty(), "records left after a failure");
    FUZZ_CHECK(error.line == 0 && error.offset == bytes.size() - tail,
               "raw fault at line %zu, byte %zu", error.line, error.offset);
    CheckError(error, "byte ", error.offset);
    return;
  }
  FUZZ_CHECK(records.size() == bytes.size() / 64, "%zu records",
             records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const char* p = bytes.data() + 64 * i;
    const KDataRecord& r = records[i];
    FUZZ_CHECK(std::memcmp(&r.nDate, p + 0, 4) == 0 &&
                   std::memcmp(&r.nTime, p + 8, 4) == 0 &&
                   std::memcmp(&r.dVolume, p + 16, 8) == 0 &&
                   std::memcmp(&r.dClose, p + 32, 32) == 0,
               "raw record %zu differs from its bytes", i);
  }
  CheckWriterRoundTrip(records);
}

// A record as a CSV line that the loader documents as valid.
std::string CsvLine(const KDataRecord& r) {
  char line[256];
  std::snprintf(line, sizeof line, "%d,%d,%.17g,%.17g,%.17g,%.17g,%.17g\n",
                r.nDate, r.nTime, r.dOpen, r.dHigh, r.dLow, r.dClose,
                r.dVolume);
  return line;
}

void CheckCsv(std::string_view text) {
  std::vector<KDataRecord> records = Junk();
  kline_io::LoadError error;
  const bool ok = kline_io::LoadCsv(text, records, error);
  if (!ok) {
    FUZZ_CHECK(records.empty(), "records left after a failure");
    FUZZ_CHECK(error.line >= 1 && error.offset <= text.size(),
               "CSV fault at line %zu, byte %zu of %zu", error.line,
               error.offset, text.size());
    CheckError(error, "line ", error.line);
    return;
  }
  // Line ends as the loader counts them: "\n", "\r\n" or a lone "\r".
  std::size_t nLines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    nLines +=
        text[i] == '\n' ||
        (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  FUZZ_CHECK(records.size() <= nLines, "%zu records from %zu lines",
             records.size(), nLines);
  // Unread bytes are zero, and the records, written back as CSV, read back
  // the same: every value was read exactly.
  std::string again = "date,time,open,high,low,close,volume\n";
  for (const KDataRecord& r : records) {
    static const std::uint8_t kZero[8] = {};
    FUZZ_CHECK(std::memcmp(r.reserved4, kZero, 4) == 0 &&
                   std::memcmp(r.reserved12, kZero, 4) == 0 &&
                   std::memcmp(r.reserved24, kZero, 8) == 0,
               "unread bytes not zero");
    again += CsvLine(r);
  }
  // A close series needs fewer columns: what reads without it reads the
  // same with it.
  kline_io::CsvOptions closeOnly;
  closeOnly.closeOnly = true;
  std::vector<KDataRecord> close;
  FUZZ_CHECK(kline_io::LoadCsv(text, closeOnly, close, error),
             "refused as a close series: %s",
             kline_io::Describe(error).c_str());
  FUZZ_CHECK(close.size() == records.size() &&
                 (close.empty() || std::memcmp(close.data(), records.data(),
                                               close.size() * 64) == 0),
             "a close series reads differently");
  std::vector<KDataRecord> reread;
  FUZZ_CHECK(kline_io::LoadCsv(again, reread, error), "rereading: %s",
             kline_io::Describe(error).c_str());
  FUZZ_CHECK(reread.size() == records.size(), "%zu records reread as %zu",
             records.size(), reread.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const KDataRecord& a = records[i];
    const KDataRecord& b = reread[i];
    FUZZ_CHECK(
        a.nDate == b.nDate && a.nTime == b.nTime &&
            SameDouble(a.dOpen, b.dOpen) && SameDouble(a.dHigh, b.dHigh) &&
            SameDouble(a.dLow, b.dLow) && SameDouble(a.dClose, b.dClose) &&
            SameDouble(a.dVolume, b.dVolume),
        "record %zu reads back differently from: %s", i, CsvLine(a).c_str());
  }
}

// The bytes of a text, `most` at a time.
class TextBytes : public kline_io::ByteSource {
 public:
  TextBytes(std::string_view text, std::size_t most)
      : m_text(text), m_most(most) {}
  int Read(char* out, std::size_t size, std::size_t& got) override {
    got = std::min(std::min(size, m_most), m_text.size() - m_at);
    if (got != 0) std::memcpy(out, m_text.data() + m_at, got);
    m_at += got;
    return 0;
  }

 private:
  std::string_view m_text;
  std::size_t m_most;
  std::size_t m_at = 0;
};

// The CSV read in pieces of a few bytes (their sizes from the first byte)
// gives the records and the first fault's line and message of the whole,
// where it can be read in pieces at all.
void CheckPieces(std::string_view text) {
  std::vector<KDataRecord> whole;
  kline_io::LoadError error;
  const bool ok = kline_io::LoadCsv(text, whole, error);
  const unsigned seed = text.empty() ? 0u : static_cast<unsigned char>(text[0]);
  TextBytes bytes(text, seed % 7 + 1);
  kline_io::CsvStream stream(bytes, kline_io::CsvOptions(), seed / 7 % 13 + 1);
  kline_io::CsvPiece piece;
  kline_io::StreamFault fault;
  std::vector<KDataRecord> pieces;
  bool streamed = true;
  do {
    if (!stream.Next(piece, fault)) {
      streamed = false;
      break;
    }
    // Records whose form only the whole input tells are read whole (the
    // tool's streaming run gives way to the whole-input run there).
    if (stream.NeedsWholeInput()) return;
    stream.Read(piece);
    if (!stream.Count(piece, fault)) {
      streamed = false;
      break;
    }
    pieces.insert(pieces.end(), piece.records.begin(), piece.records.end());
  } while (!stream.AtEnd());
  FUZZ_CHECK(streamed == ok, "in pieces %d, whole %d", streamed, ok);
  if (!ok) {
    FUZZ_CHECK(kline_io::Describe(fault) == kline_io::Describe(error),
               "in pieces \"%s\", whole \"%s\"",
               kline_io::Describe(fault).c_str(),
               kline_io::Describe(error).c_str());
    return;
  }
  FUZZ_CHECK(pieces.size() == whole.size() &&
                 (whole.empty() || std::memcmp(pieces.data(), whole.data(),
                                               whole.size() * 64) == 0),
             "%zu records in pieces, %zu whole", pieces.size(), whole.size());
}

// A field read by from_chars whole: whether it was, and its value.
bool FromChars(std::string_view field, double& value) {
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

// Every field of the input, between separators and line ends, that the
// exact reading takes (with '.' or, in a ';' file, ',' as the mark) gives
// the double that from_chars gives, bit for bit.
void CheckExactFields(std::string_view input) {
  for (const char mark : {'.', ','}) {
    const std::string_view ends = mark == '.' ? ",;\t\n\r" : ";\t\n\r";
    std::size_t start = 0;
    while (start <= input.size()) {
      std::size_t stop = input.find_first_of(ends, start);
      if (stop == std::string_view::npos) stop = input.size();
      const std::string_view field = input.substr(start, stop - start);
      double exact;
      if (kline_io::ExactNumber(field, mark, exact)) {
        std::string points(field);
        std::replace(points.begin(), points.end(), mark, '.');
        double expected;
        FUZZ_CHECK(FromChars(points, expected), "from_chars refuses %s",
                   points.c_str());
        FUZZ_CHECK(std::memcmp(&exact, &expected, sizeof exact) == 0,
                   "%s read exactly as %.17g, by from_chars as %.17g",
                   points.c_str(), exact, expected);
      }
      start = stop + 1;
    }
  }
}

// Every line read in one walk as a plain line gives what it gives split at
// its commas first, each field then read by from_chars.
void CheckPlainLines(std::string_view input) {
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t stop = input.find_first_of("\n\r", start);
    if (stop == std::string_view::npos) stop = input.size();
    const std::string_view line = input.substr(start, stop - start);
    start = stop + 1;
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
      const std::size_t comma = line.find(',', at);
      fields.push_back(line.substr(at, comma - at));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
    KDataRecord split{};
    bool ok = fields.size() == 7;
    std::int32_t* const ints[2] = {&split.nDate, &split.nTime};
    for (std::size_t i = 0; ok && i < 2; ++i) {
      const char* end = fields[i].data() + fields[i].size();
      const std::from_chars_result r =
          std::from_chars(fields[i].data(), end, *ints[i]);
      ok = r.ec == std::errc() && r.ptr == end;
    }
    ok = ok && !(fields[1].size() > 1 && fields[1][0] == '0');
    double* const numbers[5] = {&split.dOpen, &split.dHigh, &split.dLow,
                                &split.dClose, &split.dVolume};
    bool ranged = true;  // beyond the double range: ParseDouble's own rule
    for (std::size_t i = 0; ok && i < 5; ++i) {
      const std::string_view field = fields[i + 2];
      const char* end = field.data() + field.size();
      const std::from_chars_result r =
          std::from_chars(field.data(), end, *numbers[i]);
      ranged = ranged && r.ec != std::errc::result_out_of_range;
      if (field.empty()) *numbers[i] = std::nan("");
      ok = field.empty() || (r.ec == std::errc() && r.ptr == end);
    }
    if (!ranged) continue;
    KDataRecord walked;
    const bool read = kline_io::ParsePlainRecord(line, walked);
    FUZZ_CHECK(read == ok, "a plain line read %d in one walk, %d split: %.*s",
               read, ok, static_cast<int>(line.size()), line.data());
    if (!ok) continue;
    FUZZ_CHECK(walked.nDate == split.nDate && walked.nTime == split.nTime &&
                   SameDouble(walked.dOpen, split.dOpen) &&
                   SameDouble(walked.dHigh, split.dHigh) &&
                   SameDouble(walked.dLow, split.dLow) &&
                   SameDouble(walked.dClose, split.dClose) &&
                   SameDouble(walked.dVolume, split.dVolume),
               "a plain line reads otherwise in one walk: %.*s",
               static_cast<int>(line.size()), line.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckCsv(input);
  CheckPieces(input);
  CheckRaw(input);
  CheckExactFields(input);
  CheckPlainLines(input);
  return 0;
}
