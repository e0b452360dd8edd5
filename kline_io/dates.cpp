// The dates and times of a CSV field: integers taken as they are,
// calendar dates and times of day.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "field_values.h"
#include "load_error.h"
#include "zone.h"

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

// A fraction of a second of zeros only (".000", as many APIs write whole
// seconds) at the start of `rest`: its length; 0 when there is none.
std::size_t ZeroFraction(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '.') return 0;
  std::size_t end = 1;
  while (end < rest.size() && rest[end] == '0') ++end;
  return end > 1 && (end == rest.size() || !IsDigit(rest[end])) ? end : 0;
}

// What follows a time of day that is not read; empty when nothing does.
std::string TimeTail(std::string_view rest, const char* otherwise) {
  if (rest.empty()) return {};
  if ((rest[0] == '.' || rest[0] == ',') && rest.size() > 1 &&
      IsDigit(rest[1])) {
    return " has a fraction of a second, which is not read";
  }
  if (rest[0] == 'Z' || rest[0] == 'z' || rest[0] == '+' || rest[0] == '-') {
    return " has a UTC offset, which is read only with a date before the time";
  }
  return otherwise;
}

bool ParseInt64(std::string_view field, std::int64_t& value) {
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

// The local date and time of UTC seconds `utc`, in `zone` or in UTC.
bool LocalTime(std::int64_t utc, const Zone* zone, std::int32_t& date,
               std::int32_t& timeOfDay, std::string& why) {
  // The zone's rules are looked up only for instants a day inside years
  // 1 to 9999, so that no offset leaves the calendar.
  constexpr std::int64_t kFirst = -62135596800 + 86400;
  constexpr std::int64_t kEnd = 253402300800 - 86400;
  const bool inside = zone == nullptr || (utc >= kFirst && utc < kEnd);
  if (inside && zone != nullptr) utc = zone->Local(utc);
  if (inside && CivilFromEpoch(utc, date, timeOfDay)) return true;
  why = " is outside the years 1 to 9999";
  return false;
}

// An integer date field, `value`, by `rules`.
bool IntegerDate(std::int64_t value, const DateRules& rules, std::int32_t& date,
                 std::int32_t& timeOfDay, bool& hasTime, std::string& why) {
  const bool narrow = value >= INT32_MIN && value <= INT32_MAX;
  if (rules.integersAsTheyAre) {
    if (narrow) date = static_cast<std::int32_t>(value);
    if (!narrow) why = " is not a 32-bit integer";
    return narrow;
  }
  const bool epoch =
      rules.timestamp &&
      (rules.epochGiven || (rules.epoch != EpochUnit::kUndecided &&
                            EpochBand(value) == rules.epoch));
  if (epoch) {
    std::int64_t seconds = 0;
    if (!EpochSeconds(value, rules.epoch, seconds)) {
      why = " has a fraction of a second, which is not read";
      return false;
    }
    hasTime = true;
    return LocalTime(seconds, rules.zone, date, timeOfDay, why);
  }
  // Zero and negative dates are no dates to the validity rules: the record
  // gives no bar, whatever its form, so they are kept as they are.
  if (narrow && value <= 0) {
    date = static_cast<std::int32_t>(value);
    return true;
  }
  if (rules.epoch == EpochUnit::kUndecided && narrow &&
      IsCalendarDate(static_cast<std::int32_t>(value))) {
    date = static_cast<std::int32_t>(value);
    return true;
  }
  if (!rules.timestamp) {
    why =
        " is not a calendar date: an integer date is yyyymmdd (Unix times "
        "are read from a column named timestamp, time, epoch, unix or "
        "open_time)";
  } else if (rules.epoch == EpochUnit::kUndecided) {
    why =
        " is not a calendar date yyyymmdd, as the column's first value is; "
        "Unix times are read in the unit --epoch gives (s, ms, us, ns)";
  } else {
    why = std::string(" is not a Unix time in ") + EpochUnitName(rules.epoch) +
          ", the unit of the column's first value; say the unit with --epoch "
          "s|ms|us|ns";
  }
  return false;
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
    " is not a date: an integer (yyyymmdd), YYYY-MM-DD, YYYY/MM/DD or "
    "YYYY.MM.DD, optionally with HH:MM[:SS] after a space or T and a UTC "
    "offset";

}  // namespace

// A date field: an integer by `rules`, or a calendar date with an optional
// time of day and offset. `why` follows the quoted field in a message.
bool DateValue(std::string_view field, const DateRules& rules,
               std::int32_t& date, std::int32_t& timeOfDay, bool& hasTime,
               std::string& why) {
  hasTime = false;
  timeOfDay = 0;
  std::int64_t wide;
  if (ParseInt64(field, wide)) {
    return IntegerDate(wide, rules, date, timeOfDay, hasTime, why);
  }
  if (AllDigits(field)) {
    why = " is not a 32-bit integer";
    return false;
  }
  int y, m, d;
  const char sep = field.size() > 4 ? field[4] : '\0';
  if (field.size() < 10 || (sep != '-' && sep != '/' && sep != '.') ||
      field[7] != sep || !Digits(field, 0, 4, y) || !Digits(field, 5, 2, m) ||
      !Digits(field, 8, 2, d)) {
    why = kDateForms;
    return false;
  }
  if (!IsCalendarDate(y, m, d)) {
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
  hasTime = true;
  std::string_view tail = rest.substr(1 + end);
  tail.remove_prefix(ZeroFraction(tail));
  std::int32_t offset = 0;
  if (!tail.empty() && tail[0] != '.' && ParseOffset(tail, offset)) {
    // Written in the zone of the offset: as written, or in the zone given.
    if (rules.zone == nullptr) return true;
    return LocalTime(EpochFromCivil(date, timeOfDay) - offset, rules.zone, date,
                     timeOfDay, why);
  }
  if (!tail.empty() && (tail[0] == '+' || tail[0] == '-' || tail[0] == 'Z')) {
    why = " has a UTC offset that is not +HH:MM, -HH:MM, +HHMM, +HH or Z";
    return false;
  }
  why = TimeTail(tail, " has more after the time of day");
  return why.empty();
}

bool DateValue(std::string_view field, std::int32_t& date,
               std::int32_t& timeOfDay, bool& hasTime, std::string& why) {
  return DateValue(field, DateRules(), date, timeOfDay, hasTime, why);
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
  return field.size() >= 10 &&
         (field[4] == '-' || field[4] == '/' || field[4] == '.') &&
         field[7] == field[4] && Digits(field, 0, 4, value) &&
         Digits(field, 5, 2, value) && Digits(field, 8, 2, value);
}

}  // namespace kline_io
