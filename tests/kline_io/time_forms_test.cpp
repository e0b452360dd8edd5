// The date and time encodings: the readings of integer times of day and
// their decision over a column, calendar dates, the civil calendar in days,
// epoch units by magnitude, UTC offsets and time zones.
#include "time_forms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zone.h"

namespace {

using kline_io::TimeColumn;
using kline_io::TimeFormat;

struct ColumnCase {
  const char* name;
  // Kept as text because the width counts: 0930 and 930 are the same integer, yet the padded one
  // settles on HHMM.
  std::vector<const char*> values;  // as written
  TimeFormat decided;               // kUndecided: refused
  const char* why;                  // a part of the refusal
};

TEST(KlineIoTimeForms, AnIntegerTimeColumnIsReadAsTheOnlyFormItsValuesFit) {
  // A reading stays possible while each value fits it. In the first case 230000 is above 86400, so
  // seconds drop out. 57600 would be 05:76:00, which rules out HHMMSS, and its five digits rule
  // out HHMM. 54000 fits both as 15:00 in seconds and as 05:40:00, so it is refused. 100000 rules
  // out seconds and 106000, with its minute of 60, HHMMSS, so no reading is left.
  const ColumnCase cases[] = {
      {"hourly HHMMSS: values above 86400",
       {"0", "10000", "100000", "230000"},
       TimeFormat::kHhmmss,
       ""},
      {"HHMMSS written at its width",
       {"000000", "010000", "020000"},
       TimeFormat::kHhmmss,
       ""},
      {"HHMM written at its width",
       {"0930", "1000", "1600"},
       TimeFormat::kHhmm,
       ""},
      {"seconds: minutes of 60 and more",
       {"34200", "34260", "57600"},
       TimeFormat::kSeconds,
       ""},
      {"seconds up to 86400", {"86400", "3600"}, TimeFormat::kSeconds, ""},
      {"values below 60 read alike",
       {"0", "30", "59"},
       TimeFormat::kSeconds,
       ""},
      {"HHMM unpadded fits all three",
       {"930", "1000", "1600"},
       TimeFormat::kUndecided,
       "seconds after midnight, HHMMSS and HHMM alike; say which with "
       "--time-format"},
      {"a daily 15:00 as seconds or 05:40:00",
       {"54000", "54000"},
       TimeFormat::kUndecided,
       "seconds after midnight and HHMMSS alike"},
      {"negative",
       {"-5"},
       TimeFormat::kUndecided,
       "neither seconds after midnight"},
      {"beyond HHMMSS", {"240000"}, TimeFormat::kUndecided, "neither"},
      {"HHMMSS minutes of 60 with a value above 86400",
       {"100000", "106000"},
       TimeFormat::kUndecided,
       "neither"},
      {"a padded value of another width",
       {"00930"},
       TimeFormat::kUndecided,
       "neither"},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    TimeColumn column;
    for (const char* text : c.values) {
      column.Add(std::stoi(text), text);
    }
    TimeFormat format = TimeFormat::kUndecided;
    std::string why;
    const bool decided = column.Decide(format, why);
    // In the table kUndecided stands for a refusal, so a format is compared only where one was
    // decided; a refusal is known by a part of its message.
    EXPECT_EQ(decided, c.decided != TimeFormat::kUndecided) << why;
    if (decided) {
      EXPECT_EQ(format, c.decided);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

TEST(KlineIoTimeForms, ColumnsMergeAsOneColumn) {
  // The pieces of a column read apart decide as the whole column does, in
  // either order: 930 fits all three readings, 100000 only HHMMSS.
  for (const bool hhmmFirst : {true, false}) {
    TimeColumn a, b;
    a.Add(930, "930");
    b.Add(100000, "100000");
    // The column merged into is the one that decides. 930 alone would be refused as ambiguous;
    // with 100000 only HHMMSS is left, since that value is above 86400 and too wide for HHMM.
    TimeColumn& into = hhmmFirst ? a : b;
    into.Merge(hhmmFirst ? b : a);
    TimeFormat format = TimeFormat::kUndecided;
    std::string why;
    EXPECT_TRUE(into.Decide(format, why)) << why;
    EXPECT_EQ(format, TimeFormat::kHhmmss);
  }
  TimeColumn empty, negative;
  EXPECT_TRUE(empty.Empty());
  negative.Add(-1, "-1");
  // An empty column takes over what the other has seen, misfits included: -1 fits no reading, so
  // the merged column is refused.
  empty.Merge(negative);
  EXPECT_FALSE(empty.Empty());
  TimeFormat format;
  std::string why;
  EXPECT_FALSE(empty.Decide(format, why));
}

TEST(KlineIoTimeForms, TimesConvertToSecondsAfterMidnight) {
  // 93000 splits into 9, 30 and 0, that is 9 * 3600 + 30 * 60 = 34200; 930 as HHMM gives the same,
  // and 2359 stops at 86340 because HHMM has no seconds.
  EXPECT_EQ(kline_io::TimeSeconds(93000, TimeFormat::kHhmmss), 34200);
  EXPECT_EQ(kline_io::TimeSeconds(235959, TimeFormat::kHhmmss), 86399);
  EXPECT_EQ(kline_io::TimeSeconds(930, TimeFormat::kHhmm), 34200);
  EXPECT_EQ(kline_io::TimeSeconds(2359, TimeFormat::kHhmm), 86340);
  EXPECT_EQ(kline_io::TimeSeconds(54000, TimeFormat::kSeconds), 54000);
  TimeFormat format;
  EXPECT_TRUE(kline_io::ParseTimeFormat("hhmm", format));
  EXPECT_EQ(format, TimeFormat::kHhmm);
  EXPECT_FALSE(kline_io::ParseTimeFormat("HHMM", format));
  EXPECT_STREQ(kline_io::TimeFormatName(TimeFormat::kHhmmss), "hhmmss");
}

TEST(KlineIoTimeForms, CalendarDatesAndTheirDaysAgreeOverEveryYear) {
  // Every day of years 1 to 9999 in order: the days count up by one, back
  // to the same date, and each is a calendar date.
  std::int64_t days = kline_io::DaysFromCivil(1, 1, 1);
  int y = 1, m = 1, d = 1;
  std::int64_t count = 0;
  while (y < 10000) {
    ASSERT_TRUE(kline_io::IsCalendarDate(y * 10000 + m * 100 + d));
    ASSERT_EQ(kline_io::DaysFromCivil(y, m, d), days);
    int y2, m2, d2;
    kline_io::CivilFromDays(days, y2, m2, d2);
    ASSERT_TRUE(y2 == y && m2 == m && d2 == d) << y << "-" << m << "-" << d;
    ++days;
    ++count;
    // The calendar check itself finds the month's end: after 2023-02-28 the day 29 is refused, so
    // the walk goes on at 2023-03-01. A wrong leap rule shared by all three functions would pass
    // unseen here, which is why the total is checked below.
    if (!kline_io::IsCalendarDate(y, m, ++d)) {
      d = 1;
      if (++m == 13) m = 1, ++y;
    }
  }
  // 9999 * 365 = 3649635 days, and 2499 - 99 + 24 = 2424 leap days.
  EXPECT_EQ(count, 3652059);  // 9999 years of 365.2425 days
  EXPECT_EQ(kline_io::DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(kline_io::DaysFromCivil(2000, 3, 1), 11017);
  // Read as year, month and day digits, 36796 has month 67 and day 96, and 1735776000 month 60 and
  // day 0, so numbers of other kinds do not pass as dates.
  for (const std::int32_t bad : {20000230, 20010229, 19001329, 20250100,
                                 20251301, 36796, 1735776000, 0, -20250102}) {
    EXPECT_FALSE(kline_io::IsCalendarDate(bad)) << bad;
  }
  EXPECT_TRUE(kline_io::IsCalendarDate(20000229));
  EXPECT_TRUE(kline_io::IsCalendarDate(20240229));
}

TEST(KlineIoTimeForms, EpochValuesGiveUtcDatesAndTimes) {
  std::int32_t date, time;
  ASSERT_TRUE(kline_io::CivilFromEpoch(1735776000, date, time));
  EXPECT_EQ(date, 20250102);
  EXPECT_EQ(time, 0);
  // One second before 1970 belongs to the day before: the division into days must round down, not
  // towards zero.
  ASSERT_TRUE(kline_io::CivilFromEpoch(-1, date, time));
  EXPECT_EQ(date, 19691231);
  EXPECT_EQ(time, 86399);
  EXPECT_EQ(kline_io::EpochFromCivil(20250102, 34200), 1735776000 + 34200);
  EXPECT_FALSE(kline_io::CivilFromEpoch(253402300800, date, time));
  ASSERT_TRUE(kline_io::CivilFromEpoch(253402300799, date, time));
  EXPECT_EQ(date, 99991231);

  using kline_io::EpochUnit;
  // The bands meet at 1e8, 1e11, 1e14 and 1e17, a factor of 1000 apart as the units are. Below 1e8
  // nothing is decided, which keeps eight-digit dates such as 20250102 out; the negative value is
  // undecided too.
  const struct {
    std::int64_t value;
    EpochUnit unit;
  } bands[] = {{99999999, EpochUnit::kUndecided},
               {-1735776000, EpochUnit::kUndecided},
               {100000000, EpochUnit::kSeconds},
               {1735776000, EpochUnit::kSeconds},
               {99999999999, EpochUnit::kSeconds},
               {100000000000, EpochUnit::kMillis},
               {1735776000000, EpochUnit::kMillis},
               {100000000000000, EpochUnit::kMicros},
               {1735776000000000, EpochUnit::kMicros},
               {100000000000000000, EpochUnit::kNanos},
               {1735776000000000000, EpochUnit::kNanos}};
  for (const auto& band : bands) {
    EXPECT_EQ(kline_io::EpochBand(band.value), band.unit) << band.value;
  }
  std::int64_t seconds = 0;
  EXPECT_TRUE(
      kline_io::EpochSeconds(1735776000000, EpochUnit::kMillis, seconds));
  EXPECT_EQ(seconds, 1735776000);
  EXPECT_TRUE(kline_io::EpochSeconds(-1000, EpochUnit::kMillis, seconds));
  EXPECT_EQ(seconds, -1);
  // Half a second left over is refused, not rounded; so is the single nanosecond below.
  EXPECT_FALSE(
      kline_io::EpochSeconds(1735776000500, EpochUnit::kMillis, seconds));
  EXPECT_FALSE(
      kline_io::EpochSeconds(1735776000000000001, EpochUnit::kNanos, seconds));
  EpochUnit unit;
  EXPECT_TRUE(kline_io::ParseEpochUnit("us", unit));
  EXPECT_EQ(unit, EpochUnit::kMicros);
  EXPECT_FALSE(kline_io::ParseEpochUnit("sec", unit));
}

TEST(KlineIoTimeForms, OffsetsAreSecondsEastOfUtc) {
  // +0530 is 5 * 3600 + 30 * 60 = 19800. Hours may stand alone, as in -03, but a missing sign, a
  // single hour digit or a trailing blank is refused.
  const struct {
    const char* text;
    bool ok;
    std::int32_t seconds;
  } cases[] = {
      {"Z", true, 0},         {"+02:00", true, 7200}, {"-05:00", true, -18000},
      {"+0530", true, 19800}, {"-03", true, -10800},  {"+00:00", true, 0},
      {"+24:00", false, 0},   {"+02:60", false, 0},   {"+2:00", false, 0},
      {"02:00", false, 0},    {"+02:00 ", false, 0},  {"", false, 0},
      {"UTC", false, 0}};
  for (const auto& c : cases) {
    // A value that no case expects, so a parse that succeeds without setting the result is
    // noticed.
    std::int32_t seconds = 12345;
    EXPECT_EQ(kline_io::ParseOffset(c.text, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST(KlineIoZone, LocalTimesFollowTheZonesRules) {
  kline_io::Zone zone;
  std::string why;
  // Without the database Find must say so; the conversions cannot be tested then, so the test ends
  // early.
  if (!kline_io::Zone::Available()) {
    EXPECT_FALSE(zone.Find("Europe/Berlin", why));
    EXPECT_EQ(why, "needs a time-zone database, which this build has not");
    return;
  }
  ASSERT_TRUE(zone.Find("Europe/Berlin", why)) << why;
  // Winter +1, summer +2: 2025-03-30 01:00 UTC is 03:00 local.
  EXPECT_EQ(zone.Local(1735776000), 1735776000 + 3600);
  // At this second Berlin's clocks go from 01:59:59 to 03:00:00; the next line takes the second
  // before, still at +1.
  EXPECT_EQ(zone.Local(1743296400), 1743296400 + 7200);
  EXPECT_EQ(zone.Local(1743296399), 1743296399 + 3600);
  ASSERT_TRUE(zone.Find("America/New_York", why)) << why;
  EXPECT_EQ(zone.Local(1735776000), 1735776000 - 5 * 3600);
  // A fresh object, so that Found tells of the failed search and not of New York.
  kline_io::Zone unknown;
  EXPECT_FALSE(unknown.Find("Nowhere/City", why));
  EXPECT_EQ(why, "is not a zone of the system's time-zone database");
  EXPECT_FALSE(unknown.Found());
}

}  // namespace
