// The encodings of dates and times that the CSV reader takes, as plain
// conversions: integer times of day (seconds after midnight, HHMMSS, HHMM)
// decided over a whole column, calendar yyyymmdd integers, Unix epoch
// values in seconds to nanoseconds, and UTC offsets. Nothing here reads a
// file or a time-zone database.
#ifndef KLINE_IO_TIME_FORMS_H_
#define KLINE_IO_TIME_FORMS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kline_io {

// How an integer time of day is written.
enum class TimeFormat { kUndecided, kSeconds, kHhmmss, kHhmm };

// "seconds", "hhmmss" or "hhmm" (as --time-format takes them); false for
// anything else.
bool ParseTimeFormat(std::string_view text, TimeFormat& format);
// The name ParseTimeFormat takes; "" for kUndecided.
const char* TimeFormatName(TimeFormat format);

// Whether `value` is a time of day in `format`: seconds 0 to 86400 (the
// library's times, 0 for none), HHMMSS below 240000 and HHMM below 2400
// with minutes and seconds below 60.
bool FitsTime(std::int32_t value, TimeFormat format);
// `value`, which fits `format`, as seconds after midnight.
std::int32_t TimeSeconds(std::int32_t value, TimeFormat format);

// Which readings every integer time of a column fits, value by value.
class TimeColumn {
 public:
  // `value` as `written` in the file. A leading zero ("0930", "010000")
  // is a clock form's: 4 digits fit HHMM alone, 6 digits HHMMSS alone.
  void Add(std::int32_t value, std::string_view written) {
    m_values = true;
    if (value >= 0 && value < 60 &&
        (written.size() == 1 || written[0] != '0')) {
      return;  // the same time in every reading
    }
    AddSlow(value, written);
  }
  void Merge(const TimeColumn& other);
  bool Empty() const { return !m_values; }
  // The column's reading: the only one every value fits (seconds when
  // every reading gives the same times). False with the text that follows
  // the column's name in a message: no reading fits, or several do.
  bool Decide(TimeFormat& format, std::string& why) const;

 private:
  void AddSlow(std::int32_t value, std::string_view written);
  bool m_values = false;
  bool m_differ = false;  // some value reads differently in the readings
  bool m_seconds = true, m_hhmmss = true, m_hhmm = true;
};

// Whether `yyyymmdd` is a calendar date: year 1 to 9999, month 1 to 12,
// the day within its month (leap years by the Gregorian rule).
bool IsCalendarDate(std::int32_t yyyymmdd);
bool IsCalendarDate(int year, int month, int day);

// The days from 1970-01-01 to the proleptic Gregorian date (negative
// before it), and back; `days` must lie within years 1 to 9999.
std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// UTC seconds since 1970-01-01 of a calendar date and seconds after
// midnight; and back: the date (yyyymmdd) and the seconds after midnight.
// Back is false outside years 1 to 9999.
std::int64_t EpochFromCivil(std::int32_t yyyymmdd, std::int32_t seconds);
bool CivilFromEpoch(std::int64_t seconds, std::int32_t& yyyymmdd,
                    std::int32_t& timeOfDay);

// The unit of an integer epoch column.
enum class EpochUnit { kUndecided, kSeconds, kMillis, kMicros, kNanos };

// "s", "ms", "us" or "ns" (as --epoch takes them); false otherwise.
bool ParseEpochUnit(std::string_view text, EpochUnit& unit);
const char* EpochUnitName(EpochUnit unit);
// The unit that the magnitude of `value` tells, each unit's band holding
// the dates from 1973-03-03 to 5138: seconds 10^8 to below 10^11, then
// milliseconds, microseconds, nanoseconds from 10^17; kUndecided below
// 10^8 (negative values included), where no unit can be told.
EpochUnit EpochBand(std::int64_t value);
// `value` in `unit` as whole seconds; false when it has a fraction of a
// second.
bool EpochSeconds(std::int64_t value, EpochUnit unit, std::int64_t& seconds);

// A UTC offset as it follows a time of day: "Z", "+HH:MM", "-HH:MM",
// "+HHMM" or "+HH", hours 0 to 23, minutes 0 to 59: the seconds east of
// UTC. False for anything else.
bool ParseOffset(std::string_view text, std::int32_t& seconds);

}  // namespace kline_io

#endif  // KLINE_IO_TIME_FORMS_H_
