// Internal to the CSV loader: the fields and how a header's names select
// them (columns.cpp).
#ifndef KLINE_IO_DETAIL_HEADER_MATCH_H_
#define KLINE_IO_DETAIL_HEADER_MATCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"

namespace kline_io {

inline constexpr std::size_t kFieldCount = 7;
inline constexpr const char* kFieldNames[kFieldCount] = {
    "date", "time", "open", "high", "low", "close", "volume"};
enum Field { kDate, kTime, kOpen, kHigh, kLow, kClose, kVolume };

// A header name as it is compared: no surrounding spaces or <...>, ASCII
// in lower case.
std::string NormalName(std::string_view name);
// The index of the field named `field` in kFieldNames, or -1.
int FieldIndex(std::string_view field);

// Which column gives which field, by the header's names.
struct Match {
  std::vector<int> fields;  // per column; -1: not read
  int column[kFieldCount] = {-1, -1, -1, -1, -1, -1, -1};  // per field
  int index = -1;  // the first unnamed or index column, when not read
  int adjusted = -1;    // the adjusted close, when CsvOptions::adjust
  int tickVolume = -1;  // a tick volume column, not read as such
  bool any = false;
};

// Whether a date column of this name (NormalName) holds Unix times when
// its values are integers: timestamp, epoch, unix, open_time, ...
bool IsTimestampName(const std::string& normal);

// The date column where the names alone do not tell it, once the first
// record's fields `first` are known (empty when there is none): the index
// column when its first value is a calendar date, else a time column with
// no date column beside it, which is then a timestamp. The tick volume is
// the volume when no other column is; `notes` receives that side line.
void ResolveColumns(const std::vector<std::string>& names,
                    const std::vector<std::string>& first, Match& match,
                    std::vector<std::string>& notes);

// "; columns found: ...; names accepted: ...", for the messages.
std::string ColumnsFound(const std::vector<std::string>& names,
                         const CsvOptions& options);
// The fields of the header `names`; false with the reason for a field
// found twice.
bool MatchNames(const std::vector<std::string>& names,
                const CsvOptions& options, Match& match, std::string& why);
// Whether the needed fields were found; false with the reason.
bool CheckMatch(const std::vector<std::string>& names,
                const CsvOptions& options, const Match& match,
                std::string& why);

}  // namespace kline_io

#endif  // KLINE_IO_DETAIL_HEADER_MATCH_H_
