#include "csv_load.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "detail/header_match.h"
#include "detail/lines.h"
#include "detail/record_line.h"
#include "field_values.h"

namespace kline_io {
namespace {

bool Fail(LoadError& error, std::size_t line, std::size_t offset,
          std::string message, std::vector<KDataRecord>& records) {
  error.line = line;
  error.offset = offset;
  error.message = std::move(message);
  records.clear();
  return false;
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

void ParseLines(std::string_view text, const Layout& layout, Chunk& chunk,
                KDataRecord* records) {
  Lines lines(text.substr(0, chunk.end), chunk.begin);
  std::string_view line;
  std::size_t lineStart;
  std::size_t lineNo = 0;
  KDataRecord* out = records + chunk.first;
  while (lines.Next(line, lineStart)) {
    ++lineNo;
    if (IsIgnored(line)) continue;
    KDataRecord& record = *out++;
    if (layout.plain && ParsePlainRecord(line, record)) continue;
    if (!ParseRecord(line, lineStart, layout, record, chunk.faultOffset,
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

bool HoldsAValue(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    double number;
    std::int32_t date, timeOfDay;
    bool hasTime;
    std::string why;
    if ((!field.empty() && ParseDouble(field, number)) ||
        DateValue(field, date, timeOfDay, hasTime, why)) {
      return true;
    }
  }
  return false;
}

// The first line that is not ignored, from `begin`: a header, a record or
// a fault. On success `begin` and `linesBefore` skip the lines before the
// first record, and `layout` says how the records are read.
bool ReadHeader(std::string_view text, const CsvOptions& options,
                std::size_t& begin, std::size_t& linesBefore, Layout& layout,
                CsvInfo& info, LoadError& error,
                std::vector<KDataRecord>& records) {
  Lines lines(text, begin);
  std::string_view line;
  std::size_t lineStart = 0;
  bool found = false;
  while (lines.Next(line, lineStart)) {
    ++linesBefore;
    if (!IsIgnored(line)) {
      found = true;
      break;
    }
    begin = lines.Position();
  }
  if (!found) {
    begin = text.size();
    return true;
  }
  const std::size_t lineNo = linesBefore;
  std::vector<std::string> names;
  std::size_t offset = 0;
  std::string why;
  if (!LineFields(line, lineStart, names, offset, why)) {
    return Fail(error, lineNo, offset, why, records);
  }
  Match match;
  if (!MatchNames(names, options, match, why)) {
    return Fail(error, lineNo, lineStart, why, records);
  }
  if (!match.any) {
    // No name known: a record in the fixed order, or a fault.
    --linesBefore;
    KDataRecord record;
    if (ParseRecord(line, lineStart, layout, record, offset, why)) {
      if (options.columns.empty()) return true;
      return Fail(error, lineNo, lineStart,
                  "columns are named, but the first line is no header: " +
                      ColumnsFound(names, options).substr(2),
                  records);
    }
    if (!HoldsAValue(names)) {
      why =
          "the first line is neither a record nor a header with a known "
          "column name" +
          ColumnsFound(names, options);
      offset = lineStart;
    }
    return Fail(error, lineNo, offset, why, records);
  }
  begin = lines.Position();
  if (match.column[kDate] < 0 && match.index >= 0) {
    // The row index that pandas and R write, unnamed: the date when its
    // first value is a calendar date.
    while (lines.Next(line, lineStart)) {
      if (IsIgnored(line)) continue;
      std::vector<std::string> first;
      const auto index = static_cast<std::size_t>(match.index);
      if (LineFields(line, lineStart, first, offset, why) &&
          index < first.size() && LooksCalendar(first[index])) {
        match.column[kDate] = match.index;
        match.fields[index] = kDate;
      }
      why.clear();
      break;
    }
  }
  if (!CheckMatch(names, options, match, why)) {
    return Fail(error, lineNo, lineStart, why, records);
  }
  layout = HeaderLayout(names, match);
  info.header = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (match.fields[i] < 0) info.ignored.push_back(names[i]);
  }
  return true;
}

}  // namespace

bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error) {
  return LoadCsv(text, CsvOptions(), records, error);
}

bool LoadCsv(std::string_view text, const CsvOptions& options,
             std::vector<KDataRecord>& records, LoadError& error,
             CsvInfo* info) {
  records.clear();
  std::size_t begin = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") begin = 3;

  // The lines before the first record: ignored ones and the header.
  std::size_t linesBefore = 0;
  Layout layout;
  CsvInfo seen;
  if (!ReadHeader(text, options, begin, linesBefore, layout, seen, error,
                  records)) {
    return false;
  }
  if (begin >= text.size()) {
    if (info) *info = std::move(seen);
    return true;
  }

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
                       NextPieceEnd(text, begin + body / count * (i + 1)));
  }
  ForEachChunk(chunks, [text](Chunk& chunk) { CountLines(text, chunk); });
  std::size_t total = 0;
  for (Chunk& chunk : chunks) {
    chunk.first = total;
    total += chunk.candidates;
  }
  records.resize(total);
  ForEachChunk(chunks, [text, &layout, &records](Chunk& chunk) {
    ParseLines(text, layout, chunk, records.data());
  });

  std::size_t lineBase = linesBefore;
  for (const Chunk& chunk : chunks) {
    if (chunk.failed) {
      return Fail(error, lineBase + chunk.faultLine, chunk.faultOffset,
                  chunk.message, records);
    }
    lineBase += chunk.lines;
  }
  if (info) *info = std::move(seen);
  return true;
}

struct CsvPieces::Columns {
  Layout layout;
};

CsvPieces::CsvPieces(const CsvOptions& options)
    : m_options(options), m_columns(new Columns) {}

CsvPieces::~CsvPieces() = default;

bool CsvPieces::Start(std::string_view text, bool whole, bool& ready,
                      std::size_t& used, std::size_t& lines, CsvInfo& info,
                      LoadError& error) {
  std::size_t begin = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") begin = 3;
  // The header's line and the record line after it, which may tell an
  // index column to be the date.
  ready = whole;
  Lines scan(text, begin);
  std::string_view line;
  std::size_t lineStart = 0;
  for (std::size_t found = 0; !ready && scan.Next(line, lineStart);) {
    if (!IsIgnored(line)) ready = ++found == 2;
  }
  if (!ready) return true;
  lines = 0;
  info = CsvInfo();
  std::vector<KDataRecord> none;
  if (!ReadHeader(text, m_options, begin, lines, m_columns->layout, info, error,
                  none)) {
    return false;
  }
  used = begin;
  return true;
}

bool CsvPieces::Read(std::string_view text, std::vector<KDataRecord>& records,
                     std::size_t& lines, LoadError& error) const {
  Chunk chunk;
  chunk.end = text.size();
  CountLines(text, chunk);
  records.resize(chunk.candidates);
  lines = chunk.lines;
  ParseLines(text, m_columns->layout, chunk, records.data());
  if (chunk.failed) {
    return Fail(error, chunk.faultLine, chunk.faultOffset, chunk.message,
                records);
  }
  return true;
}

}  // namespace kline_io
