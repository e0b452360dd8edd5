// The values of one CSV field as the CSV loader reads them: integers,
// numbers (numbers.cpp), dates and times (dates.cpp). The forms are those
// that csv_load.h lists.
#ifndef KLINE_IO_FIELD_VALUES_H_
#define KLINE_IO_FIELD_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "time_forms.h"

namespace kline_io {

class Zone;

// A 32-bit integer in decimal, the whole field (std::from_chars).
bool ParseInt32(std::string_view field, std::int32_t& value);
// A number, the whole field as std::from_chars reads it, correctly rounded;
// beyond the double range an infinity or zero of its sign; empty is NaN.
bool ParseDouble(std::string_view field, double& value);
// ParseDouble's forms, and the words that pandas reads as missing: NaN.
bool NumberValue(std::string_view field, double& value);

// How the integers and offsets of a date column are read.
struct DateRules {
  // The library's own form: an integer is the record's date as it is.
  // Otherwise it is a calendar yyyymmdd, or a Unix time where:
  bool integersAsTheyAre = true;
  // the column's name calls it a timestamp (IsTimestampName), and
  bool timestamp = false;
  // the unit is given (`epochGiven`) or the one that the column's first
  // value tells; kUndecided: the first value was no Unix time.
  EpochUnit epoch = EpochUnit::kUndecided;
  bool epochGiven = false;
  // Timestamps with an offset and Unix times become this zone's local time;
  // null: as written, Unix times in UTC.
  const Zone* zone = nullptr;
};

// A date field: an integer (by `rules`), or a calendar date YYYY-MM-DD,
// YYYY/MM/DD or YYYY.MM.DD with an optional time of day and UTC offset
// (then `hasTime`, and `timeOfDay` in seconds after midnight). False with
// `why`, the text that follows the quoted field in a message.
bool DateValue(std::string_view field, const DateRules& rules,
               std::int32_t& date, std::int32_t& timeOfDay, bool& hasTime,
               std::string& why);
// DateValue with the own form's rules: integers as they are.
bool DateValue(std::string_view field, std::int32_t& date,
               std::int32_t& timeOfDay, bool& hasTime, std::string& why);
// A time field: the integer taken as it is, or HH:MM[:SS]; false with `why`
// as DateValue.
bool TimeValue(std::string_view field, std::int32_t& time, std::string& why);
// Whether `field` starts as a calendar date, YYYY-MM-DD, YYYY/MM/DD or
// YYYY.MM.DD.
bool LooksCalendar(std::string_view field);

}  // namespace kline_io

#endif  // KLINE_IO_FIELD_VALUES_H_
