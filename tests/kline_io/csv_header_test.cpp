// The CSV loader's header, date and field forms: columns found by name,
// calendar dates and times of day, quoted fields and missing values, and
// every refused form with its one line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "load.h"

namespace {

using kline_io::CsvInfo;
using kline_io::CsvOptions;
using kline_io::LoadCsv;
using kline_io::LoadError;

// The fields of a record as text, prices with %g; NaN as "nan".
std::string Shown(const KDataRecord& r) {
  char line[200];
  std::snprintf(line, sizeof line, "%d %d %g %g %g %g %g", r.nDate, r.nTime,
                r.dOpen, r.dHigh, r.dLow, r.dClose, r.dVolume);
  return line;
}

std::vector<std::string> Load(const std::string& text,
                              const CsvOptions& options, CsvInfo* info,
                              LoadError& error, bool& ok) {
  std::vector<KDataRecord> records;
  ok = LoadCsv(text, options, records, error, info);
  std::vector<std::string> shown;
  for (const KDataRecord& r : records) shown.push_back(Shown(r));
  return shown;
}

// The fault of issue 20: a header in another order was read by position.
TEST(TadataCsvHeader, AReorderedHeaderIsReadByName) {
  std::vector<KDataRecord> records;
  LoadError error;
  ASSERT_TRUE(LoadCsv(
      "date,time,close,open,high,low,volume\n20250102,54000,10.5,10,11,9,100\n",
      records, error))
      << kline_io::Describe(error);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dOpen, 10.0);
  EXPECT_EQ(records[0].dHigh, 11.0);
  EXPECT_EQ(records[0].dLow, 9.0);
  EXPECT_EQ(records[0].dClose, 10.5);
  EXPECT_EQ(records[0].dVolume, 100.0);
}

struct HeaderCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> columns;
  bool closeOnly;
  std::vector<std::string> records;
  std::vector<std::string> ignored;
};

TEST(TadataCsvHeader, ColumnsAreFoundByNameAndTheRestIsIgnored) {
  const HeaderCase cases[] = {
      {"any case, spaces, BOM, quotes",
       "\xEF\xBB\xBF\" Close \",VOLUME , high,Low,oPen,Date,Time\n"
       "5,6,3,2,1,20250102,60\n",
       {},
       false,
       {"20250102 60 1 3 2 5 6"},
       {}},
      {"Yahoo: Adj Close ignored, no time",
       "Date,Open,High,Low,Close,Adj Close,Volume\n"
       "2025-01-02,1,3,0.5,2,1.9,100\n",
       {},
       false,
       {"20250102 0 1 3 0.5 2 100"},
       {"Adj Close"}},
      {"--columns picks Adj Close, Close is then ignored",
       "Date,Open,High,Low,Close,Adj Close,Volume\n"
       "2025-01-02,1,3,0.5,2,1.9,100\n",
       {{"close", "adj close"}},
       false,
       {"20250102 0 1 3 0.5 1.9 100"},
       {"Close"}},
      {"--columns for a name not known",
       "Day,Open,High,Low,Last Price\n2025/01/02,1,3,0.5,2\n",
       {{"date", "Day"}, {"close", "Last Price"}},
       false,
       {"20250102 0 1 3 0.5 2 nan"},
       {}},
      {"MetaTrader-style names",
       "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>,<VOL>\n"
       "X,20250102,09:30,1,3,0.5,2,7\n",
       {},
       false,
       {"20250102 34200 1 3 0.5 2 7"},
       {"<TICKER>"}},
      {"datetime column gives the time of day",
       "timestamp,o,h,l,c,v\n2025-01-02T15:00:00,1,3,0.5,2,7\n"
       "2025-01-02 15:01,1,3,0.5,2,7\n",
       {},
       false,
       {"20250102 54000 1 3 0.5 2 7", "20250102 54060 1 3 0.5 2 7"},
       {}},
      {"pandas to_csv: the unnamed index is the date",
       ",Open,High,Low,Close,Volume\n2025-01-02,1,3,0.5,2,7\n",
       {},
       false,
       {"20250102 0 1 3 0.5 2 7"},
       {}},
      {"R write.csv: row names ignored",
       "\"\",\"Date\",\"Open\",\"High\",\"Low\",\"Close\",\"Volume\"\n"
       "\"1\",\"2025-01-02\",1,3,0.5,2,7\n",
       {},
       false,
       {"20250102 0 1 3 0.5 2 7"},
       {""}},
      {"close series: no open, high or low",
       "Date,Close\n2025-01-02,2\n",
       {},
       true,
       {"20250102 0 nan nan nan 2 nan"},
       {}},
      {"header only", "date,close,open,high,low\n", {}, false, {}, {}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CsvOptions options;
    options.columns = c.columns;
    options.closeOnly = c.closeOnly;
    CsvInfo info;
    LoadError error;
    bool ok;
    const auto records = Load(c.text, options, &info, error, ok);
    ASSERT_TRUE(ok) << kline_io::Describe(error);
    EXPECT_EQ(records, c.records);
    EXPECT_TRUE(info.header);
    EXPECT_EQ(info.ignored, c.ignored);
  }
}

struct FormCase {
  const char* text;
  std::int32_t date;
  std::int32_t time;
};

TEST(TadataCsvHeader, CalendarDatesAndTimesOfDayBecomeIntegers) {
  const FormCase dates[] = {
      {"2025-01-02", 20250102, 0},
      {"2025/01/02", 20250102, 0},
      {"20250102", 20250102, 0},
      {"2024-02-29", 20240229, 0},  // a leap year
      {"2000-02-29", 20000229, 0},
      {"2025-01-02 00:00", 20250102, 0},  // midnight: no time
      {"2025-01-02 15:00", 20250102, 54000},
      {"2025-01-02T09:30:15", 20250102, 34215},
      {"2025/12/31 23:59:59", 20251231, 86399},
      {"0001-01-01", 10101, 0},
  };
  for (const FormCase& c : dates) {
    SCOPED_TRACE(c.text);
    std::vector<KDataRecord> records;
    LoadError error;
    ASSERT_TRUE(LoadCsv(
        std::string("date,close,open,high,low\n") + c.text + ",1,1,1,1\n",
        records, error))
        << kline_io::Describe(error);
    EXPECT_EQ(records.at(0).nDate, c.date);
    EXPECT_EQ(records.at(0).nTime, c.time);
  }
  const FormCase times[] = {
      {"54000", 0, 54000},    {"15:00", 0, 54000},   {"00:00:01", 0, 1},
      {"23:59:59", 0, 86399}, {"150000", 0, 150000},  // integers as they are
  };
  for (const FormCase& c : times) {
    SCOPED_TRACE(c.text);
    std::vector<KDataRecord> records;
    LoadError error;
    ASSERT_TRUE(
        LoadCsv(std::string("1,") + c.text + ",1,1,1,1,1", records, error))
        << kline_io::Describe(error);
    EXPECT_EQ(records.at(0).nTime, c.time);
  }
}

TEST(TadataCsvHeader, QuotedFieldsMissingWordsAndLineEnds) {
  CsvInfo info;
  LoadError error;
  bool ok;
  const auto records = Load(
      "\"date\",\"open\",\"high\",\"low\",\"close\",\"volume\",\"note\"\r\n"
      "\"2025-01-02\",\"1.5\",NA,N/A,null,NaN,\"a, \"\"quoted\"\" note\"\r"
      "20250103,,None,<NA>,#N/A,n/a,\n"
      "20250106,0.1,1e400,-0,2,3,\"\"",
      CsvOptions(), &info, error, ok);
  ASSERT_TRUE(ok) << kline_io::Describe(error);
  EXPECT_EQ(records, (std::vector<std::string>{"20250102 0 1.5 nan nan nan nan",
                                               "20250103 0 nan nan nan nan nan",
                                               "20250106 0 0.1 inf -0 2 3"}));
  EXPECT_EQ(info.ignored, std::vector<std::string>{"note"});
}

struct RefusedCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> columns;
  std::size_t line;
  std::string message;
};

TEST(TadataCsvHeader, RefusedFormsGetOneLineWithTheirPlace) {
  const std::string accepted =
      "; names accepted: date (or datetime, date_time, \"date time\", "
      "timestamp, trade_date, dtyyyymmdd), time, open (or o), high (or h), "
      "low (or l), close (or c, close/last), volume (or vol, vol., v)";
  const std::string header = "Date,Open,High,Low,Close\n";
  const std::string ohlc = ",1,1,1,1\n";
  const RefusedCase cases[] = {
      {"a needed column missing",
       "Date,Open,High,Close\n1,1,1,1\n",
       {},
       1,
       "no low column (a close series needs none); columns found: \"Date\", "
       "\"Open\", \"High\", \"Close\"" +
           accepted},
      {"no date",
       "open,high,low,close\n1,1,1,1\n",
       {},
       1,
       "no date column; columns found: \"open\", \"high\", \"low\", \"close\"" +
           accepted},
      {"a field found twice",
       "Date,Datetime,Open,High,Low,Close\n1,1,1,1,1,1\n",
       {},
       1,
       "columns \"Date\" and \"Datetime\" both give the date; name the one to "
       "read in the column names given; columns found: \"Date\", "
       "\"Datetime\", \"Open\", \"High\", \"Low\", \"Close\"" +
           accepted},
      {"a header that names nothing",
       "Day,Price\n2025-01-02,1\n",
       {},
       1,
       "the first line is neither a record nor a header with a known column "
       "name; columns found: \"Day\", \"Price\"" +
           accepted},
      {"a named column not there",
       header + "2025-01-02" + ohlc,
       {{"close", "Adj Close"}},
       1,
       "no column \"Adj Close\" for the close; columns found: \"Date\", "
       "\"Open\", \"High\", \"Low\", \"Close\"; names accepted: date (or "
       "datetime, date_time, \"date time\", timestamp, trade_date, "
       "dtyyyymmdd), time, open (or o), high (or h), low (or l), \"Adj "
       "Close\" (close), volume (or vol, vol., v)"},
      {"names given, no header",
       "1,0,1,1,1,1,1\n",
       {{"close", "Last"}},
       1,
       "columns are named, but the first line is no header: columns found: "
       "\"1\", \"0\", \"1\", \"1\", \"1\", \"1\", \"1\"; names accepted: date "
       "(or datetime, date_time, \"date time\", timestamp, trade_date, "
       "dtyyyymmdd), time, open (or o), high (or h), low (or l), \"Last\" "
       "(close), volume (or vol, vol., v)"},
      {"an impossible date",
       header + "2025-02-30" + ohlc,
       {},
       2,
       "date \"2025-02-30\" is not a calendar date"},
      {"not a leap year",
       header + "1900-02-29" + ohlc,
       {},
       2,
       "date \"1900-02-29\" is not a calendar date"},
      {"month 13",
       header + "2025/13/01" + ohlc,
       {},
       2,
       "date \"2025/13/01\" is not a calendar date"},
      {"UTC offset",
       header + "2025-01-02 15:00:00+08:00" + ohlc,
       {},
       2,
       "date \"2025-01-02 15:00:00+08:00\" has a UTC offset; times are read "
       "as written, never shifted"},
      {"Z",
       header + "2025-01-02T15:00Z" + ohlc,
       {},
       2,
       "date \"2025-01-02T15:00Z\" has a UTC offset; times are read as "
       "written, never shifted"},
      {"fraction of a second",
       header + "2025-01-02 15:00:00.250" + ohlc,
       {},
       2,
       "date \"2025-01-02 15:00:00.250\" has a fraction of a second, which is "
       "not read"},
      {"hour 24",
       header + "2025-01-02 24:00" + ohlc,
       {},
       2,
       "date \"2025-01-02 24:00\" is not a time of day (00:00:00 to 23:59:59)"},
      {"day first",
       header + "02/01/2025" + ohlc,
       {},
       2,
       "date \"02/01/2025\" is not a date: an integer (yyyymmdd), YYYY-MM-DD "
       "or YYYY/MM/DD, optionally with HH:MM[:SS] after a space or T"},
      {"mixed separators",
       header + "2025-01/02" + ohlc,
       {},
       2,
       "date \"2025-01/02\" is not a date: an integer (yyyymmdd), YYYY-MM-DD "
       "or YYYY/MM/DD, optionally with HH:MM[:SS] after a space or T"},
      {"a time of day twice",
       "date,time,o,h,l,c\n2025-01-02 10:00,36000,1,1,1,1\n",
       {},
       2,
       "date \"2025-01-02 10:00\" has a time of day, and the time column gives "
       "one"},
      {"a time with a fraction",
       "date,time,o,h,l,c\n1,10:00:00.5,1,1,1,1\n",
       {},
       2,
       "time \"10:00:00.5\" has a fraction of a second, which is not read"},
      {"a bad number names its column",
       "Date,Open,High,Low,Adj Close\n1,1,1,1,x\n",
       {{"close", "adj close"}},
       2,
       "close (column 5, \"Adj Close\") \"x\" is not a number"},
      {"a field count other than the header's",
       header + "1,1,1,1\n",
       {},
       2,
       "expected 5 fields (Date,Open,High,Low,Close), found 4"},
      {"an unclosed quote",
       header + "\"2025-01-02,1,1,1,1\n",
       {},
       2,
       "a quoted field is not closed on its line"},
      {"text after a closing quote",
       header + "\"1\"x,1,1,1,1\n",
       {},
       2,
       "text after the closing quote of a field"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    CsvOptions options;
    options.columns = c.columns;
    LoadError error;
    bool ok;
    const auto records = Load(c.text, options, nullptr, error, ok);
    ASSERT_FALSE(ok);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(TadataCsvHeader, ColumnSpecsAreCheckedWhenGiven) {
  CsvOptions options;
  std::string why;
  ASSERT_TRUE(
      kline_io::ParseColumnNames("close=Adj Close, Date =Day", options, why))
      << why;
  EXPECT_EQ(options.columns, (std::vector<std::pair<std::string, std::string>>{
                                 {"close", "Adj Close"}, {"date", "Day"}}));
  const std::pair<const char*, const char*> refused[] = {
      {"price=Close",
       "columns: \"price\" is not a field: date, time, open, "
       "high, low, close, volume"},
      {"close", "columns: \"close\" is not field=name"},
      {"close= ", "columns: no name for the close"},
      {"close=a,close=b", "columns: the close is named twice"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    CsvOptions fresh;
    EXPECT_FALSE(kline_io::ParseColumnNames(text, fresh, why));
    EXPECT_EQ(why, message);
  }
}

}  // namespace
