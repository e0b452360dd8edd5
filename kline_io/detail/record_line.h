// Internal to the CSV loader: how the fields of a record line are read
// (record_line.cpp).
#ifndef KLINE_IO_DETAIL_RECORD_LINE_H_
#define KLINE_IO_DETAIL_RECORD_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "detail/header_match.h"
#include "qoDuzudIvo2.h"

namespace kline_io {

// How the fields of a record line are read: which column gives which
// field, and how each field is named in messages.
struct Layout {
  std::vector<signed char> target{0, 1, 2, 3,
                                  4, 5, 6};  // per column; -1: not read
  bool present[kFieldCount] = {true, true, true, true, true, true, true};
  std::string label[kFieldCount] = {"date", "time",  "open",  "high",
                                    "low",  "close", "volume"};
  std::string countMessage =
      "expected 7 fields (date,time,open,high,low,close,volume), found ";
  // The columns are the seven fields in their fixed order: most lines are
  // then read by ParsePlainRecord.
  bool plain = true;
};

// The layout of the records under the header `names`, as `match` found it.
Layout HeaderLayout(const std::vector<std::string>& names, const Match& match);

// The fixed order's common line: seven unquoted fields, integer date and
// time, numbers that from_chars reads. It gives what ParseRecord gives, or
// false, and the line goes to ParseRecord.
bool ParsePlainRecord(std::string_view line, KDataRecord& record);

// One record line into `record`; false with the fault's offset and message.
bool ParseRecord(std::string_view line, std::size_t lineStart,
                 const Layout& layout, KDataRecord& record, std::size_t& offset,
                 std::string& message);

}  // namespace kline_io

#endif  // KLINE_IO_DETAIL_RECORD_LINE_H_
