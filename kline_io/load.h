// K-line loaders for the tool and the other front ends: turn a whole input,
// held in memory, into K-line records. They read nothing from disk and print
// nothing, so they can be driven with arbitrary bytes.
//
// Both loaders empty `records` first. On success they return true with one
// record per input record, in input order. On failure they return false,
// leave `records` empty and describe the first fault in `error`.
//
// CSV (LoadCsv): one record per line, fields separated by commas. Lines
// end in "\n", "\r\n" or a lone "\r" (as old Mac tools write); the last
// line needs no line end. Lines that are empty or hold only spaces and tabs,
// and lines whose first character is '#', are ignored. A UTF-8 byte order
// mark at the very start is skipped.
// - A field may be quoted (RFC 4180): "..." with "" for a quote inside; a
//   quoted field ends on its own line, and only a comma or the line end may
//   follow its closing quote. Unquoted fields are taken as they are: no
//   spaces around values.
// - The first line that is not ignored is a header when one of its fields
//   is a column name (below, or one given in CsvOptions::columns). Columns
//   are then found by name, in any order; other columns are ignored and
//   listed in CsvInfo::ignored. Without a header the fields are
//   date,time,open,high,low,close,volume in this order. A first line that is
//   neither a header nor a record is an error.
// - Names are compared without surrounding spaces, in any case, without
//   <...> (as in <DATE>): date (also datetime, date_time, "date time",
//   timestamp, trade_date, dtyyyymmdd), time, open (o), high (h), low (l),
//   close (c, close/last), volume (vol, vol., v). An unnamed column or one
//   named "index" or "Unnamed: 0" (the row index that pandas and R write) is
//   the date when no other column is and its first value is a calendar date.
//   date and close are needed, and open, high and low too unless
//   CsvOptions::closeOnly; without time the time is that of the date (0 when
//   it has none), without volume the volume is missing (NaN); without open,
//   high or low they are NaN. A column found twice for the same field, a
//   needed one not found, or a header that names nothing is an error
//   naming the columns found and the names accepted.
// - date: a 32-bit integer, taken as it is (yyyymmdd), or a calendar date
//   YYYY-MM-DD or YYYY/MM/DD, read as the integer yyyymmdd, optionally
//   followed by a space or 'T' and a time of day HH:MM or HH:MM:SS, which
//   becomes the time: seconds after midnight (15:00 is 54000; midnight and
//   a date alone give 0, which IsTimeValid reads as no time). A date that is
//   not in the calendar, a fraction of a second and a UTC offset or 'Z' are
//   errors: nothing is shifted.
// - time: a 32-bit integer, taken as it is, or a time of day HH:MM[:SS],
//   read as seconds after midnight. A date with a time of day and a time
//   column together are an error.
// - open, high, low, close, volume: decimal or exponent notation as
//   std::from_chars reads it (an optional leading '-', no '+', no spaces),
//   or "nan", "inf", "infinity" in any case, with an optional '-'. Values
//   are rounded correctly to the nearest double; beyond the double range
//   they become an infinity or zero of their sign. An empty field and the
//   words that pandas reads as missing (NA, N/A, n/a, null, NULL, NaN,
//   None, #N/A, <NA>, ...) are a missing value, NaN.
// Records carry 0 in the bytes that the fields do not cover. The records
// take memory for the lines that can be records, not for blank or comment
// lines.
//
// Raw (LoadRaw): an array of 64-byte KDataRecord records, little-endian.
// Any size that is a multiple of 64 is valid, zero included; every byte
// pattern is a valid record.
#ifndef TADATA_LOAD_H_
#define TADATA_LOAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qoDuzudIvo2.h"

namespace tadata {

struct LoadError {
  // CSV: the 1-based number of the line at fault. Raw: 0.
  std::size_t line = 0;
  // Byte offset in the input where the fault is: CSV the start of the field
  // at fault (of the line for a wrong number of fields); raw the start of
  // the incomplete record at the end.
  std::size_t offset = 0;
  // What is wrong, one line of text without the file name or position.
  // Input bytes quoted in it are printable ASCII ('\xNN' otherwise).
  std::string message;
};

// A field as messages show it: in double quotes, printable ASCII, other
// bytes as \xNN, cut after 40 bytes.
std::string QuoteField(std::string_view field);

// "line 12: <message>" for CSV faults, "byte 128: <message>" for raw ones.
std::string Describe(const LoadError& error);

// How a CSV input with a header is read.
struct CsvOptions {
  // Column names given explicitly, as (field, name): field one of date,
  // time, open, high, low, close, volume; a field given here is found by
  // this name only, not by the usual names.
  std::vector<std::pair<std::string, std::string>> columns;
  // open, high and low may be absent (a close series).
  bool closeOnly = false;
};

// What LoadCsv saw beside the records.
struct CsvInfo {
  bool header = false;
  std::vector<std::string> ignored;  // header names of the columns not read
};

// Adds "field=name,field=name" (as --columns takes it) to `options`;
// false with a one-line reason for an unknown field, a field given twice
// or a pair without '=' or name.
bool ParseColumnNames(std::string_view text, CsvOptions& options,
                      std::string& why);
// Adds one (field, name) pair to `options`, checked as ParseColumnNames does.
bool AddColumn(std::string_view field, std::string_view name,
               CsvOptions& options, std::string& why);

// The CSV loader. `info`, when given, is filled on success.
bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error);
bool LoadCsv(std::string_view text, const CsvOptions& options,
             std::vector<KDataRecord>& records, LoadError& error,
             CsvInfo* info = nullptr);

// LoadCsv's reading of a CSV input taken as pieces of whole lines, in
// order: Start reads the header from the first piece, Read the records of
// each piece after it, with the same records and faults as LoadCsv.
class CsvPieces {
 public:
  explicit CsvPieces(const CsvOptions& options);
  ~CsvPieces();
  CsvPieces(const CsvPieces&) = delete;
  CsvPieces& operator=(const CsvPieces&) = delete;

  // Reads the header from `text`, the input's first bytes: whole lines
  // (ending in a line end whose next byte is known), or the whole input
  // when `whole`. Sets `ready` false, and does nothing else, while `text`
  // holds fewer than two lines that are not ignored and is not the whole
  // input: it needs more lines. When ready, `used` and `lines` give the
  // bytes and lines before the first record line and `info` what LoadCsv
  // gives in it. False with LoadCsv's error for a fault in the first line.
  bool Start(std::string_view text, bool whole, bool& ready, std::size_t& used,
             std::size_t& lines, CsvInfo& info, LoadError& error);
  // The records of `text`, whole lines after those Start used; `lines`
  // receives their number. A fault's line counts from 1 at `text`'s first
  // line, its offset from `text`'s first byte. May run on several threads
  // at once after Start.
  bool Read(std::string_view text, std::vector<KDataRecord>& records,
            std::size_t& lines, LoadError& error) const;

 private:
  struct Columns;  // how the header says the records are read
  CsvOptions m_options;
  std::unique_ptr<Columns> m_columns;
};

// The header rules of LoadCsv for named columns held elsewhere (a
// DataFrame): `fields` receives, for each name, its field's index in
// date,time,open,high,low,close,volume, or -1 for a column not read. An
// index column is never taken as the date here. False with the one-line
// reason that LoadCsv gives.
bool MatchColumns(const std::vector<std::string>& names,
                  const CsvOptions& options, std::vector<int>& fields,
                  std::string& why);

// One date field as LoadCsv reads it: the date, the time of day in
// seconds after midnight and whether the field held one. False with the
// one-line reason LoadCsv gives.
bool ParseDateField(std::string_view field, std::int32_t& date,
                    std::int32_t& timeOfDay, bool& hasTime, std::string& why);
// One time field as LoadCsv reads it; false with its one-line reason.
bool ParseTimeField(std::string_view field, std::int32_t& time,
                    std::string& why);
bool LoadRaw(std::string_view bytes, std::vector<KDataRecord>& records,
             LoadError& error);
// The error of LoadRaw for a raw input of `size` bytes, not a multiple of 64.
LoadError RawSizeError(std::size_t size);

// Records that some other storage holds.
struct RecordSpan {
  const KDataRecord* data = nullptr;
  std::size_t size = 0;
};

// The records of a raw input without a copy where that is possible: when
// the host is little-endian and `bytes` is aligned for KDataRecord, `span`
// points into `bytes`, which must then be storage of KDataRecord objects (as
// InputBuffer holds) and outlive the span. Otherwise the records are loaded
// into `copy` (LoadRaw) and `span` points there. On failure: false, as
// LoadRaw, and an empty span.
bool ViewRaw(std::string_view bytes, std::vector<KDataRecord>& copy,
             RecordSpan& span, LoadError& error);

// A whole input in memory, in storage of KDataRecord objects: aligned for
// them, so that a raw input needs no copy (ViewRaw). Empty at first.
class InputBuffer {
 public:
  std::string_view View() const { return {Bytes(), m_size}; }
  std::size_t Size() const { return m_size; }

  // Room for at least `bytes` in all, keeping the bytes held. Throws
  // std::bad_alloc when the storage cannot be obtained.
  void Reserve(std::size_t bytes);
  // Room for `bytes` more than the buffer holds, growing by half at least;
  // throws std::bad_alloc as Reserve, or when the size would overflow.
  void ReserveMore(std::size_t bytes);
  // Where the next bytes go; Room() of them fit there.
  char* End() { return Bytes() + m_size; }
  std::size_t Room() const { return m_capacity - m_size; }
  // Counts `bytes` more, written at End(); at most Room().
  void Added(std::size_t bytes) { m_size += bytes; }
  // Empties the buffer, keeping its storage.
  void Clear() { m_size = 0; }
  // Gives the storage back; the buffer is empty again.
  void Release();

 private:
  char* Bytes() const { return reinterpret_cast<char*>(m_records.get()); }

  std::unique_ptr<KDataRecord[]> m_records;
  std::size_t m_capacity = 0;  // bytes, a multiple of sizeof(KDataRecord)
  std::size_t m_size = 0;
};

}  // namespace tadata

#endif  // TADATA_LOAD_H_
