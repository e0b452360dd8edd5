// Internal to the CSV loader: how the fields of a record line are read
// (record_line.cpp).
#ifndef KLINE_IO_DETAIL_RECORD_LINE_H_
#define KLINE_IO_DETAIL_RECORD_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "detail/header_match.h"
#include "field_values.h"
#include "qoDuzudIvo2.h"
#include "time_forms.h"

namespace kline_io {

// The fields of a line and the adjusted close after them (kAdjustedField).
inline constexpr std::size_t kLineFields = kFieldCount + 1;

// How the fields of a record line are read: which column gives which
// field, and how each field is named in messages.
struct Layout {
  std::vector<signed char> target{0, 1, 2, 3,
                                  4, 5, 6};  // per column; -1: not read
  bool present[kLineFields] = {true, true, true, true,
                               true, true, true, false};
  std::string label[kLineFields] = {"date", "time",  "open",   "high",
                                    "low",  "close", "volume", "adjusted"};
  std::string countMessage =
      "expected 7 fields (date,time,open,high,low,close,volume), found ";
  char separator = ',';
  // The decimal mark is ',' (a ';' file whose first record writes no '.').
  bool decimalComma = false;
  // The library's own form (no header, or the CSV writer's): integer dates
  // and times are the records' values as they are.
  bool ownForm = true;
  DateRules dates;
  // How integer times are written; kUndecided: decided over the column.
  TimeFormat timeFormat = TimeFormat::kUndecided;
  // The first record's time is HH:MM[:SS]: integers are refused.
  bool textTimes = false;
  // The header's line number and first byte, where faults of a whole
  // column are told.
  std::size_t headerLine = 0;
  std::size_t headerOffset = 0;
  // The lines are the own form's seven fields with ',' between them: most
  // are then read by ParsePlainRecord.
  bool plain = true;
};

// The layout of the records under the header `names`, as `match` found it.
Layout HeaderLayout(const std::vector<std::string>& names, const Match& match);

// What the record lines told beside their records, added up.
struct RecordNotes {
  // The integer times of a column whose form is not known yet: each
  // record's nTime holds the integer as written, until they are decided.
  TimeColumn times;
  // --adjust: records whose close or adjusted close is missing or zero,
  // which keep their prices.
  std::size_t unadjusted = 0;
  void Merge(const RecordNotes& other) {
    times.Merge(other.times);
    unadjusted += other.unadjusted;
  }
};

// The fixed order's common line: seven unquoted fields, integer date and
// time, numbers that from_chars reads. It gives what ParseRecord gives, or
// false, and the line goes to ParseRecord.
bool ParsePlainRecord(std::string_view line, KDataRecord& record);

// One record line into `record`; false with the fault's offset and message.
bool ParseRecord(std::string_view line, std::size_t lineStart,
                 const Layout& layout, KDataRecord& record, RecordNotes& notes,
                 std::size_t& offset, std::string& message);

// The date and time fields of one record into `record`, as ParseRecord
// reads them; `timeField` is ignored when the layout has no time column.
// False with the field at fault (kDate or kTime) and the text after it.
bool ReadDateTime(std::string_view dateField, std::string_view timeField,
                  const Layout& layout, KDataRecord& record,
                  RecordNotes& notes, Field& fault, std::string& why);

}  // namespace kline_io

#endif  // KLINE_IO_DETAIL_RECORD_LINE_H_
