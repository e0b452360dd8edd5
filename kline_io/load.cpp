#include "load.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace tadata {

namespace {

constexpr std::size_t kRecordSize = sizeof(KDataRecord);
constexpr std::size_t kFieldCount = 7;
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
  if (field.size() > kMaxShown) out += "...";
  return out;
}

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
      exponent = std::min(exponent * 10 + (field[i] - '0'), 1000000000LL);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (firstNonzero < 0) return negative ? -0.0 : 0.0;
  const bool overflow = intDigits - 1 - firstNonzero + exponent > 0;
  const double magnitude =
      overflow ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

bool ParseDouble(std::string_view field, double& value) {
  if (field.empty()) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  if (r.ptr != end) return false;
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  value = OutOfRange(field);
  return true;
}

// The lines of a text, each without its end: "\n", "\r\n" or a lone "\r".
// The next of each end byte is kept, so a text with only one kind of line
// end is still searched once.
class Lines {
 public:
  Lines(std::string_view text, std::size_t pos)
      : m_text(text), m_pos(pos), m_nextLf(Find('\n')), m_nextCr(Find('\r')) {}

  bool Next(std::string_view& line, std::size_t& lineStart) {
    if (m_pos >= m_text.size()) return false;
    if (m_nextLf < m_pos) m_nextLf = Find('\n');
    if (m_nextCr < m_pos) m_nextCr = Find('\r');
    const std::size_t end = std::min(m_nextLf, m_nextCr);
    lineStart = m_pos;
    line = m_text.substr(m_pos, end - m_pos);
    m_pos = end + 1;
    if (end == m_nextCr && end + 1 == m_nextLf) ++m_pos;  // "\r\n"
    return true;
  }
  // Where the next line starts.
  std::size_t Position() const { return m_pos; }

 private:
  std::size_t Find(char c) const {
    const std::size_t at = m_text.find(c, m_pos);
    return at == std::string_view::npos ? m_text.size() : at;
  }

  std::string_view m_text;
  std::size_t m_pos;
  std::size_t m_nextLf;
  std::size_t m_nextCr;
};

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

bool FailRaw(LoadError& error, std::string_view bytes, std::size_t tail,
             std::vector<KDataRecord>& records) {
  return Fail(error, 0, bytes.size() - tail,
              "incomplete record of " + std::to_string(tail) +
                  " bytes at the end: the size, " +
                  std::to_string(bytes.size()) +
                  " bytes, is not a multiple of 64",
              records);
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
  for (std::size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | p[i];
  T value;
  if constexpr (sizeof(T) == 4) {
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

namespace {

bool IsIgnored(std::string_view line) {
  return IsBlank(line) || line.front() == '#';
}

// One record line into `record`; false with the fault's offset and message.
bool ParseRecord(std::string_view line, std::size_t lineStart,
                 KDataRecord& record, std::size_t& offset,
                 std::string& message) {
  std::string_view fields[kFieldCount];
  std::size_t fieldOffsets[kFieldCount];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    const std::size_t stop =
        comma == std::string_view::npos ? line.size() : comma;
    if (count < kFieldCount) {
      fields[count] = line.substr(start, stop - start);
      fieldOffsets[count] = lineStart + start;
    }
    ++count;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != kFieldCount) {
    offset = lineStart;
    message =
        "expected 7 fields (date,time,open,high,low,close,volume), found " +
        std::to_string(count);
    return false;
  }
  record = KDataRecord{};
  for (std::size_t i = 0; i < 2; ++i) {
    std::int32_t value;
    if (!ParseInt32(fields[i], value)) {
      offset = fieldOffsets[i];
      message = std::string(kFieldNames[i]) + " " + Quote(fields[i]) +
                " is not a 32-bit integer";
      return false;
    }
    (i == 0 ? record.nDate : record.nTime) = value;
  }
  double* const targets[5] = {&record.dOpen, &record.dHigh, &record.dLow,
                              &record.dClose, &record.dVolume};
  for (std::size_t i = 2; i < kFieldCount; ++i) {
    if (!ParseDouble(fields[i], *targets[i - 2])) {
      offset = fieldOffsets[i];
      message = std::string(kFieldNames[i]) + " " + Quote(fields[i]) +
                " is not a number";
      return false;
    }
  }
  return true;
}

// A run of whole lines of the text, [begin, end), read by one thread.
struct Chunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t lines = 0;       // lines in the chunk
  std::size_t candidates = 0;  // lines that are not ignored: records
  std::size_t first = 0;       // index of the chunk's first record
  bool failed = false;
  std::size_t faultLine = 0;  // within the chunk, from 1
  std::size_t faultOffset = 0;
  std::string message;
  std::exception_ptr exception;  // what the chunk's thread raised
};

void CountLines(std::string_view text, Chunk& chunk) {
  Lines lines(text.substr(0, chunk.end), chunk.begin);
  std::string_view line;
  std::size_t lineStart;
  while (lines.Next(line, lineStart)) {
    ++chunk.lines;
    if (!IsIgnored(line)) ++chunk.candidates;
  }
}

void ParseLines(std::string_view text, Chunk& chunk, KDataRecord* records) {
  Lines lines(text.substr(0, chunk.end), chunk.begin);
  std::string_view line;
  std::size_t lineStart;
  std::size_t lineNo = 0;
  KDataRecord* out = records + chunk.first;
  while (lines.Next(line, lineStart)) {
    ++lineNo;
    if (IsIgnored(line)) continue;
    if (!ParseRecord(line, lineStart, *out++, chunk.faultOffset,
                     chunk.message)) {
      chunk.failed = true;
      chunk.faultLine = lineNo;
      return;
    }
  }
}

// Runs `work` on every chunk, on one thread per chunk beyond the first
// (where no thread is to be had, here), and raises again what it raised.
template <typename Work>
void ForEachChunk(std::vector<Chunk>& chunks, Work work) {
  const auto guarded = [&work](Chunk& chunk) {
    try {
      work(chunk);
    } catch (...) {
      chunk.exception = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    try {
      helpers.emplace_back(guarded, std::ref(chunks[i]));
    } catch (const std::system_error&) {
      guarded(chunks[i]);
    }
  }
  guarded(chunks[0]);
  for (std::thread& helper : helpers) helper.join();
  for (const Chunk& chunk : chunks) {
    if (chunk.exception) std::rethrow_exception(chunk.exception);
  }
}

// The start of the line after the one that holds byte `at`, or the end.
std::size_t NextLineStart(std::string_view text, std::size_t at) {
  const std::size_t end = text.find_first_of("\r\n", at);
  if (end == std::string_view::npos) return text.size();
  if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
    return end + 2;
  }
  return end + 1;
}

}  // namespace

bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error) {
  records.clear();
  std::size_t begin = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") begin = 3;

  // The lines before the first record: ignored ones and the header.
  std::size_t linesBefore = 0;
  {
    Lines lines(text, begin);
    std::string_view line;
    std::size_t lineStart;
    while (lines.Next(line, lineStart)) {
      if (IsIgnored(line)) {
        ++linesBefore;
        begin = lines.Position();
        continue;
      }
      if (line.substr(0, 4) == "date") {
        ++linesBefore;
        begin = lines.Position();
      }
      break;
    }
  }
  if (begin >= text.size()) return true;

  // Large texts are read in a few chunks of whole lines at once; every line
  // that is not ignored is a record (or the first fault), so a count first
  // gives each chunk's place in the records, and the memory they take.
  constexpr std::size_t kChunkBytes = std::size_t(1) << 22;
  constexpr std::size_t kMaxChunks = 4;
  const std::size_t body = text.size() - begin;
  const std::size_t count =
      std::min({kMaxChunks, body / kChunkBytes + 1,
                std::max<std::size_t>(1, std::thread::hardware_concurrency())});
  std::vector<Chunk> chunks(count);
  for (std::size_t i = 0; i < count; ++i) {
    chunks[i].begin = i == 0 ? begin : chunks[i - 1].end;
    chunks[i].end =
        i + 1 == count
            ? text.size()
            : std::max(chunks[i].begin,
                       NextLineStart(text, begin + body / count * (i + 1)));
  }
  ForEachChunk(chunks, [text](Chunk& chunk) { CountLines(text, chunk); });
  std::size_t total = 0;
  for (Chunk& chunk : chunks) {
    chunk.first = total;
    total += chunk.candidates;
  }
  records.resize(total);
  ForEachChunk(chunks, [text, &records](Chunk& chunk) {
    ParseLines(text, chunk, records.data());
  });

  std::size_t lineBase = linesBefore;
  for (const Chunk& chunk : chunks) {
    if (chunk.failed) {
      return Fail(error, lineBase + chunk.faultLine, chunk.faultOffset,
                  chunk.message, records);
    }
    lineBase += chunk.lines;
  }
  return true;
}

bool LoadRaw(std::string_view bytes, std::vector<KDataRecord>& records,
             LoadError& error) {
  records.clear();
  const std::size_t tail = bytes.size() % kRecordSize;
  if (tail != 0) return FailRaw(error, bytes, tail, records);
  const std::size_t count = bytes.size() / kRecordSize;
  records.resize(count);
  if (count == 0) return true;
  if (HostIsLittleEndian()) {
    // The file layout is the in-memory layout: one block copy.
    std::memcpy(records.data(), bytes.data(), bytes.size());
    return true;
  }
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

bool ViewRaw(std::string_view bytes, std::vector<KDataRecord>& copy,
             RecordSpan& span, LoadError& error) {
  span = RecordSpan();
  copy.clear();
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(KDataRecord) ==
      0;
  if (!aligned || !HostIsLittleEndian()) {
    if (!LoadRaw(bytes, copy, error)) return false;
    span = RecordSpan{copy.data(), copy.size()};
    return true;
  }
  const std::size_t tail = bytes.size() % kRecordSize;
  if (tail != 0) return FailRaw(error, bytes, tail, copy);
  // The file layout is the in-memory layout, and the caller's storage holds
  // KDataRecord objects: the records are used where they are.
  span = RecordSpan{reinterpret_cast<const KDataRecord*>(bytes.data()),
                    bytes.size() / kRecordSize};
  return true;
}

void InputBuffer::Reserve(std::size_t bytes) {
  if (bytes <= m_capacity) return;
  const std::size_t count = bytes / kRecordSize + (bytes % kRecordSize != 0);
  if (count > std::numeric_limits<std::size_t>::max() / kRecordSize) {
    throw std::bad_alloc();
  }
  // Default-initialised: nothing is written before the input is.
  std::unique_ptr<KDataRecord[]> fresh(new KDataRecord[count]);
  if (m_size != 0) std::memcpy(fresh.get(), m_records.get(), m_size);
  m_records = std::move(fresh);
  m_capacity = count * kRecordSize;
}

void InputBuffer::ReserveMore(std::size_t bytes) {
  if (bytes <= Room()) return;
  const std::size_t growth = std::max(bytes, m_size / 2);
  if (growth > std::numeric_limits<std::size_t>::max() - m_size) {
    throw std::bad_alloc();
  }
  Reserve(m_size + growth);
}

void InputBuffer::Release() {
  m_records.reset();
  m_capacity = 0;
  m_size = 0;
}

}  // namespace tadata
