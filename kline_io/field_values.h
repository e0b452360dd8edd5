// The values of one CSV field as the CSV loader reads them: integers,
// numbers (numbers.cpp), dates and times (dates.cpp). The forms are those
// that csv_load.h lists.
#ifndef KLINE_IO_FIELD_VALUES_H_
#define KLINE_IO_FIELD_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kline_io {

// A 32-bit integer in decimal, the whole field (std::from_chars).
bool ParseInt32(std::string_view field, std::int32_t& value);
// A number, the whole field as std::from_chars reads it, correctly rounded;
// beyond the double range an infinity or zero of its sign; empty is NaN.
bool ParseDouble(std::string_view field, double& value);
// ParseDouble's forms, and the words that pandas reads as missing: NaN.
bool NumberValue(std::string_view field, double& value);

// A date field: the integer taken as it is, or a calendar date with an
// optional time of day (then `hasTime`, and `timeOfDay` in seconds after
// midnight). False with `why`, the text that follows the quoted field in a
// message.
bool DateValue(std::string_view field, std::int32_t& date,
               std::int32_t& timeOfDay, bool& hasTime, std::string& why);
// A time field: the integer taken as it is, or HH:MM[:SS]; false with `why`
// as DateValue.
bool TimeValue(std::string_view field, std::int32_t& time, std::string& why);
// Whether `field` starts as a calendar date, YYYY-MM-DD or YYYY/MM/DD.
bool LooksCalendar(std::string_view field);

// One date field as LoadCsv reads it: the date, the time of day in
// seconds after midnight and whether the field held one. False with the
// one-line reason LoadCsv gives.
bool ParseDateField(std::string_view field, std::int32_t& date,
                    std::int32_t& timeOfDay, bool& hasTime, std::string& why);
// One time field as LoadCsv reads it; false with its one-line reason.
bool ParseTimeField(std::string_view field, std::int32_t& time,
                    std::string& why);

}  // namespace kline_io

#endif  // KLINE_IO_FIELD_VALUES_H_
