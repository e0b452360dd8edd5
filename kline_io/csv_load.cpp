#include "csv_load.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>

#include "detail/header_match.h"
#include "detail/lines.h"
#include "detail/record_line.h"
#include "detail/thread_pool.h"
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
  RecordNotes notes;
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
    if (!ParseRecord(line, lineStart, layout, record, chunk.notes,
                     chunk.faultOffset, chunk.message)) {
      chunk.failed = true;
      chunk.faultLine = lineNo;
      return;
    }
  }
}

// Runs `work` on every chunk, the first here and the others on the pool's
// workers (here too where none can take them), and raises again what it
// raised, the first chunk's first.
template <typename Work>
void ForEachChunk(std::vector<Chunk>& chunks, detail::ThreadPool* pool,
                  Work work) {
  const auto guarded = [&work](Chunk& chunk) {
    try {
      work(chunk);
    } catch (...) {
      chunk.exception = std::current_exception();
    }
  };
  {
    detail::JobGroup group(pool);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
      Chunk* const chunk = &chunks[i];
      const auto* const run = &guarded;
      group.Run([run, chunk] { (*run)(*chunk); });
    }
    guarded(chunks[0]);
    group.Wait();
  }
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

// The layout's reading of dates and times as the options say and the first
// record's fields `first` (empty when there is none) tell.
void SetForms(const CsvOptions& options, const std::vector<std::string>& first,
              Layout& layout) {
  layout.decimalComma = layout.separator == ';';
  for (std::size_t i = 0; i < first.size() && i < layout.target.size(); ++i) {
    const int f = layout.target[i];
    if (f >= kOpen && first[i].find('.') != std::string::npos &&
        first[i].find(',') == std::string::npos) {
      layout.decimalComma = false;  // a ';' file with decimal points
    }
  }
  // The fast line parser reads the own form's integers as they are.
  layout.plain = layout.plain && layout.separator == ',' &&
                 options.timeFormat == TimeFormat::kUndecided;
  layout.timeFormat = options.timeFormat;
  layout.dates.zone = options.zone;
  layout.dates.epochGiven = options.epoch != EpochUnit::kUndecided;
  layout.dates.epoch = options.epoch;
  for (std::size_t i = 0; i < first.size() && i < layout.target.size(); ++i) {
    std::int64_t value = 0;
    const std::string& field = first[i];
    const char* end = field.data() + field.size();
    const bool integer =
        !field.empty() && std::from_chars(field.data(), end, value).ptr == end;
    if (layout.target[i] == kDate && !layout.dates.epochGiven &&
        layout.dates.timestamp && integer) {
      layout.dates.epoch = EpochBand(value);
    }
    if (layout.target[i] == kTime) layout.textTimes = !integer;
  }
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
  const char separator =
      options.separator != 0 ? options.separator : DetectSeparator(line);
  layout.separator = separator;
  std::vector<std::string> names;
  std::size_t offset = 0;
  std::string why;
  if (!LineFields(line, lineStart, separator, names, offset, why)) {
    return Fail(error, lineNo, offset, why, records);
  }
  Match match;
  if (!MatchNames(names, options, match, why)) {
    return Fail(error, lineNo, lineStart, why, records);
  }
  if (!match.any) {
    // No name known: a record in the fixed order, or a fault.
    --linesBefore;
    SetForms(options, names, layout);
    KDataRecord record;
    RecordNotes notes;
    if (ParseRecord(line, lineStart, layout, record, notes, offset, why)) {
      if (options.columns.empty() && !options.adjust) return true;
      return Fail(error, lineNo, lineStart,
                  (options.adjust ? "--adjust needs a header naming the "
                                    "adjusted close, but the first line is "
                                    "no header: "
                                  : "columns are named, but the first line "
                                    "is no header: ") +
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
  const std::size_t headerStart = lineStart;
  // The first record's fields, which may tell an index column to be the
  // date, the unit of Unix times and whether times are integers.
  std::vector<std::string> first;
  while (lines.Next(line, lineStart)) {
    if (IsIgnored(line)) continue;
    if (!LineFields(line, lineStart, separator, first, offset, why)) {
      first.clear();
    }
    why.clear();
    break;
  }
  ResolveColumns(names, first, match, info.notes);
  if (!CheckMatch(names, options, match, why)) {
    return Fail(error, lineNo, headerStart, why, records);
  }
  layout = HeaderLayout(names, match);
  layout.separator = separator;
  layout.headerLine = lineNo;
  layout.headerOffset = headerStart;
  SetForms(options, first, layout);
  info.header = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (match.fields[i] < 0) info.ignored.push_back(names[i]);
  }
  if (match.column[kVolume] < 0) {
    info.notes.push_back("no volume column: volume 0, not counted as repaired");
  }
  return true;
}

// Whether the layout leaves integer times to be decided over the column.
bool TimesUndecided(const Layout& layout) {
  return layout.present[kTime] && !layout.ownForm && !layout.textTimes &&
         layout.timeFormat == TimeFormat::kUndecided;
}

// After the records are read: the integer times converted to seconds by
// the form that the whole column tells, and the notes for `info`. False
// with the fault's message when no form or several fit.
bool Conclude(const Layout& layout, const RecordNotes& notes,
              const std::string& timeLabel, std::vector<KDataRecord>& records,
              CsvInfo& info, std::string& why) {
  if (TimesUndecided(layout) && !notes.times.Empty()) {
    TimeFormat format;
    if (!notes.times.Decide(format, why)) {
      why = timeLabel + why;
      return false;
    }
    if (format != TimeFormat::kSeconds) {
      for (KDataRecord& record : records) {
        record.nTime = TimeSeconds(record.nTime, format);
      }
    }
    info.notes.push_back(timeLabel + ": integer times read as " +
                         (format == TimeFormat::kSeconds
                              ? std::string("seconds after midnight")
                              : format == TimeFormat::kHhmmss
                                    ? std::string("HHMMSS")
                                    : std::string("HHMM")));
  }
  if (layout.present[kFieldCount] && notes.unadjusted != 0) {
    const bool one = notes.unadjusted == 1;
    info.notes.push_back(std::to_string(notes.unadjusted) +
                         (one ? " record" : " records") +
                         " without a close or adjusted close " +
                         (one ? "keeps its" : "keep their") +
                         " prices unadjusted");
  }
  return true;
}

// The time column's name as messages give it.
std::string TimeLabel(const Layout& layout) {
  const std::string& label = layout.label[kTime];
  return label == "time" ? "time column" : "time column " + label.substr(5);
}

}  // namespace

bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error) {
  return LoadCsv(text, CsvOptions(), records, error);
}

bool LoadCsv(std::string_view text, const CsvOptions& options,
             std::vector<KDataRecord>& records, LoadError& error, CsvInfo* info,
             detail::ThreadPool* pool) {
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

  // Large texts are read in chunks of whole lines at once, one for this
  // thread and one for each of the pool's workers; every line that is not
  // ignored is a record (or the first fault), so a count first gives each
  // chunk's place in the records, and the memory they take. Without a pool,
  // one is started for the two passes.
  constexpr std::size_t kChunkBytes = std::size_t(1) << 22;
  const std::size_t body = text.size() - begin;
  const std::size_t workers =
      pool != nullptr ? pool->Workers() : detail::ThreadPool::DefaultWorkers();
  const std::size_t count = std::min(workers + 1, body / kChunkBytes + 1);
  std::unique_ptr<detail::ThreadPool> own;
  if (pool == nullptr && count > 1) {
    own.reset(new detail::ThreadPool(count - 1));
    pool = own.get();
  }
  std::vector<Chunk> chunks(count);
  for (std::size_t i = 0; i < count; ++i) {
    chunks[i].begin = i == 0 ? begin : chunks[i - 1].end;
    chunks[i].end =
        i + 1 == count
            ? text.size()
            : std::max(chunks[i].begin,
                       NextPieceEnd(text, begin + body / count * (i + 1)));
  }
  ForEachChunk(chunks, pool, [text](Chunk& chunk) { CountLines(text, chunk); });
  std::size_t total = 0;
  for (Chunk& chunk : chunks) {
    chunk.first = total;
    total += chunk.candidates;
  }
  records.resize(total);
  ForEachChunk(chunks, pool, [text, &layout, &records](Chunk& chunk) {
    ParseLines(text, layout, chunk, records.data());
  });

  std::size_t lineBase = linesBefore;
  RecordNotes notes;
  for (const Chunk& chunk : chunks) {
    if (chunk.failed) {
      return Fail(error, lineBase + chunk.faultLine, chunk.faultOffset,
                  chunk.message, records);
    }
    lineBase += chunk.lines;
    notes.Merge(chunk.notes);
  }
  std::string why;
  if (!Conclude(layout, notes, TimeLabel(layout), records, seen, why)) {
    // The header's line: the fault is the column's.
    return Fail(error, layout.headerLine, layout.headerOffset, why, records);
  }
  if (info) *info = std::move(seen);
  return true;
}

bool ReadDateTimeColumns(const std::vector<std::string>& names,
                         const std::vector<std::string>& firstRow,
                         const CsvOptions& options,
                         const std::vector<std::string>& dateTexts,
                         const std::vector<std::string>& timeTexts,
                         std::vector<std::int32_t>& dates,
                         std::vector<std::int32_t>& times, CsvInfo& info,
                         std::string& why) {
  Match match;
  if (!MatchNames(names, options, match, why)) return false;
  ResolveColumns(names, firstRow, match, info.notes);
  if (!CheckMatch(names, options, match, why)) return false;
  Layout layout = HeaderLayout(names, match);
  SetForms(options, firstRow, layout);
  if (timeTexts.empty()) layout.present[kTime] = false;
  std::vector<KDataRecord> records(dateTexts.size());
  RecordNotes notes;
  for (std::size_t i = 0; i < records.size(); ++i) {
    Field fault;
    const std::string_view time =
        i < timeTexts.size() ? std::string_view(timeTexts[i]) : "";
    if (!ReadDateTime(dateTexts[i], time, layout, records[i], notes, fault,
                      why)) {
      why = "row " + std::to_string(i) + ": " + layout.label[fault] + " " +
            QuoteField(fault == kDate ? std::string_view(dateTexts[i]) : time) +
            why;
      return false;
    }
  }
  if (!Conclude(layout, notes, TimeLabel(layout), records, info, why)) {
    return false;
  }
  dates.resize(records.size());
  times.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    dates[i] = records[i].nDate;
    times[i] = records[i].nTime;
  }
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

bool CsvPieces::NeedsWholeInput() const {
  const Layout& layout = m_columns->layout;
  return TimesUndecided(layout) || layout.present[kFieldCount];
}

bool CsvPieces::Read(std::string_view text, std::vector<KDataRecord>& records,
                     std::size_t& lines, LoadError& error) const {
  Chunk chunk;
  chunk.end = text.size();
  CountLines(text, chunk);
  records.resize(chunk.candidates);
  lines = chunk.lines;
  if (NeedsWholeInput() && chunk.candidates != 0) {
    return Fail(error, 1, 0, "these records are read only as a whole input",
                records);
  }
  ParseLines(text, m_columns->layout, chunk, records.data());
  if (chunk.failed) {
    return Fail(error, chunk.faultLine, chunk.faultOffset, chunk.message,
                records);
  }
  return true;
}

}  // namespace kline_io
