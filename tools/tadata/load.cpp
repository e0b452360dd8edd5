/*
 * Turns K-line input held in memory into KDataRecord values, either from seven-column CSV text or
 * from raw little-endian records. LoadCsv cuts the text into lines and fields and passes each
 * field to ParseInt32 or ParseDouble; LoadRaw checks the size, then copies the block or decodes it
 * field by field. Both clear the output first and report errors through Fail, which empties it
 * again, so a failed load leaves no partial result. Describe later turns the stored position into
 * message text.
 */
#include "load.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace tadata {

namespace {

constexpr std::size_t kRecordSize = sizeof(KDataRecord);
constexpr std::size_t kFieldCount = 7;
// Column order of the CSV: the index of a name is the index of its field in LoadCsv. The names
// serve error messages and are not matched against a header.
constexpr const char* kFieldNames[kFieldCount] = {
    "date", "time", "open", "high", "low", "close", "volume"};

// A field as it may appear in a one-line message: printable ASCII, other
// bytes as \xNN, long fields cut.
std::string Quote(std::string_view field) {
  constexpr std::size_t kMaxShown = 40;
  std::string out = "\"";
  const std::size_t shown = std::min(field.size(), kMaxShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    // The quote and the backslash are escaped too, so a `\x` in the output can't be mistaken for
    // text of the field.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  out += '"';
  // Outside the closing quote, so the dots don't read as part of the field.
  if (field.size() > kMaxShown) out += "...";
  return out;
}

// The whole field must be used up: an empty field, a leading space or '+', "12x" and values beyond
// 32 bits all fail.
bool ParseInt32(std::string_view field, std::int32_t& value) {
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

// from_chars reports a value beyond the double range as out of range,
// without a value; correctly rounded it is an infinity or a zero of its
// sign, depending on whether its decimal exponent is positive. `field` is
// a decimal number that from_chars read whole.
double OutOfRange(std::string_view field) {
  std::size_t i = 0;
  const bool negative = field[0] == '-';
  if (negative) ++i;
  long long intDigits = 0;  // digits before the point
  long long firstNonzero = -1;
  long long digits = 0;
  bool point = false;
  for (; i < field.size() && field[i] != 'e' && field[i] != 'E'; ++i) {
    if (field[i] == '.') {
      point = true;
      continue;
    }
    // Position of the first significant digit, counted without the point: 3 for "0.001".
    if (firstNonzero < 0 && field[i] != '0') firstNonzero = digits;
    ++digits;
    if (!point) ++intDigits;
  }
  long long exponent = 0;
  if (i < field.size()) {
    ++i;
    bool negativeExponent = false;
    if (field[i] == '-' || field[i] == '+')
      negativeExponent = field[i++] == '-';
    for (; i < field.size(); ++i) {
      // The cap keeps a very long exponent from overflowing the arithmetic.
      exponent = std::min(exponent * 10 + (field[i] - '0'), 1000000000LL);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (firstNonzero < 0) return negative ? -0.0 : 0.0;
  // The left side is the decimal exponent of the leading digit. "1e400" gives 1 - 1 - 0 + 400 =
  // 400, an infinity; "0.001e-400" gives 1 - 1 - 3 - 400 = -403, a zero.
  const bool overflow = intDigits - 1 - firstNonzero + exponent > 0;
  const double magnitude =
      overflow ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// An empty field is accepted as a missing value and becomes NaN, whereas ParseInt32 rejects one.
bool ParseDouble(std::string_view field, double& value) {
  if (field.empty()) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  // from_chars sets ptr past the number even when it is out of range, so "1e999x" is rejected here
  // and OutOfRange sees only complete numbers.
  if (r.ptr != end) return false;
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  value = OutOfRange(field);
  return true;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool Fail(LoadError& error, std::size_t line, std::size_t offset,
          std::string message, std::vector<KDataRecord>& records) {
  error.line = line;
  error.offset = offset;
  error.message = std::move(message);
  records.clear();
  return false;
}

bool HostIsLittleEndian() {
  const std::uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

template <typename T>
T ReadLittle(const unsigned char* p) {
  std::uint64_t bits = 0;
  // Starts at the highest address, the most significant byte: 01 02 00 00 becomes 0x0201, or 513.
  for (std::size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | p[i];
  T value;
  if constexpr (sizeof(T) == 4) {
    // Narrowed by value first: on a big-endian host the first four bytes of `bits` are its high
    // half.
    const std::uint32_t narrow = static_cast<std::uint32_t>(bits);
    std::memcpy(&value, &narrow, sizeof value);
  } else {
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
}

}  // namespace

std::string Describe(const LoadError& error) {
  if (error.line != 0) {
    return "line " + std::to_string(error.line) + ": " + error.message;
  }
  return "byte " + std::to_string(error.offset) + ": " + error.message;
}

bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error) {
  records.clear();
  // One record per line at most: reserving that avoids regrowth (and its
  // transient double footprint) on large inputs.
  records.reserve(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);

  std::size_t pos = 0;
  // Skips a UTF-8 byte order mark; offsets in errors still count from the start of `text`.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  std::size_t lineNo = 0;
  bool headerPossible = true;
  while (pos < text.size()) {
    ++lineNo;
    const std::size_t lineStart = pos;
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    // Without a final newline this passes the end of the text and stops the loop.
    pos = eol + 1;
    std::string_view line = text.substr(lineStart, eol - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank test comes first because front() needs a non-empty line. Skipped lines still count
    // in lineNo and leave headerPossible set, so a header may follow comments.
    if (IsBlank(line) || line.front() == '#') continue;
    if (headerPossible) {
      headerPossible = false;
      if (line.substr(0, 4) == "date") continue;
    }

    std::string_view fields[kFieldCount];
    std::size_t fieldOffsets[kFieldCount];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = line.find(',', start);
      const std::size_t stop =
          comma == std::string_view::npos ? line.size() : comma;
      // Extra fields are counted but not stored, so the message can give the true number. A
      // trailing comma adds an empty field: "1,2,3,4,5,6," has seven, and its volume is NaN.
      if (count < kFieldCount) {
        fields[count] = line.substr(start, stop - start);
        fieldOffsets[count] = lineStart + start;
      }
      ++count;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (count != kFieldCount) {
      return Fail(error, lineNo, lineStart,
                  "expected 7 fields (date,time,open,high,low,close,volume), "
                  "found " +
                      std::to_string(count),
                  records);
    }

    KDataRecord record{};
    for (std::size_t i = 0; i < 2; ++i) {
      std::int32_t value;
      if (!ParseInt32(fields[i], value)) {
        return Fail(error, lineNo, fieldOffsets[i],
                    std::string(kFieldNames[i]) + " " + Quote(fields[i]) +
                        " is not a 32-bit integer",
                    records);
      }
      (i == 0 ? record.nDate : record.nTime) = value;
    }
    // Must stay in the order of kFieldNames from "open" on, since field i is stored through
    // targets[i - 2].
    double* const targets[5] = {&record.dOpen, &record.dHigh, &record.dLow,
                                &record.dClose, &record.dVolume};
    for (std::size_t i = 2; i < kFieldCount; ++i) {
      if (!ParseDouble(fields[i], *targets[i - 2])) {
        return Fail(error, lineNo, fieldOffsets[i],
                    std::string(kFieldNames[i]) + " " + Quote(fields[i]) +
                        " is not a number",
                    records);
      }
    }
    records.push_back(record);
  }
  return true;
}

bool LoadRaw(std::string_view bytes, std::vector<KDataRecord>& records,
             LoadError& error) {
  records.clear();
  const std::size_t tail = bytes.size() % kRecordSize;
  if (tail != 0) {
    // The offset is where the incomplete record starts: 130 bytes leave a tail of 2 and give
    // offset 128.
    return Fail(error, 0, bytes.size() - tail,
                "incomplete record of " + std::to_string(tail) +
                    " bytes at the end: the size, " +
                    std::to_string(bytes.size()) +
                    " bytes, is not a multiple of 64",
                records);
  }
  const std::size_t count = bytes.size() / kRecordSize;
  records.resize(count);
  // Returns before memcpy, which must not be given the null pointers that empty buffers may have.
  if (count == 0) return true;
  if (HostIsLittleEndian()) {
    // The file layout is the in-memory layout: one block copy.
    std::memcpy(records.data(), bytes.data(), bytes.size());
    return true;
  }
  // On a big-endian host each field is decoded from its fixed offset, which must match the layout
  // the block copy relies on. Volume comes before the prices and close before open, unlike the
  // CSV; bytes 4-7, 12-15 and 24-31 are not read.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (KDataRecord& record : records) {
    record = KDataRecord{};
    record.nDate = ReadLittle<std::int32_t>(p + 0);
    record.nTime = ReadLittle<std::int32_t>(p + 8);
    record.dVolume = ReadLittle<double>(p + 16);
    record.dClose = ReadLittle<double>(p + 32);
    record.dOpen = ReadLittle<double>(p + 40);
    record.dHigh = ReadLittle<double>(p + 48);
    record.dLow = ReadLittle<double>(p + 56);
    p += kRecordSize;
  }
  return true;
}

}  // namespace tadata
