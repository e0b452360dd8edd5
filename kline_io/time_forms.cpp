/*
 * Converts the written forms of dates and times to integers and back, with no state outside the
 * caller's objects. Names of formats and units go through two small tables that are searched in
 * both directions. For a column of integer times, each value is added to a TimeColumn, which
 * strikes out the readings it does not fit; partial columns are merged, and Decide then picks the
 * reading or words the message. Dates go through a day number counted from 1970-01-01, on which
 * the epoch conversions build by adding or splitting off the seconds of the day.
 */
#include "time_forms.h"

namespace kline_io {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct Named {
  const char* name;
  int value;
};

constexpr Named kTimeFormats[] = {
    {"seconds", static_cast<int>(TimeFormat::kSeconds)},
    {"hhmmss", static_cast<int>(TimeFormat::kHhmmss)},
    {"hhmm", static_cast<int>(TimeFormat::kHhmm)}};

constexpr Named kEpochUnits[] = {{"s", static_cast<int>(EpochUnit::kSeconds)},
                                 {"ms", static_cast<int>(EpochUnit::kMillis)},
                                 {"us", static_cast<int>(EpochUnit::kMicros)},
                                 {"ns", static_cast<int>(EpochUnit::kNanos)}};

// Matches the whole text, case included, and leaves `out` untouched when no name matches.
template <typename Enum, std::size_t N>
bool FindName(const Named (&names)[N], std::string_view text, Enum& out) {
  for (const Named& named : names) {
    if (text == named.name) {
      out = static_cast<Enum>(named.value);
      return true;
    }
  }
  return false;
}

template <typename Enum, std::size_t N>
const char* NameOf(const Named (&names)[N], Enum value) {
  for (const Named& named : names) {
    if (named.value == static_cast<int>(value)) return named.name;
  }
  return "";
}

// Units of `unit` in one second.
std::int64_t PerSecond(EpochUnit unit) {
  switch (unit) {
    case EpochUnit::kMillis:
      return 1000;
    case EpochUnit::kMicros:
      return 1000000;
    case EpochUnit::kNanos:
      return 1000000000;
    // Seconds, and kUndecided too, count one per second.
    default:
      return 1;
  }
}

// Reads exactly two ASCII digits from `at`; a text too short for them is refused before it is
// indexed, and `value` is then left as it was.
bool TwoDigits(std::string_view text, std::size_t at, int& value) {
  if (at + 2 > text.size()) return false;
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

}  // namespace

bool ParseTimeFormat(std::string_view text, TimeFormat& format) {
  return FindName(kTimeFormats, text, format);
}

const char* TimeFormatName(TimeFormat format) {
  return NameOf(kTimeFormats, format);
}

bool FitsTime(std::int32_t value, TimeFormat format) {
  switch (format) {
    case TimeFormat::kSeconds:
      // 86400, the midnight that ends the day, is allowed here, while the clock forms stop before
      // 240000 and 2400.
      return value >= 0 && value <= 86400;
    case TimeFormat::kHhmmss:
      // The pairs of digits are checked apart: 93060 fails on its seconds (60), 96000 on its
      // minutes (60).
      return value >= 0 && value < 240000 && value % 100 < 60 &&
             value / 100 % 100 < 60;
    case TimeFormat::kHhmm:
      return value >= 0 && value < 2400 && value % 100 < 60;
    default:
      return false;
  }
}

// Does no checking, so FitsTime must have accepted the value first. 93015 as HHMMSS gives 9 * 3600
// + 30 * 60 + 15 = 34215; 930 as HHMM gives 34200.
std::int32_t TimeSeconds(std::int32_t value, TimeFormat format) {
  switch (format) {
    case TimeFormat::kHhmmss:
      return value / 10000 * 3600 + value / 100 % 100 * 60 + value % 100;
    case TimeFormat::kHhmm:
      return value / 100 * 3600 + value % 100 * 60;
    default:
      return value;
  }
}

void TimeColumn::AddSlow(std::int32_t value, std::string_view written) {
  m_differ = true;
  const bool padded = written.size() > 1 && written[0] == '0';
  // The flags can only go from true to false, so the order of the values does not matter. "0930"
  // is padded and 4 long, which leaves HHMM alone; an unpadded 93000 is above 86400 and 2400,
  // which leaves HHMMSS; an unpadded 1234 strikes out nothing.
  m_seconds = m_seconds && !padded && FitsTime(value, TimeFormat::kSeconds);
  m_hhmmss = m_hhmmss && (!padded || written.size() == 6) &&
             FitsTime(value, TimeFormat::kHhmmss);
  m_hhmm = m_hhmm && (!padded || written.size() == 4) &&
           FitsTime(value, TimeFormat::kHhmm);
}

// A reading survives only if both parts allow it. A fresh TimeColumn changes nothing when merged,
// since its defaults are neutral here.
void TimeColumn::Merge(const TimeColumn& other) {
  m_values = m_values || other.m_values;
  m_differ = m_differ || other.m_differ;
  m_seconds = m_seconds && other.m_seconds;
  m_hhmmss = m_hhmmss && other.m_hhmmss;
  m_hhmm = m_hhmm && other.m_hhmm;
}

bool TimeColumn::Decide(TimeFormat& format, std::string& why) const {
  if (!m_differ) {
    format = TimeFormat::kSeconds;
    return true;
  }
  // How many readings are left: one decides the column, none or several make it an error with its
  // own text.
  const int fits = int{m_seconds} + int{m_hhmmss} + int{m_hhmm};
  if (fits == 1) {
    format = m_seconds  ? TimeFormat::kSeconds
             : m_hhmmss ? TimeFormat::kHhmmss
                        : TimeFormat::kHhmm;
    return true;
  }
  if (fits == 0) {
    why =
        " holds integers that are neither seconds after midnight (0 to 86400) "
        "nor HHMMSS nor HHMM times of day";
    return false;
  }
  std::string readings;
  // Both arrays keep the same order, as the loop pairs them by index.
  const bool fit[] = {m_seconds, m_hhmmss, m_hhmm};
  const char* const names[] = {"seconds after midnight", "HHMMSS", "HHMM"};
  for (int i = 0, shown = 0; i < 3; ++i) {
    if (!fit[i]) continue;
    // At least two readings are left here: two are joined as "A and B", three as "A, B and C".
    readings += shown == 0 ? "" : (shown + 1 == fits ? " and " : ", ");
    readings += names[i];
    ++shown;
  }
  why = " holds integer times that read as " + readings +
        " alike; say which with --time-format seconds|hhmmss|hhmm";
  return false;
}

bool IsCalendarDate(int year, int month, int day) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays below.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The bool adds one day to February in leap years: 29 is allowed in 2000 and 2024, not in 1900.
  return day <= kDays[month - 1] + (month == 2 && leap);
}

bool IsCalendarDate(std::int32_t yyyymmdd) {
  return yyyymmdd > 0 &&
         IsCalendarDate(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100);
}

// The civil calendar in days, by eras of 400 years (146097 days), so that
// every division is of a value not below 0.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // The year is taken to begin in March, so January and February belong to the year before and a
  // leap day comes last, where it shifts no other month.
  const std::int64_t y = year - (month <= 2);
  const std::int64_t era = y / 400;  // y >= 0 for years 1 to 9999
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;  // March is 0
  // (153 * mp + 2) / 5 is the number of days before month mp: 0 for March, 31 for April, 61 for
  // May.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01: era 4 and doe 135080 give
  // 584388 + 135080, so that date comes out as 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days + 719468;  // days from 0000-03-01, not below 0
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far so that dividing by 365 gives the year of the era. For
  // day 0, doe is 135080 and (135080 - 92 + 3 - 0) / 365 is 369; with era 4 and a January date
  // that makes 1970.
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March start: January and February go back to the following calendar year.
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// The day count is 64 bits wide, so the product does not overflow for valid dates. Seconds of
// 86400 give midnight of the next day.
std::int64_t EpochFromCivil(std::int32_t yyyymmdd, std::int32_t seconds) {
  return DaysFromCivil(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100) *
             kSecondsPerDay +
         seconds;
}

bool CivilFromEpoch(std::int64_t seconds, std::int32_t& yyyymmdd,
                    std::int32_t& timeOfDay) {
  // 0001-01-01 and 10000-01-01 in seconds from 1970.
  constexpr std::int64_t kFirst = -62135596800;
  constexpr std::int64_t kEnd = 253402300800;
  if (seconds < kFirst || seconds >= kEnd) return false;
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so a time before 1970 needs moving to the day below: -1 gives
  // day 0 and rest -1, corrected to day -1 and 86399, the last second of 19691231.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int y, m, d;
  CivilFromDays(days, y, m, d);
  yyyymmdd = y * 10000 + m * 100 + d;
  timeOfDay = static_cast<std::int32_t>(rest);
  return true;
}

bool ParseEpochUnit(std::string_view text, EpochUnit& unit) {
  return FindName(kEpochUnits, text, unit);
}

const char* EpochUnitName(EpochUnit unit) { return NameOf(kEpochUnits, unit); }

EpochUnit EpochBand(std::int64_t value) {
  // The tests run upward, so each one relies on those before it having failed. 1700000000 falls in
  // seconds, 1700000000000 in milliseconds.
  if (value < 100000000) return EpochUnit::kUndecided;
  if (value < 100000000000) return EpochUnit::kSeconds;
  if (value < 100000000000000) return EpochUnit::kMillis;
  if (value < 100000000000000000) return EpochUnit::kMicros;
  return EpochUnit::kNanos;
}

bool EpochSeconds(std::int64_t value, EpochUnit unit, std::int64_t& seconds) {
  const std::int64_t per = PerSecond(unit);
  // The remainder test also holds for negative values: -2000 ms is -2 seconds, while -1500 ms is
  // refused rather than rounded.
  if (value % per != 0) return false;
  seconds = value / per;
  return true;
}

bool ParseOffset(std::string_view text, std::int32_t& seconds) {
  if (text == "Z" || text == "z") {
    seconds = 0;
    return true;
  }
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  int hours = 0, minutes = 0;
  if (!TwoDigits(text, 1, hours)) return false;
  // The exact length picks the form, so trailing text is refused.
  if (text.size() == 3) {
    // +HH
  } else if (text.size() == 6 && text[3] == ':') {
    if (!TwoDigits(text, 4, minutes)) return false;
  } else if (text.size() == 5) {
    if (!TwoDigits(text, 3, minutes)) return false;
  } else {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  // "+05:30" gives 19800 and "-0330" gives -12600; the sign covers hours and minutes together.
  seconds = (hours * 3600 + minutes * 60) * (text[0] == '-' ? -1 : 1);
  return true;
}

}  // namespace kline_io
