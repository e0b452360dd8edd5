// The CSV loader: turns a whole CSV input, held in memory, into K-line
// records (LoadCsv), or the same input piece by piece (CsvPieces). It reads
// nothing from disk and prints nothing, so it can be driven with arbitrary
// bytes.
//
// LoadCsv empties `records` first. On success it returns true with one
// record per input record, in input order. On failure it returns false,
// leaves `records` empty and describes the first fault in `error`.
//
// CSV (LoadCsv): one record per line, fields separated by ',', tab or ';'
// (CsvOptions::separator, or the one of them that the first line that is
// not ignored holds most often outside quotes). Lines end in "\n", "\r\n"
// or a lone "\r" (as old Mac tools write); the last line needs no line
// end. Lines that are empty or hold only spaces and tabs, and lines whose
// first character is '#', are ignored. A UTF-8 byte order mark at the very
// start is skipped.
// - A field may be quoted (RFC 4180): "..." with "" for a quote inside; a
//   quoted field ends on its own line, and only the separator or the line
//   end may follow its closing quote. Unquoted fields are taken as they
//   are: no spaces around values.
// - The first line that is not ignored is a header when one of its fields
//   is a column name (below, or one given in CsvOptions::columns). Columns
//   are then found by name, in any order; other columns are ignored and
//   listed in CsvInfo::ignored. Without a header the fields are
//   date,time,open,high,low,close,volume in this order. A first line that is
//   neither a header nor a record is an error.
// - Names are compared without surrounding spaces, in any case, without
//   <...> (as in <DATE>): date (also datetime, date_time, "date time",
//   timestamp, trade_date, dtyyyymmdd, epoch, unix, unix_time, open_time,
//   "open time"), time, open (o), high (h), low (l), close (c, close/last),
//   volume (vol, vol., v); a name with an instrument's prefix ("MSFT.Open")
//   gives its field when no other name does. An unnamed column or one
//   named "index" or "Unnamed: 0" is the date when no other column is and
//   its first value is a calendar date; a time column with no date column
//   is a timestamp. A tick volume (<TICKVOL>) is the volume when no other
//   column is. date and close are needed, and open, high and low too unless
//   CsvOptions::closeOnly, and an adjusted close with CsvOptions::adjust;
//   without time the time is that of the date (0 when it has none), without
//   volume the volume is 0; without open, high or low they are NaN. A
//   column found twice for the same field, a needed one not found, or a
//   header that names nothing is an error naming the columns found and the
//   names accepted.
// - The own form (no header, or the CSV writer's header byte for byte):
//   integer dates and times are the records' values as they are; a time
//   written with a leading zero is refused unless CsvOptions::timeFormat
//   says its form.
// - date: a calendar date YYYY-MM-DD, YYYY/MM/DD or YYYY.MM.DD, read as the
//   integer yyyymmdd, optionally followed by a space or 'T', a time of day
//   HH:MM or HH:MM:SS (seconds after midnight; 15:00 is 54000, midnight and
//   a date alone 0) and a UTC offset (Z, +HH:MM, -HH:MM, +HHMM, +HH): as
//   written, or converted to CsvOptions::zone's local time. An integer is
//   a calendar yyyymmdd, or in a timestamp column (IsTimestampName) a Unix
//   time of one unit for the column (CsvOptions::epoch, or told by the
//   first value's magnitude: EpochBand), in UTC or the zone's local time.
//   Anything else, a fraction of a second and a date not in the calendar
//   are errors.
// - time: HH:MM[:SS], or an integer whose form (seconds after midnight,
//   HHMMSS, HHMM) is CsvOptions::timeFormat or the only one that every
//   value of the column fits (TimeColumn); an error at the header's line
//   when several fit or none does. Integers after HH:MM times and the
//   other way round, and a date with a time of day and a time column
//   together, are errors.
// - open, high, low, close, volume: decimal or exponent notation as
//   std::from_chars reads it (an optional leading '-', no '+', no spaces),
//   or "nan", "inf", "infinity" in any case, with an optional '-'. Values
//   are rounded correctly to the nearest double; beyond the double range
//   they become an infinity or zero of their sign. An empty field and the
//   words that pandas reads as missing (NA, N/A, n/a, null, NULL, NaN,
//   None, #N/A, <NA>, ...) are a missing value, NaN. In a ';' file the
//   decimal mark is ',' unless its first record writes '.' and no ','; a
//   thousands separator is an error.
// - CsvOptions::adjust: open, high and low times adjusted close / close,
//   the close the adjusted close, where both are finite and not zero; the
//   other records keep their prices (counted in CsvInfo::notes).
// Records carry 0 in the bytes that the fields do not cover. The records
// take memory for the lines that can be records, not for blank or comment
// lines.
#ifndef KLINE_IO_CSV_LOAD_H_
#define KLINE_IO_CSV_LOAD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "load_error.h"
#include "qoDuzudIvo2.h"

namespace kline_io {

// What LoadCsv saw beside the records.
struct CsvInfo {
  bool header = false;
  std::vector<std::string> ignored;  // header names of the columns not read
  // What the reading decided that the records do not show, one line each:
  // the form of an integer time column, the tick volume taken as the
  // volume, a file without a volume column, the records --adjust left.
  std::vector<std::string> notes;
};

namespace detail {
class ThreadPool;
}

// The CSV loader. `info`, when given, is filled on success. A large text is
// read by `pool`'s workers beside this thread (none given: by workers
// started for the call, ThreadPool::DefaultWorkers).
bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error);
bool LoadCsv(std::string_view text, const CsvOptions& options,
             std::vector<KDataRecord>& records, LoadError& error,
             CsvInfo* info = nullptr, detail::ThreadPool* pool = nullptr);

// LoadCsv's reading of the date and time columns of named columns held
// elsewhere (a DataFrame): `names` the header, `firstRow` the first row's
// values as text ("" where a value is no text), `dates` and `times` the
// date and time columns' values as text, one per row (`times` empty when
// there is no time column). `dates` and `times` receive the records' dates
// and times, `info` the notes. False with the one-line reason LoadCsv
// gives, "row N: " before the faults of one row (N from 0).
bool ReadDateTimeColumns(const std::vector<std::string>& names,
                         const std::vector<std::string>& firstRow,
                         const CsvOptions& options,
                         const std::vector<std::string>& dateTexts,
                         const std::vector<std::string>& timeTexts,
                         std::vector<std::int32_t>& dates,
                         std::vector<std::int32_t>& times, CsvInfo& info,
                         std::string& why);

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
  // Whether the records cannot be read piece by piece: an integer time
  // column whose form only the whole column tells. Read then refuses the
  // pieces; LoadCsv reads such an input. Known once Start is ready.
  bool NeedsWholeInput() const;

 private:
  struct Columns;  // how the header says the records are read
  CsvOptions m_options;
  std::unique_ptr<Columns> m_columns;
};

}  // namespace kline_io

#endif  // KLINE_IO_CSV_LOAD_H_
