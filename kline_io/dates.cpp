// The dates and times of a CSV field: integers taken as they are,
// calendar dates and times of day.
#include <algorithm>
#include <cstdint>

#include "field_values.h"
#include "load_error.h"

namespace kline_io {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `at` of `text` into `value`.
bool Digits(std::string_view text, std::size_t at, std::size_t count,
            int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool AllDigits(std::string_view field) {
  if (!field.empty() && field[0] == '-') field.remove_prefix(1);
  return !field.empty() && std::all_of(field.begin(), field.end(), IsDigit);
}

// What follows a time of day that is not read; empty when nothing does.
std::string TimeTail(std::string_view rest, const char* otherwise) {
  if (rest.empty()) return {};
  if ((rest[0] == '.' || rest[0] == ',') && rest.size() > 1 &&
      IsDigit(rest[1])) {
    return " has a fraction of a second, which is not read";
  }
  if (rest[0] == 'Z' || rest[0] == 'z' || rest[0] == '+' || rest[0] == '-') {
    return " has a UTC offset; times are read as written, never shifted";
  }
  return otherwise;
}

// "HH:MM" or "HH:MM:SS" at the start of `text`: the seconds after midnight
// and where the form ends; false when `text` does not start so.
bool TimeOfDay(std::string_view text, std::int32_t& seconds, std::size_t& end,
               std::string& why) {
  int h, m, sec = 0;
  if (!Digits(text, 0, 2, h) || text.size() < 5 || text[2] != ':' ||
      !Digits(text, 3, 2, m)) {
    return false;
  }
  end = 5;
  if (text.size() >= 8 && text[5] == ':' && Digits(text, 6, 2, sec)) end = 8;
  if (h > 23 || m > 59 || sec > 59) {
    why = " is not a time of day (00:00:00 to 23:59:59)";
  }
  seconds = h * 3600 + m * 60 + sec;
  return true;
}

const char kDateForms[] =
    " is not a date: an integer (yyyymmdd), YYYY-MM-DD or YYYY/MM/DD, "
    "optionally with HH:MM[:SS] after a space or T";

}  // namespace

// A date field: the integer taken as it is, or a calendar date with an
// optional time of day. `why` follows the quoted field in a message.
bool DateValue(std::string_view field, std::int32_t& date,
               std::int32_t& timeOfDay, bool& hasTime, std::string& why) {
  hasTime = false;
  timeOfDay = 0;
  if (ParseInt32(field, date)) return true;
  if (AllDigits(field)) {
    why = " is not a 32-bit integer";
    return false;
  }
  int y, m, d;
  const char sep = field.size() > 4 ? field[4] : '\0';
  if (field.size() < 10 || (sep != '-' && sep != '/') || field[7] != sep ||
      !Digits(field, 0, 4, y) || !Digits(field, 5, 2, m) ||
      !Digits(field, 8, 2, d)) {
    why = kDateForms;
    return false;
  }
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y == 0 || m < 1 || m > 12 || d < 1 ||
      d > kDays[m - 1] + (m == 2 && leap)) {
    why = " is not a calendar date";
    return false;
  }
  date = y * 10000 + m * 100 + d;
  const std::string_view rest = field.substr(10);
  if (rest.empty()) return true;
  if (rest[0] != ' ' && rest[0] != 'T') {
    why = TimeTail(rest, " has more after the date");
    return false;
  }
  std::size_t end = 0;
  if (!TimeOfDay(rest.substr(1), timeOfDay, end, why)) {
    why = kDateForms;
    return false;
  }
  if (!why.empty()) return false;
  why = TimeTail(rest.substr(1 + end), " has more after the time of day");
  hasTime = true;
  return why.empty();
}

// A time field: the integer taken as it is, or HH:MM[:SS].
bool TimeValue(std::string_view field, std::int32_t& time, std::string& why) {
  if (ParseInt32(field, time)) return true;
  if (AllDigits(field)) {
    why = " is not a 32-bit integer";
    return false;
  }
  std::size_t end = 0;
  if (!TimeOfDay(field, time, end, why)) {
    why = " is not a time: an integer or HH:MM[:SS]";
    return false;
  }
  if (!why.empty()) return false;
  why = TimeTail(field.substr(end), " has more after the time of day");
  return why.empty();
}

bool LooksCalendar(std::string_view field) {
  int value;
  return field.size() >= 10 && (field[4] == '-' || field[4] == '/') &&
         field[7] == field[4] && Digits(field, 0, 4, value) &&
         Digits(field, 5, 2, value) && Digits(field, 8, 2, value);
}

bool ParseDateField(std::string_view field, std::int32_t& date,
                    std::int32_t& timeOfDay, bool& hasTime, std::string& why) {
  if (DateValue(field, date, timeOfDay, hasTime, why)) return true;
  why = "date " + QuoteField(field) + why;
  return false;
}

bool ParseTimeField(std::string_view field, std::int32_t& time,
                    std::string& why) {
  if (TimeValue(field, time, why)) return true;
  why = "time " + QuoteField(field) + why;
  return false;
}

}  // namespace kline_io
