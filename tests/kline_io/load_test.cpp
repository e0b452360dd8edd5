// The loaders of tadata on bytes in memory: number and integer forms, line
// structure, fault positions, and the raw layout.
#include "load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "detail/thread_pool.h"
#include "raw_record.h"
#include "time_forms.h"

namespace {

using kline_io::CsvInfo;
using kline_io::CsvOptions;
using kline_io::LoadCsv;
using kline_io::LoadError;
using kline_io::LoadRaw;
using tadata_test::Bits;
using tadata_test::RecordBytes;

// The volume that a one-record CSV with `field` as its volume loads to.
bool LoadVolume(const std::string& field, double& volume, LoadError& error) {
  // The first six fields are fixed and valid and there is no header, so the outcome depends on
  // `field` alone. On a refusal `volume` keeps the caller's value and `error` holds the fault.
  std::vector<KDataRecord> records;
  if (!LoadCsv("1,2,3,4,5,6," + field + "\n", records, error)) return false;
  EXPECT_EQ(records.size(), 1u);
  volume = records.at(0).dVolume;
  return true;
}

// One spelling of a number and the double it must load to.
struct NumberCase {
  const char* text;
  double expected;  // compared bit for bit; any NaN matches a NaN
};

TEST(TadataLoadCsv, NumbersAreReadExactlyInEveryAcceptedForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The table covers halves of a number (".5", "5."), both signs of zero, the smallest subnormal,
  // the largest finite double and values past either end. Overflow and underflow are accepted
  // input here, not faults, and keep their sign: "-1e-400" gives -0.0.
  const NumberCase cases[] = {
      {"1.005", 1.005},  // the nearest double, not a rounded decimal
      {"0.1", 0.1},
      {"10.125", 10.125},
      {"1500", 1500.0},
      {"-1", -1.0},
      {"-0", -0.0},
      {"1e+15", 1e15},
      {"2.5E-3", 2.5e-3},
      {".5", 0.5},
      {"5.", 5.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      // Beyond the double range: rounded to an infinity or a zero.
      {"1.7976931348623159e308", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.000001e-320", 0.0},
      {"123456789e99999999999999", inf},
      {"inf", inf},
      {"-inf", -inf},
      {"INF", inf},
      {"Infinity", inf},
      {"nan", nan},
      {"NaN", nan},
      {"-nan", nan},
      {"", nan},  // an empty field is a missing value
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    double volume = 0.0;
    LoadError error;
    ASSERT_TRUE(LoadVolume(c.text, volume, error)) << error.message;
    // NaNs differ in sign and payload, so only being a NaN is checked. All other values go by
    // their bits, because == would take -0.0 for 0.0 and hide a lost sign.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(volume));
    } else {
      EXPECT_EQ(Bits(volume), Bits(c.expected));
    }
  }
}

TEST(TadataLoadCsv, NumbersWithAnythingAroundThemAreRefused) {
  // Several of these start with a valid number ("1e", "1..2", "1_000", "0x10"), so a parser that
  // stops at the first byte it can't use, and doesn't check that the field is used up, would
  // accept them.
  for (const char* text :
       {"+1", " 1", "1 ", "\t1", "1e", "0x10", "1..2", "--1", "abc", "1.2.3",
        "nan(", "infx", "1_000", "\"1\"x", "na", "Null"}) {
    SCOPED_TRACE(text);
    double volume = 0.0;
    LoadError error;
    EXPECT_FALSE(LoadVolume(text, volume, error));
  }
}

// The library's own form (no header, or the writer's): integers are the
// records' values, but a time written with a leading zero is a clock form's.
TEST(TadataLoadCsv, IntegerDatesAndTimesAreTakenAsTheyAre) {
  // These four strings are the ends of messages. The whole message is the column's name, the field
  // in quotes and one of them, put together at the comparison below.
  const std::string notInt = " is not a 32-bit integer";
  const std::string notDate =
      " is not a date: an integer (yyyymmdd), YYYY-MM-DD, YYYY/MM/DD or "
      "YYYY.MM.DD, optionally with HH:MM[:SS] after a space or T and a UTC "
      "offset";
  const std::string padded =
      " has a leading zero, as HHMM and HHMMSS times are written; say which "
      "with --time-format seconds|hhmmss|hhmm";
  const std::string notTime = " is not a time: an integer or HH:MM[:SS]";
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
    bool digits;  // refused as a number too large, not as a form
  };
  // The smallest 32-bit value is written -2147483647 - 1 because 2147483648 doesn't fit an int, so
  // its negation wouldn't be an int constant. The numbers just outside both limits must be
  // refused, not wrapped.
  const Case cases[] = {
      {"20250102", true, 20250102, false},
      {"2147483647", true, 2147483647, false},
      {"-2147483648", true, -2147483647 - 1, false},
      {"0", true, 0, false},
      {"-0", true, 0, false},
      {"007", true, 7, false},
      {"2147483648", false, 0, true},
      {"-2147483649", false, 0, true},
      {"99999999999999999999", false, 0, true},
      {"+5", false, 0, false},
      {"1.0", false, 0, false},
      {"1e3", false, 0, false},
      {"", false, 0, false},
      {" 1", false, 0, false},
      {"0x1F", false, 0, false},
  };
  for (const Case& c : cases) {
    // Each text is tried first as the date and then as the time, with a plain "1" in the other
    // column, so a fault can only come from the text under test.
    for (int field = 0; field < 2; ++field) {
      const std::string date = field == 0 ? c.text : "1";
      const std::string time = field == 1 ? c.text : "1";
      SCOPED_TRACE(date + "," + time);
      std::vector<KDataRecord> records;
      LoadError error;
      const bool ok = LoadCsv(date + "," + time + ",1,1,1,1,1", records, error);
      // A text that is good as a date is still refused as a time if it has more than one character
      // and starts with '0'. So "007" is date 7 but a padded time, while "0" and "-0" pass in both
      // columns. "0x1F" isn't an integer at all and gets the ordinary form message.
      const bool zero =
          field == 1 && c.ok && std::strlen(c.text) > 1 && c.text[0] == '0';
      ASSERT_EQ(ok, c.ok && !zero) << error.message;
      if (ok) {
        EXPECT_EQ(field == 0 ? records[0].nDate : records[0].nTime, c.value);
      } else {
        // The order of the choices matters: padding first, then a number out of range, then the
        // message of the column's accepted forms. "99999999999999999999" is thus told as not
        // 32-bit rather than as not a date.
        EXPECT_EQ(error.message, std::string(field == 0 ? "date" : "time") +
                                     " \"" + c.text + "\"" +
                                     (zero         ? padded
                                      : c.digits   ? notInt
                                      : field == 0 ? notDate
                                                   : notTime));
      }
    }
  }
}

TEST(TadataLoadCsv, FieldsLandInTheirPlacesAndTheRestIsZero) {
  std::vector<KDataRecord> records;
  LoadError error;
  ASSERT_TRUE(LoadCsv("20250102,54000,1.5,2.5,0.5,2,1234\n", records, error));
  // The five prices and volumes differ from one another, so two swapped columns would show. All
  // are exact in binary, which makes == a fair comparison.
  ASSERT_EQ(records.size(), 1u);
  const KDataRecord& r = records[0];
  EXPECT_EQ(r.nDate, 20250102);
  EXPECT_EQ(r.nTime, 54000);
  EXPECT_EQ(r.dOpen, 1.5);
  EXPECT_EQ(r.dHigh, 2.5);
  EXPECT_EQ(r.dLow, 0.5);
  EXPECT_EQ(r.dClose, 2.0);
  EXPECT_EQ(r.dVolume, 1234.0);
  // A value-initialised record supplies the zero bytes to compare with. The reserved parts have no
  // CSV column, so the loader has to clear them itself.
  KDataRecord zero{};
  EXPECT_EQ(std::memcmp(r.reserved4, zero.reserved4, 4), 0);
  EXPECT_EQ(std::memcmp(r.reserved12, zero.reserved12, 4), 0);
  EXPECT_EQ(std::memcmp(r.reserved24, zero.reserved24, 8), 0);
}

// Each record in `text` has its own date, so the list of dates shows which lines became records
// and in what order.
struct LayoutCase {
  const char* name;
  std::string text;
  std::vector<std::int32_t> dates;
};

TEST(TadataLoadCsv, HeaderCommentsBlankLinesAndLineEnds) {
  // In the mixed case "\r\n\r" is one CR LF followed by a lone CR, that is, a line end and then a
  // blank line. Input without any record, even an empty one, loads successfully and gives no
  // records.
  const LayoutCase cases[] = {
      {"header", "date,time,open,high,low,close,volume\n1,0,1,1,1,1,1\n", {1}},
      {"no header", "1,0,1,1,1,1,1\n2,0,1,1,1,1,1\n", {1, 2}},
      {"header after comments and blanks",
       "# c\n\n  \ndate,time,open,high,low,close,volume\n1,0,1,1,1,1,1\n",
       {1}},
      {"comments and blank lines between records",
       "1,0,1,1,1,1,1\n#2,0,1,1,1,1,1\n\n \t \n3,0,1,1,1,1,1\n",
       {1, 3}},
      {"CRLF",
       "date,time,open,high,low,close,volume\r\n1,0,1,1,1,1,1\r\n2,0,1,1,1,1,"
       "1\r\n",
       {1, 2}},
      {"lone CR (old Mac tools)",
       "date,time,open,high,low,close,volume\r1,0,1,1,1,1,1\r2,0,1,1,1,1,1\r",
       {1, 2}},
      {"lone CR, CRLF and LF mixed",
       "1,0,1,1,1,1,1\r2,0,1,1,1,1,1\r\n\r3,0,1,1,1,1,1\n4,0,1,1,1,1,1",
       {1, 2, 3, 4}},
      {"no line end at the end", "1,0,1,1,1,1,1\n2,0,1,1,1,1,1", {1, 2}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "date,time,open,high,low,close,volume\n1,0,1,1,1,1,1\n",
       {1}},
      {"empty input", "", {}},
      {"header only", "date,time,open,high,low,close,volume\n", {}},
      {"only comments", "# nothing\n\n", {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KDataRecord> records(3);  // emptied by the loader
    LoadError error;
    ASSERT_TRUE(LoadCsv(c.text, records, error)) << kline_io::Describe(error);
    std::vector<std::int32_t> dates;
    for (const KDataRecord& r : records) dates.push_back(r.nDate);
    EXPECT_EQ(dates, c.dates);
  }
}

// `line` counts from 1 and `offset` from 0, in bytes from the start of the whole text. The offset
// points to the faulty field, or to the start of the line when the number of fields is wrong.
struct FaultCase {
  const char* name;
  std::string text;
  std::size_t line;
  std::size_t offset;
  std::string message;
};

TEST(TadataLoadCsv, FaultsNameTheLineTheOffsetAndWhatIsWrong) {
  const std::string header = "date,time,open,high,low,close,volume\n";
  const std::string good = "1,0,1,1,1,1,1\n";
  const FaultCase cases[] = {
      {"six fields", header + good + "2,0,1,1,1,1\n", 3, 51,
       "expected 7 fields (date,time,open,high,low,close,volume), found 6"},
      {"eight fields", good + "2,0,1,1,1,1,1,\n", 2, 14,
       "expected 7 fields (date,time,open,high,low,close,volume), found 8"},
      {"one field", "20250102\n", 1, 0,
       "expected 7 fields (date,time,open,high,low,close,volume), found 1"},
      {"a header after a record is a record", good + header, 2, 14,
       "date \"date\" is not a date: an integer (yyyymmdd), YYYY-MM-DD, "
       "YYYY/MM/DD or YYYY.MM.DD, optionally with HH:MM[:SS] after a space or "
       "T and a UTC offset"},
      {"lines counted across comments, blanks and CRLF",
       "# c\r\n\r\n1,0,1,1,1,1,1\r\n1,x,1,1,1,1,1\r\n", 4, 24,
       "time \"x\" is not a time: an integer or HH:MM[:SS]"},
      {"lines counted across lone CRs", "# c\r\r1,0,1,1,1,1,1\r1,x,1,1,1,1,1",
       4, 21, "time \"x\" is not a time: an integer or HH:MM[:SS]"},
      {"bad date", good + "2025-13-02,0,1,1,1,1,1\n", 2, 14,
       "date \"2025-13-02\" is not a calendar date"},
      {"bad open", good + "2,0,1O.5,1,1,1,1\n", 2, 18,
       "open \"1O.5\" is not a number"},
      {"bad high", "2,0,1,+1,1,1,1", 1, 6, "high \"+1\" is not a number"},
      {"bad low", "2,0,1,1, 1,1,1", 1, 8, "low \" 1\" is not a number"},
      {"bad close", "2,0,1,1,1,1e,1", 1, 10, "close \"1e\" is not a number"},
      {"bad volume", "2,0,1,1,1,1,12x", 1, 12,
       "volume \"12x\" is not a number"},
      {"control bytes are shown escaped",
       std::string("2,0,1,1,1,1,\x01\"\\", 15), 1, 12,
       "volume \"\\x01\\x22\\x5c\" is not a number"},
      {"long fields are cut", "2,0,1,1,1,1," + std::string(50, '9') + "z", 1,
       12, "volume \"" + std::string(40, '9') + "\"... is not a number"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KDataRecord> records;
    LoadError error;
    ASSERT_FALSE(LoadCsv(c.text, records, error));
    // Some cases have a good record before the fault. It must not be left in the vector: a failed
    // load gives nothing.
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(TadataLoadCsv, MemoryFollowsTheRecordsNotTheLines) {
  // Blank and comment lines, however many, reserve no record.
  const std::string text = std::string(100000, '\n') + "# c\n\r\n \t\n" +
                           "1,0,1,1,1,1,1\n" + std::string(50000, '\r');
  // The text has over 150,000 lines and one record. Reserving by the number of lines would leave a
  // capacity of that order, so the exact capacity of 1 is what shows that only records are
  // counted.
  std::vector<KDataRecord> records;
  LoadError error;
  ASSERT_TRUE(LoadCsv(text, records, error)) << kline_io::Describe(error);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(records.capacity(), 1u);
}

// The calendar date `days` after 1970-01-01, yyyymmdd.
std::int32_t DayDate(std::int32_t days) {
  int y, m, d;
  kline_io::CivilFromDays(days, y, m, d);
  // Day 0 gives 19700101 and day 31 gives 19700201. Over the 300,000 days used below the years
  // stay at four digits, so each date is eight characters long, which the fixed offsets into a
  // line rely on.
  return y * 10000 + m * 100 + d;
}

// The own form's lines after the first go through the fast line parser,
// which leaves a padded time to the general one: refused there as well.
TEST(TadataLoadCsv, APaddedTimeOfTheOwnFormIsRefusedOnEveryLine) {
  for (const char* header : {"", "date,time,open,high,low,close,volume\n"}) {
    SCOPED_TRACE(header);
    std::vector<KDataRecord> records;
    LoadError error;
    ASSERT_FALSE(LoadCsv(
        std::string(header) + "20250102,0,1,1,1,1,1\n20250102,0930,1,1,1,1,1\n",
        records, error));
    EXPECT_EQ(error.line, header[0] ? 3u : 2u);
    EXPECT_EQ(error.message,
              "time \"0930\" has a leading zero, as HHMM and HHMMSS times are "
              "written; say which with --time-format seconds|hhmmss|hhmm");
    // Once the form is given, the same padded time is valid and is converted to seconds: 0930 is 9
    // * 3600 + 30 * 60 = 34200.
    CsvOptions hhmm;
    hhmm.timeFormat = kline_io::TimeFormat::kHhmm;
    ASSERT_TRUE(
        LoadCsv(std::string(header) +
                    "20250102,0930,1,1,1,1,1\n20250102,1600,1,1,1,1,1\n",
                hhmm, records, error))
        << kline_io::Describe(error);
    EXPECT_EQ(records[0].nTime, 34200);
    EXPECT_EQ(records[1].nTime, 57600);
  }
}

// A text of many megabytes, read in several chunks at once: every line end,
// comments between records, and faults whose line and offset count from
// the start of the whole text.
TEST(TadataLoadCsv, LargeTextsReadInChunksKeepOrderLinesAndOffsets) {
  // The line ends take turns by record. A lone "\r" is followed by a digit or '#', never by "\n",
  // so it can't merge into a CR LF and upset the line count kept here.
  const char* const ends[] = {"\n", "\r\n", "\r"};
  std::string text = "# made by the test\r\ndate,time,o,h,l,c,v\n";
  std::size_t lines = 2;
  std::vector<std::size_t> lineOf, offsetOf;  // of each record
  const std::int32_t count = 300000;
  for (std::int32_t i = 0; i < count; ++i) {
    if (i % 1000 == 999) {
      text += "# a comment\n\n";
      lines += 2;
    }
    // `lines` holds the lines finished so far, the comment and the header at first, so the
    // increment gives this record's own number. The offset is taken before the record is appended
    // and so marks its first byte.
    lineOf.push_back(++lines);
    offsetOf.push_back(text.size());
    text += std::to_string(DayDate(i)) + ",54000,10.25,10.5,9.75,10,1234";
    text += ends[i % 3];
  }
  // Guards the test itself: if the generated text became small, the loads below could pass without
  // being split into several chunks.
  ASSERT_GT(text.size(), std::size_t(9) << 20);
  std::vector<KDataRecord> records;
  LoadError error;
  // 54000 reads as seconds and as HHMMSS (05:40:00) alike: refused at the
  // header's line until the form is given, or one value tells it.
  ASSERT_FALSE(LoadCsv(text, records, error));
  EXPECT_EQ(error.line, 2u);
  // The comment line and its CR LF take 18 + 2 bytes, so the header starts at 20. The fault
  // belongs to the whole column, hence the header's line and not a record's.
  EXPECT_EQ(error.offset, 20u);
  EXPECT_EQ(error.message,
            "time column holds integer times that read as seconds after "
            "midnight and HHMMSS alike; say which with --time-format "
            "seconds|hhmmss|hhmm");
  CsvOptions seconds;
  seconds.timeFormat = kline_io::TimeFormat::kSeconds;
  CsvInfo info;
  // The chunks on workers started for the call, and on pools of a run.
  for (const std::size_t workers :
       {std::size_t(99), std::size_t(0), std::size_t(1), std::size_t(3)}) {
    SCOPED_TRACE(workers);
    std::unique_ptr<kline_io::detail::ThreadPool> pool;
    // 99 is only a marker for "no pool": the pointer then stays null. The other values are the
    // worker counts of a pool passed in, zero included, and each must give the same records.
    if (workers != 99) pool.reset(new kline_io::detail::ThreadPool(workers));
    ASSERT_TRUE(LoadCsv(text, seconds, records, error, &info, pool.get()))
        << kline_io::Describe(error);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(count));
    // The capacity equals the size even though several chunks fill the vector, so the records are
    // neither over-reserved nor grown by doubling.
    EXPECT_EQ(records.capacity(), records.size());
    // ASSERT rather than EXPECT stops at the first wrong record instead of printing up to 300,000
    // failures.
    for (std::int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(records[static_cast<std::size_t>(i)].nDate, DayDate(i));
      ASSERT_EQ(records[static_cast<std::size_t>(i)].nTime, 54000);
    }
    EXPECT_EQ(records.back().dVolume, 1234.0);
  }
  // A value of the last chunk that only HHMMSS fits decides for the
  // chunks before it too.
  std::string told = text;
  // The time starts 9 bytes into the line, after eight date digits and a comma. Replacing its five
  // digits with "15300" and inserting a "0" at 14 makes 153000: 15:30:00 as HHMMSS, but more than
  // the 86400 seconds of a day.
  told.replace(offsetOf[count - 2] + 9, 5, "15300");
  told.insert(offsetOf[count - 2] + 14, "0");
  ASSERT_TRUE(LoadCsv(told, CsvOptions(), records, error, &info))
      << kline_io::Describe(error);
  // The first record still says 54000, now read as 05:40:00, which is 20400 seconds. If each chunk
  // chose its own form, it would have stayed at 54000.
  EXPECT_EQ(records[0].nTime, 5 * 3600 + 40 * 60);
  EXPECT_EQ(records[count - 2].nTime, 15 * 3600 + 30 * 60);
  EXPECT_EQ(info.notes.back(), "time column: integer times read as HHMMSS");

  // Faults late in the text and in two places: the first is told.
  for (std::size_t bad :
       {std::size_t(count - 1), std::size_t(200000), std::size_t(5)}) {
    SCOPED_TRACE(bad);
    std::string faulty = text;
    // Overwriting the first digit of the date keeps the text's length, so the recorded offsets of
    // all lines stay right.
    faulty[offsetOf[bad]] = 'x';
    // With a second fault near the end, a later chunk may meet its fault before the first chunk is
    // done. The one told must still be the first in the text, not the first found.
    if (bad == 5) faulty[offsetOf[count - 2]] = 'x';
    ASSERT_FALSE(LoadCsv(faulty, seconds, records, error));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(error.line, lineOf[bad]);
    EXPECT_EQ(error.offset, offsetOf[bad]);
  }
}

// A CSV fault is placed by its line, a raw one by its byte.
TEST(TadataLoadError, DescribeNamesLineOrByte) {
  std::vector<KDataRecord> records;
  LoadError csv;
  ASSERT_FALSE(
      LoadCsv("date,time,open,high,low,close,volume\n"
              "101,0,1,1,1,1,1\n"
              "102,0,1,1,1,1\n",
              records, csv));
  // rfind with position 0 can match only at the start, so this tests for a prefix without
  // searching the rest of the message.
  EXPECT_EQ(kline_io::Describe(csv).rfind("line 3: ", 0), 0u)
      << kline_io::Describe(csv);
  LoadError raw;
  // 130 bytes are two whole records of 64 and 2 bytes over, so the fault is placed at byte 128.
  ASSERT_FALSE(LoadRaw(std::string(130, '\0'), records, raw));
  EXPECT_EQ(kline_io::Describe(raw).rfind("byte 128: ", 0), 0u)
      << kline_io::Describe(raw);
}

TEST(TadataLoadRaw, RecordsAreReadInOrderWhateverTheUnreadBytesHold) {
  // The values follow the CSV's order: date, time, open, high, low, close, volume. The second
  // record has negative dates, an infinity and a NaN to show that raw values are taken as stored,
  // without the checks of the CSV loader.
  const std::string bytes =
      RecordBytes(20250102, 54000, 10.0, 10.5, 9.8, 10.25, 1500.0, 0xff) +
      RecordBytes(-1, -2, -std::numeric_limits<double>::infinity(), 1e300,
                  5e-324, std::numeric_limits<double>::quiet_NaN(), -0.0, 0xa5);
  std::vector<KDataRecord> records;
  LoadError error;
  ASSERT_TRUE(LoadRaw(bytes, records, error));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].nDate, 20250102);
  EXPECT_EQ(records[0].nTime, 54000);
  EXPECT_EQ(records[0].dVolume, 1500.0);
  EXPECT_EQ(records[0].dClose, 10.25);
  EXPECT_EQ(records[0].dOpen, 10.0);
  EXPECT_EQ(records[0].dHigh, 10.5);
  EXPECT_EQ(records[0].dLow, 9.8);
  EXPECT_EQ(records[1].nDate, -1);
  EXPECT_EQ(records[1].nTime, -2);
  EXPECT_EQ(Bits(records[1].dVolume), Bits(-0.0));
  EXPECT_TRUE(std::isnan(records[1].dClose));
  EXPECT_EQ(records[1].dOpen, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(records[1].dHigh, 1e300);
  EXPECT_EQ(records[1].dLow, 5e-324);
}

TEST(TadataLoadRaw, SizesThatAreNotWholeRecordsAreRefusedAtTheTail) {
  // `offset` is the size rounded down to a multiple of 64, where the incomplete record begins: 65
  // gives 64, and 63 gives 0.
  struct Case {
    std::size_t size;
    std::size_t offset;
  };
  for (const Case& c : {Case{1, 0}, Case{63, 0}, Case{65, 64}, Case{130, 128},
                        Case{64 * 5 + 10, 64 * 5}}) {
    SCOPED_TRACE(c.size);
    std::vector<KDataRecord> records(2);
    LoadError error;
    ASSERT_FALSE(LoadRaw(std::string(c.size, '\0'), records, error));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(error.line, 0u);
    EXPECT_EQ(error.offset, c.offset);
    EXPECT_EQ(error.message,
              "incomplete record of " + std::to_string(c.size - c.offset) +
                  " bytes at the end: the size, " + std::to_string(c.size) +
                  " bytes, is not a multiple of 64");
  }
  std::vector<KDataRecord> records(2);
  LoadError error;
  EXPECT_TRUE(LoadRaw("", records, error));
  EXPECT_TRUE(records.empty());
  // Any 192 bytes make three records, since only the size can be at fault. Empty input is likewise
  // a whole number of records, namely none.
  EXPECT_TRUE(LoadRaw(std::string(64 * 3, '\x7f'), records, error));
  EXPECT_EQ(records.size(), 3u);
}

}  // namespace

namespace {

TEST(TadataViewRaw, AlignedRecordsAreUsedInPlaceOthersCopied) {
  const std::string bytes = RecordBytes(7, 1, 1, 2, 0.5, 1.5, 10) +
                            RecordBytes(8, 2, 2, 3, 1.5, 2.5, 20);
  // The bytes go into an InputBuffer because its storage is aligned for KDataRecord, which using
  // them in place requires. Filling takes three steps in this order: reserve, write at End(), then
  // report the count with Added().
  kline_io::InputBuffer input;
  input.Reserve(bytes.size());
  std::memcpy(input.End(), bytes.data(), bytes.size());
  input.Added(bytes.size());

  // Starts with three stale records, so that the empty check below proves the call cleared them
  // although it had no use for the copy.
  std::vector<KDataRecord> copy(3);
  kline_io::RecordSpan span;
  LoadError error;
  ASSERT_TRUE(kline_io::ViewRaw(input.View(), copy, span, error));
  // Equal addresses are the proof that nothing was copied. The span then refers to the input's own
  // bytes and is good only as long as these stay where they are.
  EXPECT_EQ(static_cast<const void*>(span.data),
            static_cast<const void*>(input.View().data()));
  EXPECT_TRUE(copy.empty());
  ASSERT_EQ(span.size, 2u);
  EXPECT_EQ(span.data[1].nDate, 8);
  EXPECT_EQ(span.data[1].dClose, 2.5);

  // One byte off: not aligned for the records, so loaded into the copy.
  std::string shifted = " " + bytes;
  // Dropping the leading space moves the records to an odd address, where a KDataRecord can't be
  // read in place.
  ASSERT_TRUE(kline_io::ViewRaw(std::string_view(shifted).substr(1), copy, span,
                                error));
  // Here the span points into `copy`, so changing or destroying that vector ends the span's use.
  EXPECT_EQ(span.data, copy.data());
  ASSERT_EQ(span.size, 2u);
  EXPECT_EQ(span.data[0].nDate, 7);
  EXPECT_EQ(span.data[0].dVolume, 10.0);

  // A partial record fails as LoadRaw does, in place or not.
  for (std::string_view view : {input.View().substr(0, 100),
                                std::string_view(shifted).substr(1, 100)}) {
    ASSERT_FALSE(kline_io::ViewRaw(view, copy, span, error));
    // Both outputs still hold the result of an earlier successful call. A failure has to reset
    // them, or the caller could go on with old records.
    EXPECT_EQ(span.data, nullptr);
    EXPECT_EQ(span.size, 0u);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(kline_io::Describe(error),
              "byte 64: incomplete record of 36 bytes at the end: the size, "
              "100 bytes, is not a multiple of 64");
  }
}

TEST(TadataInputBuffer, GrowsKeepingItsBytes) {
  kline_io::InputBuffer input;
  EXPECT_EQ(input.Size(), 0u);
  EXPECT_EQ(input.Room(), 0u);
  input.Reserve(10);
  EXPECT_GE(input.Room(), 10u);
  std::memcpy(input.End(), "0123456789", 10);
  input.Added(10);
  input.Reserve(1000);
  // Reserve takes a total, not an addition: with 10 of 1000 bytes used, only 990 more are
  // promised. ReserveMore below counts from the bytes already held.
  EXPECT_GE(input.Room(), 990u);
  std::memcpy(input.End(), "abc", 3);
  input.Added(3);
  EXPECT_EQ(input.View(), "0123456789abc");
  // The alignment must hold after growth too, since ViewRaw uses records in place only at an
  // aligned address.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(input.View().data()) %
                alignof(KDataRecord),
            0u);
  input.ReserveMore(5000);
  EXPECT_GE(input.Room(), 5000u);
  EXPECT_EQ(input.View(), "0123456789abc");
  // Sizes beyond the address space are refused, never wrapped around.
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  EXPECT_THROW(input.Reserve(huge), std::bad_alloc);
  // With 13 bytes held, the sum 13 + (max - 5) would wrap around to 7 and look like a small
  // request that already fits. Both refusals must leave the held bytes as they were.
  EXPECT_THROW(input.ReserveMore(huge - 5), std::bad_alloc);
  EXPECT_EQ(input.View(), "0123456789abc");
  // Release gives up the storage as well as the contents, hence no room is left and a new Reserve
  // is needed before writing again.
  input.Release();
  EXPECT_EQ(input.View(), "");
  EXPECT_EQ(input.Room(), 0u);
}

}  // namespace
