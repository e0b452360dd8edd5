// The CSV loader's header, date and field forms: columns found by name,
// calendar dates and times of day, quoted fields and missing values, and
// every refused form with its one line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "load.h"
#include "time_forms.h"
#include "zone.h"

namespace {

using kline_io::CsvInfo;
using kline_io::CsvOptions;
using kline_io::LoadCsv;
using kline_io::LoadError;

// The fields of a record as text, prices with %g; NaN as "nan".
std::string Shown(const KDataRecord& r) {
  // Two integers of at most 11 characters and five %g numbers of at most 13 fit well within 200,
  // so snprintf cuts nothing off.
  char line[200];
  // %g keeps six significant digits, so two prices that differ only beyond those look the same
  // here. It does keep the sign of a negative zero and shows an overflowed price as "inf", which
  // the tests below rely on.
  std::snprintf(line, sizeof line, "%d %d %g %g %g %g %g", r.nDate, r.nTime,
                r.dOpen, r.dHigh, r.dLow, r.dClose, r.dVolume);
  return line;
}

// Runs LoadCsv and turns what it left in the record list into text, after a failure as well, so
// that the tests of refused input can check that the list is empty. `ok` is set on every call;
// `info` may be null when the caller has no use for the notes.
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
  // The five values differ from one another, so any two columns swapped would show. Read by
  // position, the open would be 10.5, the value that the header gives to the close.
  std::vector<KDataRecord> records;
  LoadError error;
  ASSERT_TRUE(LoadCsv(
      "date,time,close,open,high,low,volume\n20250102,57600,10.5,10,11,9,100\n",
      records, error))
      << kline_io::Describe(error);
  // An assertion that ends the test, because the lines after it index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dOpen, 10.0);
  EXPECT_EQ(records[0].dHigh, 11.0);
  EXPECT_EQ(records[0].dLow, 9.0);
  EXPECT_EQ(records[0].dClose, 10.5);
  EXPECT_EQ(records[0].dVolume, 100.0);
}

// One accepted text with what the loader should make of it. `columns` pairs a field with the
// header name to read it from, and `records` are in the form that Shown writes.
struct HeaderCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> columns;
  bool closeOnly;
  std::vector<std::string> records;
  // Names of the columns that no field was read from, spelled as in the header; an unnamed column
  // is an empty string.
  std::vector<std::string> ignored;
};

// Besides the order of the columns this pins down which column wins. An unnamed first column is
// the date when no other column gives one, as in the pandas case, and is ignored when a Date
// column is there, as in the R case. A name given in `columns` takes the field away from the
// column that would otherwise have it, so Close ends up among the ignored ones.
TEST(TadataCsvHeader, ColumnsAreFoundByNameAndTheRestIsIgnored) {
  // In the first case the row 5,6,3,2,1,20250102,60 is close, volume, high, low, open, date and
  // time, which Shown puts in its own order as 20250102 60 1 3 2 5 6. Where the header has no
  // volume column the volume is 0, and where a close series has no open, high or low these are
  // NaN. Two ',' against two ';' in a header are a tie, which goes to ','. A header with no
  // records after it is a success with an empty list.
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
       {"20250102 0 1 3 0.5 2 0"},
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
       {"20250102 0 nan nan nan 2 0"},
       {}},
      {"--columns names match in any case",
       "Date,Close,SIZE\n2025-01-02,2,7\n",
       {{"volume", "size"}},
       true,
       {"20250102 0 nan nan nan 2 7"},
       {}},
      {"a frame saved with its old index: the first unnamed is the date",
       ",Unnamed: 0,Open,High,Low,Close\n2025-01-02,0,1,3,0.5,2\n",
       {},
       false,
       {"20250102 0 1 3 0.5 2 0"},
       {"Unnamed: 0"}},
      {"as many ',' as ';' in the header: ','",
       "Date,Close;EUR,Volume;EUR\n2025-01-02,2,7\n",
       {{"close", "Close;EUR"}, {"volume", "Volume;EUR"}},
       true,
       {"20250102 0 nan nan nan 2 7"},
       {}},
      {"header only", "date,close,open,high,low\n", {}, false, {}, {}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CsvOptions options;
    // The pairs go straight into the options here; how they are parsed from text is tested on its
    // own at the end.
    options.columns = c.columns;
    options.closeOnly = c.closeOnly;
    CsvInfo info;
    LoadError error;
    // Left without a value, since Load assigns it before it returns.
    bool ok;
    const auto records = Load(c.text, options, &info, error, ok);
    // The message of the loader is printed on failure, which tells more than the mismatch of the
    // records would.
    ASSERT_TRUE(ok) << kline_io::Describe(error);
    EXPECT_EQ(records, c.records);
    EXPECT_TRUE(info.header);
    EXPECT_EQ(info.ignored, c.ignored);
  }
}

// One date or time as written and the two integers it should become: the date as yyyymmdd, the
// time as seconds after midnight, 0 where there is none.
struct FormCase {
  const char* text;
  std::int32_t date;
  std::int32_t time;
};

// Dates are tried in a file with a header and times in one without, so both ways into the loader
// are covered. The prices are all 1, because only the date and time are looked at.
TEST(TadataCsvHeader, CalendarDatesAndTimesOfDayBecomeIntegers) {
  // The time is hours * 3600 + minutes * 60 + seconds: 09:30:15 gives 32400 + 1800 + 15 = 34215.
  // The date is year * 10000 + month * 100 + day, so year 1 gives 10101, with no leading zeros.
  // 2000 is a leap year because it divides by 400.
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
    // at() throws on an empty list, so a load that succeeds without a record fails the test
    // instead of reading past the end.
    EXPECT_EQ(records.at(0).nDate, c.date);
    EXPECT_EQ(records.at(0).nTime, c.time);
  }
  // These lines have no header, so the seven fields are read by position: date, time, open, high,
  // low, close, volume. An integer time is then kept as written, and 150000 is not turned into
  // 15:00:00. The `date` of the table is not checked in this half.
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

// Four rows in one text, each ended differently: by CR LF, by CR alone, by LF, and by the end of
// the text. A loader that knew only LF would run the first record into the second.
TEST(TadataCsvHeader, QuotedFieldsMissingWordsAndLineEnds) {
  CsvInfo info;
  LoadError error;
  bool ok;
  // The quoted note holds a ',' and doubled quotes; splitting at that ',' would give the row one
  // field too many. An empty field counts as missing just like NA or None. 1e400 is beyond the
  // range of a double and is read as infinity, not refused, and -0 keeps its sign.
  const auto records = Load(
      "\"date\",\"open\",\"high\",\"low\",\"close\",\"volume\",\"note\"\r\n"
      "\"2025-01-02\",\"1.5\",NA,N/A,null,NaN,\"a, \"\"quoted\"\" note\"\r"
      "20250103,,None,<NA>,#N/A,n/a,\n"
      "20250106,0.1,1e400,-0,2,3,\"\"",
      CsvOptions(), &info, error, ok);
  ASSERT_TRUE(ok) << kline_io::Describe(error);
  // A missing word in the volume column gives NaN, unlike a file with no volume column, which
  // gives 0.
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

// The messages are compared whole, so a new accepted column name or a changed word in the loader
// has to be changed here as well.
TEST(TadataCsvHeader, RefusedFormsGetOneLineWithTheirPlace) {
  // The common ending of the header errors. It holds only while no column name is given: a given
  // name replaces the accepted names of its field in the list, as in "Adj Close" (close), so those
  // cases write the ending out in full.
  const std::string accepted =
      "; names accepted: date (or datetime, date_time, \"date time\", "
      "timestamp, trade_date, dtyyyymmdd, epoch, unix, unix_time, open_time, "
      "\"open time\"), time, open (or o), high (or h), "
      "low (or l), close (or c, close/last), volume (or vol, vol., v)";
  const std::string header = "Date,Open,High,Low,Close\n";
  // Starts with a comma because it is put straight after the date under test, which leaves the
  // date as the only thing that can be wrong in the row.
  const std::string ohlc = ",1,1,1,1\n";
  // The rows go from faults of the header to faults of one field. 1900 divides by 100 but not by
  // 400, so it has no 29 February. 24:00 is refused as a time of day. An offset is accepted only
  // after a date with a time, because a date alone has no moment to move. Where the header's name
  // is not the field's own, the message adds the column, as in close (column 5, "Adj Close").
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
       "dtyyyymmdd, epoch, unix, unix_time, open_time, \"open time\"), time, "
       "open (or o), high (or h), low (or l), \"Adj "
       "Close\" (close), volume (or vol, vol., v)"},
      {"names given, no header",
       "1,0,1,1,1,1,1\n",
       {{"close", "Last"}},
       1,
       "columns are named, but the first line is no header: columns found: "
       "\"1\", \"0\", \"1\", \"1\", \"1\", \"1\", \"1\"; names accepted: date "
       "(or datetime, date_time, \"date time\", timestamp, trade_date, "
       "dtyyyymmdd, epoch, unix, unix_time, open_time, \"open time\"), time, "
       "open (or o), high (or h), low (or l), \"Last\" "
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
      {"an offset of another form",
       header + "2025-01-02 15:00:00+8" + ohlc,
       {},
       2,
       "date \"2025-01-02 15:00:00+8\" has a UTC offset that is not +HH:MM, "
       "-HH:MM, +HHMM, +HH or Z"},
      {"an offset on a date alone",
       header + "2025-01-02Z" + ohlc,
       {},
       2,
       "date \"2025-01-02Z\" has a UTC offset, which is read only with a "
       "date before the time"},
      {"fraction of a second",
       header + "2025-01-02 15:00:00.250" + ohlc,
       {},
       2,
       "date \"2025-01-02 15:00:00.250\" has a fraction of a second, which is "
       "not read"},
      {"a '.' and no fraction before an offset",
       header + "2025-01-02 15:00:00.Z" + ohlc,
       {},
       2,
       "date \"2025-01-02 15:00:00.Z\" has more after the time of day"},
      {"hour 24",
       header + "2025-01-02 24:00" + ohlc,
       {},
       2,
       "date \"2025-01-02 24:00\" is not a time of day (00:00:00 to 23:59:59)"},
      {"day first",
       header + "02/01/2025" + ohlc,
       {},
       2,
       "date \"02/01/2025\" is not a date: an integer (yyyymmdd), YYYY-MM-DD, "
       "YYYY/MM/DD or YYYY.MM.DD, optionally with HH:MM[:SS] after a space or "
       "T and a UTC offset"},
      {"mixed separators",
       header + "2025-01/02" + ohlc,
       {},
       2,
       "date \"2025-01/02\" is not a date: an integer (yyyymmdd), YYYY-MM-DD, "
       "YYYY/MM/DD or YYYY.MM.DD, optionally with HH:MM[:SS] after a space or "
       "T and a UTC offset"},
      {"a time of day twice",
       "date,time,o,h,l,c\n2025-01-02 10:00,36000,1,1,1,1\n",
       {},
       2,
       "date \"2025-01-02 10:00\" has a time of day, and the time column gives "
       "one"},
      {"a time with a fraction",
       "date,time,o,h,l,c\n20250102,10:00:00.5,1,1,1,1\n",
       {},
       2,
       "time \"10:00:00.5\" has a fraction of a second, which is not read"},
      {"a bad number names its column",
       "Date,Open,High,Low,Adj Close\n20250102,1,1,1,x\n",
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
    // Null for the info, so these cases also run the loader without anyone to take its notes.
    const auto records = Load(c.text, options, nullptr, error, ok);
    ASSERT_FALSE(ok);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.message);
  }
}

// How a case sets the options beyond the column names.
struct Forms {
  // Undecided leaves the choice to the loader, which goes by the values in the column; any other
  // value is taken as told. The same holds for `epoch`.
  kline_io::TimeFormat timeFormat = kline_io::TimeFormat::kUndecided;
  kline_io::EpochUnit epoch = kline_io::EpochUnit::kUndecided;
  // A zone name to look up, or null to keep the clock times as they are written.
  const char* zone = nullptr;
  // 0 lets the loader find the separator from the header.
  char separator = 0;
  bool adjust = false;
  bool closeOnly = false;
};

// The options of `forms`; `zone` holds the zone they point to. False when
// the zone is not to be had in this build.
bool OptionsOf(const Forms& forms, kline_io::Zone& zone, CsvOptions& options) {
  // Copies every setting except the column names, which these cases do not use.
  options.timeFormat = forms.timeFormat;
  options.epoch = forms.epoch;
  options.separator = forms.separator;
  options.adjust = forms.adjust;
  options.closeOnly = forms.closeOnly;
  // Without a zone name nothing can fail and the options keep their default zone.
  if (forms.zone == nullptr) return true;
  std::string why;
  // The reason is dropped, since the caller only needs to know that there is no zone.
  if (!zone.Find(forms.zone, why)) return false;
  // The options keep a pointer, not a copy, so `zone` has to outlive every load made with them.
  options.zone = &zone;
  return true;
}

// One accepted text, the settings it is read with, and the records and notes it should give.
struct ReadForm {
  const char* name;
  std::string text;
  Forms forms;
  std::vector<std::string> records;
  std::vector<std::string> notes;  // the last notes of the info, in order
};

// An integer time can be seconds after midnight, HHMMSS or HHMM, and the column as a whole
// decides. 153000 is above 86400 and cannot be seconds, so 93000 in the same column is 09:30:00,
// or 34200. 34260 would be 03:42:60 as HHMMSS, which is no time of day, so it is seconds. A
// leading zero settles it by the width: 010000 is HHMMSS, 0930 is HHMM. The choice goes into the
// notes, unless the caller made it.
TEST(TadataCsvHeader, TheCommonFormsOfVendorsAreRead) {
  // Most texts below hold only a close, so this is their usual setting. It has to be complete
  // before `with` is made, which copies it.
  Forms close;
  close.closeOnly = true;
  // Gives the close-only settings with one change. The change is made to a fresh copy on each
  // call, so no case sees the settings of another.
  const auto with = [close](auto set) {
    Forms forms = close;
    set(forms);
    return forms;
  };
  using kline_io::EpochUnit;
  using kline_io::TimeFormat;
  // Expected wherever the header has no volume column of either kind; the cases with a volume
  // column expect no such note.
  const char* const noVolume =
      "no volume column: volume 0, not counted as repaired";
  // 1735862100 is 23:55 UTC on 2 January 2025, hence 86100, and -1 is the last second of 1969.
  // Without a zone an offset is read and dropped: 09:30-05:00 stays 34200. With one the moment is
  // moved: 23:55Z is 00:55 the next day in Berlin, 3300, and 09:30-04:00 in July is 15:30 there,
  // 55800. A date alone is not moved. In a file separated by ';' the price 12,5 is 12.5. The tick
  // volume is used only when no other volume column is there, and a note says so.
  const ReadForm cases[] = {
      {"HHMMSS at its width",
       "Date,Time,Close\n20250102,010000,1\n20250102,100000,1\n",
       close,
       {"20250102 3600 nan nan nan 1 0", "20250102 36000 nan nan nan 1 0"},
       {noVolume, "time column: integer times read as HHMMSS"}},
      {"HHMMSS unpadded, told by a value above 86400",
       "Date,Time,Close\n20250102,93000,1\n20250102,153000,1\n",
       close,
       {"20250102 34200 nan nan nan 1 0", "20250102 55800 nan nan nan 1 0"},
       {noVolume, "time column: integer times read as HHMMSS"}},
      {"HHMM at its width",
       "Date,Time,Close\n20250102,0930,1\n20250102,1600,1\n",
       close,
       {"20250102 34200 nan nan nan 1 0", "20250102 57600 nan nan nan 1 0"},
       {noVolume, "time column: integer times read as HHMM"}},
      {"seconds, told by minutes of 60 and more",
       "Date,Time,Close\n20250102,34260,1\n",
       close,
       {"20250102 34260 nan nan nan 1 0"},
       {noVolume, "time column: integer times read as seconds after midnight"}},
      {"--time-format hhmm",
       "Date,Time,Close\n20250102,930,1\n",
       with([](Forms& f) { f.timeFormat = TimeFormat::kHhmm; }),
       {"20250102 34200 nan nan nan 1 0"},
       {noVolume}},
      {"Unix seconds",
       "timestamp,close\n1735776000,1\n1735862100,2\n",
       close,
       {"20250102 0 nan nan nan 1 0", "20250102 86100 nan nan nan 2 0"},
       {noVolume}},
      {"Unix milliseconds, microseconds and nanoseconds",
       "open_time,close\n1735862100000,1\n",
       close,
       {"20250102 86100 nan nan nan 1 0"},
       {noVolume}},
      {"microseconds",
       "epoch,close\n1735862100000000,1\n",
       close,
       {"20250102 86100 nan nan nan 1 0"},
       {noVolume}},
      {"nanoseconds",
       "unix,close\n1735862100000000000,1\n",
       close,
       {"20250102 86100 nan nan nan 1 0"},
       {noVolume}},
      {"--epoch s for times before 1973",
       "timestamp,close\n86401,1\n-1,1\n",
       with([](Forms& f) { f.epoch = EpochUnit::kSeconds; }),
       {"19700102 1 nan nan nan 1 0", "19691231 86399 nan nan nan 1 0"},
       {noVolume}},
      {"yyyymmdd in a timestamp column",
       "timestamp,close\n20250102,1\n",
       close,
       {"20250102 0 nan nan nan 1 0"},
       {noVolume}},
      {"a time column alone is a timestamp",
       "time,close\n2025-01-02T23:55:00Z,1\n",
       close,
       {"20250102 86100 nan nan nan 1 0"},
       {noVolume}},
      {"offsets: as written",
       "Datetime,Close\n2025-01-02 09:30:00-05:00,1\n"
       "2025-01-02T09:31:00+0100,1\n2025-01-02T09:32:00.000Z,1\n",
       close,
       {"20250102 34200 nan nan nan 1 0", "20250102 34260 nan nan nan 1 0",
        "20250102 34320 nan nan nan 1 0"},
       {noVolume}},
      {"--tz: offsets and Unix times in the zone",
       "Datetime,Close\n2025-01-02T23:55:00Z,1\n2025-07-01 09:30:00-04:00,1\n"
       "2025-01-02,1\n",
       with([](Forms& f) { f.zone = "Europe/Berlin"; }),
       {"20250103 3300 nan nan nan 1 0", "20250701 55800 nan nan nan 1 0",
        "20250102 0 nan nan nan 1 0"},
       {noVolume}},
      {"--tz on Unix times",
       "timestamp,close\n1735776000,1\n",
       with([](Forms& f) { f.zone = "America/New_York"; }),
       {"20250101 68400 nan nan nan 1 0"},
       {noVolume}},
      {"integer dates of no date (0, negative) as they are: no bar",
       "Date,Close\n20250102,1\n0,2\n-20250103,3\n",
       close,
       {"20250102 0 nan nan nan 1 0", "0 0 nan nan nan 2 0",
        "-20250103 0 nan nan nan 3 0"},
       {noVolume}},
      {"tabs, quoted names",
       "\"Date\"\t\"Close\"\t\"Volume\"\n\"2025-01-02\"\t1.5\t7\n",
       close,
       {"20250102 0 nan nan nan 1.5 7"},
       {}},
      {"';' with decimal commas and the row names",
       "\"\";\"Date\";\"Close\";\"Volume\"\r\n\"1\";\"2025-01-02\";12,5;NA\r\n"
       "\"2\";\"2025-01-03\";-0,25;3\r\n",
       close,
       {"20250102 0 nan nan nan 12.5 nan", "20250103 0 nan nan nan -0.25 3"},
       {}},
      {"';' with decimal points",
       "Date;Close\n2025-01-02;12.5\n",
       close,
       {"20250102 0 nan nan nan 12.5 0"},
       {noVolume}},
      {"--sep ';' where commas are more",
       "Date;Close;Note, with, commas\n2025-01-02;1;x\n",
       with([](Forms& f) { f.separator = ';'; }),
       {"20250102 0 nan nan nan 1 0"},
       {noVolume}},
      {"the platform's history export: no header, dotted dates",
       "2025.01.02,09:30,1,2,0.5,1.5,100\r\n",
       Forms(),
       {"20250102 34200 1 2 0.5 1.5 100"},
       {}},
      {"the platform's tab export",
       "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t"
       "<SPREAD>\n2025.01.02\t09:30:00\t1\t2\t0.5\t1.5\t30\t300\t2\n",
       Forms(),
       {"20250102 34200 1 2 0.5 1.5 300"},
       {}},
      {"the tick volume where no other volume is",
       "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<SPREAD>\n"
       "2025.01.02\t09:30\t1\t2\t0.5\t1.5\t30\t2\n",
       Forms(),
       {"20250102 34200 1 2 0.5 1.5 30"},
       {"volume from the tick volume column \"<TICKVOL>\", the only volume "
        "column of the file"}},
      {"quantmod's prefixed names",
       "\"Index\",\"X.Open\",\"X.High\",\"X.Low\",\"X.Close\",\"X.Volume\","
       "\"X.Adjusted\"\n\"2025-01-02\",1,2,0.5,1.5,100,0.75\n",
       Forms(),
       {"20250102 0 1 2 0.5 1.5 100"},
       {}},
      {"--adjust with quantmod's names",
       "\"Index\",\"X.Open\",\"X.High\",\"X.Low\",\"X.Close\",\"X.Volume\","
       "\"X.Adjusted\"\n\"2025-01-02\",1,2,0.5,1.5,100,0.75\n",
       [] {
         // Starts from plain Forms, not from `close`, because the row has a full bar. Prices are
         // multiplied by adjusted close / close, here 0.75 / 1.5 = 0.5, so 1, 2, 0.5, 1.5 become
         // 0.5, 1, 0.25, 0.75. The volume stays at 100.
         Forms f;
         f.adjust = true;
         return f;
       }(),
       {"20250102 0 0.5 1 0.25 0.75 100"},
       {}},
      {"--adjust: no close or adjusted close keeps the prices",
       "Date,Open,High,Low,Close,Adj Close\n2025-01-02,1,2,0.5,0,0.75\n"
       "2025-01-03,1,2,0.5,1,NA\n2025-01-06,1,2,0.5,1,0.5\n",
       [] {
         // The first row has a close of 0, which cannot be divided by, and the second has no
         // adjusted close; both keep their prices and are counted in the note. The third is scaled
         // by 0.5 / 1, so one unusable row does not stop the others.
         Forms f;
         f.adjust = true;
         return f;
       }(),
       {"20250102 0 1 2 0.5 0 0", "20250103 0 1 2 0.5 1 0",
        "20250106 0 0.5 1 0.25 0.5 0"},
       {noVolume,
        "2 records without a close or adjusted close keep their "
        "prices unadjusted"}},
  };
  for (const ReadForm& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared in the loop beside the options that point to it, so it lives until the load of this
    // case is done.
    kline_io::Zone zone;
    CsvOptions options;
    // A build without zone data skips the cases that need a zone. The check inside makes sure that
    // this is the reason: if zones are available and the name is still not found, the test fails
    // instead of passing over the case.
    if (!OptionsOf(c.forms, zone, options)) {
      EXPECT_FALSE(kline_io::Zone::Available());
      continue;
    }
    CsvInfo info;
    LoadError error;
    bool ok;
    const auto records = Load(c.text, options, &info, error, ok);
    ASSERT_TRUE(ok) << kline_io::Describe(error);
    EXPECT_EQ(records, c.records);
    // The whole list is compared, so an unexpected extra note fails a case just as a lost one
    // does.
    EXPECT_EQ(info.notes, c.notes);
  }
}

// As RefusedCase, but with reading settings in place of column names. `line` is 1 when the header
// or a column as a whole is at fault, otherwise the line of the value that does not fit.
struct RefusedForm {
  const char* name;
  std::string text;
  Forms forms;
  std::size_t line;
  std::string message;
};

// Text that could be read in more than one way is refused, not guessed at. 930 and 1600 are
// possible as seconds, as 00:09:30 and 00:16:00, and as 09:30 and 16:00, so the caller has to say
// which. 54000 is 15:00:00 in seconds but 05:40:00 as HHMMSS. 100000 rules out seconds and 106000,
// with its minute 60, rules out HHMMSS, so no form is left for that column.
TEST(TadataCsvHeader, FormsThatWouldBeMisreadAreRefused) {
  Forms close;
  close.closeOnly = true;
  const auto with = [close](auto set) {
    Forms forms = close;
    set(forms);
    return forms;
  };
  // Begins with a space because it follows the quoted value in each message that uses it.
  const std::string notCalendar =
      " is not a calendar date: an integer date is yyyymmdd (Unix times are "
      "read from a column named timestamp, time, epoch, unix or open_time)";
  // The first value of a column fixes its form for the rest: seconds and then milliseconds, or
  // yyyymmdd and then a Unix time, are refused at the second row. The decimal mark works the same
  // way: after 12,5 a value of 1.234 could be meant as 1234, so it is not read as a small number.
  // A tab inside a header name is shown as \x09 to keep the message on one line. A prefix is
  // accepted before Close, but X.Date does not count as a date.
  const RefusedForm cases[] = {
      {"HHMM unpadded reads as three forms",
       "Date,Time,Close\n20250102,930,1\n20250102,1600,1\n", close, 1,
       "time column holds integer times that read as seconds after midnight, "
       "HHMMSS and HHMM alike; say which with --time-format "
       "seconds|hhmmss|hhmm"},
      {"a daily time of 54000", "Date,Time,Close\n20250102,54000,1\n", close, 1,
       "time column holds integer times that read as seconds after midnight "
       "and HHMMSS alike; say which with --time-format seconds|hhmmss|hhmm"},
      {"no form fits",
       "Date,Time,Close\n20250102,100000,1\n20250102,106000,1\n", close, 1,
       "time column holds integers that are neither seconds after midnight "
       "(0 to 86400) nor HHMMSS nor HHMM times of day"},
      {"integer times after HH:MM",
       "Date,Time,Close\n20250102,09:30,1\n20250102,93100,1\n", close, 3,
       "time \"93100\" is an integer, and the column's first time is "
       "HH:MM[:SS]"},
      {"HH:MM after integer times",
       "Date,Time,Close\n20250102,93000,1\n20250102,09:31,1\n", close, 3,
       "time \"09:31\" is HH:MM[:SS], and the column's first time is an "
       "integer"},
      {"--time-format hhmmss, a value beyond it",
       "Date,Time,Close\n20250102,250000,1\n",
       with([](Forms& f) { f.timeFormat = kline_io::TimeFormat::kHhmmss; }), 2,
       "time \"250000\" is not a time of day in the form --time-format gives, "
       "hhmmss"},
      {"20000230", "Date,Close\n20000230,1\n", close, 2,
       "date \"20000230\"" + notCalendar},
      {"an Excel serial", "Date,Close\n36796,1\n", close, 2,
       "date \"36796\"" + notCalendar},
      {"Unix seconds in a date column", "Date,Close\n1735776000,1\n", close, 2,
       "date \"1735776000\"" + notCalendar},
      {"a Unix time of another unit",
       "timestamp,close\n1735776000,1\n1735776000000,1\n", close, 3,
       "date (column 1, \"timestamp\") \"1735776000000\" is not a Unix time in "
       "s, the unit of the column's first value; say the unit with --epoch "
       "s|ms|us|ns"},
      {"a Unix time after yyyymmdd",
       "timestamp,close\n20250102,1\n1735776000,1\n", close, 3,
       "date (column 1, \"timestamp\") \"1735776000\" is not a calendar date "
       "yyyymmdd, as the column's first value is; Unix times are read in the "
       "unit --epoch gives (s, ms, us, ns)"},
      {"a fraction of a second in milliseconds",
       "open_time,close\n1735776000500,1\n", close, 2,
       "date (column 1, \"open_time\") \"1735776000500\" has a fraction of a "
       "second, which is not read"},
      {"thousands separators", "Date;Close\n2025-01-02;1.234,5\n", close, 2,
       "close \"1.234,5\" is not a number: thousands separators are not read"},
      {"a '.' after decimal commas",
       "Date;Close\n2025-01-02;12,5\n2025-01-03;1.234\n", close, 3,
       "close \"1.234\" has a '.', and the decimal mark of this file is ',' "
       "(as "
       "its first record writes it); thousands separators are not read"},
      // Quoted, so that the bytes before the field are no digits.
      {"a quoted '.' after decimal commas",
       "Date;Close\n2025-01-02;12,5\n2025-01-03;\"1.234\"\n", close, 3,
       "close \"1.234\" has a '.', and the decimal mark of this file is ',' "
       "(as its first record writes it); thousands separators are not read"},
      {"a decimal comma in a comma file", "Date,Close\n2025-01-02,\"12,5\"\n",
       close, 2,
       "close \"12,5\" is not a number: a ',' in a number (a decimal comma or "
       "a "
       "thousands separator) is read only in a file separated by ';'"},
      {"--sep ',' on a tab file", "Date\tClose\n2025-01-02\t1\n",
       with([](Forms& f) { f.separator = ','; }), 1,
       "the first line is neither a record nor a header with a known column "
       "name; columns found: \"Date\\x09Close\"; names accepted: date (or "
       "datetime, date_time, \"date time\", timestamp, trade_date, "
       "dtyyyymmdd, epoch, unix, unix_time, open_time, \"open time\"), time, "
       "open (or o), high (or h), low (or l), close (or c, close/last), "
       "volume (or vol, vol., v)"},
      {"two instruments' closes", "Date,A.Close,B.Close\n2025-01-02,1,2\n",
       close, 1,
       "columns \"A.Close\" and \"B.Close\" both give the close; name the one "
       "to read in the column names given; columns found: \"Date\", "
       "\"A.Close\", \"B.Close\"; names accepted: date (or datetime, "
       "date_time, \"date time\", timestamp, trade_date, dtyyyymmdd, epoch, "
       "unix, unix_time, open_time, \"open time\"), time, open (or o), high "
       "(or h), low (or l), close (or c, close/last), volume (or vol, vol., "
       "v)"},
      {"a close series with no close column", "Date,Open\n2025-01-02,1\n",
       close, 1,
       "no close column; columns found: \"Date\", \"Open\"; names accepted: "
       "date (or datetime, date_time, \"date time\", timestamp, trade_date, "
       "dtyyyymmdd, epoch, unix, unix_time, open_time, \"open time\"), time, "
       "open (or o), high (or h), low (or l), close (or c, close/last), volume "
       "(or vol, vol., v)"},
      {"an instrument's prefix gives no date", "X.Date,X.Close\n2025-01-02,1\n",
       close, 1,
       "no date column; columns found: \"X.Date\", \"X.Close\"; names "
       "accepted: date (or datetime, date_time, \"date time\", timestamp, "
       "trade_date, dtyyyymmdd, epoch, unix, unix_time, open_time, \"open "
       "time\"), time, open (or o), high (or h), low (or l), close (or c, "
       "close/last), volume (or vol, vol., v)"},
      {"--adjust without an adjusted close", "Date,Close\n2025-01-02,1\n",
       with([](Forms& f) { f.adjust = true; }), 1,
       "no adjusted close column, which --adjust reads; columns found: "
       "\"Date\", \"Close\"; names accepted: date (or datetime, date_time, "
       "\"date time\", timestamp, trade_date, dtyyyymmdd, epoch, unix, "
       "unix_time, open_time, \"open time\"), time, open (or o), high (or h), "
       "low (or l), close (or c, close/last), volume (or vol, vol., v)"},
  };
  for (const RefusedForm& c : cases) {
    SCOPED_TRACE(c.name);
    kline_io::Zone zone;
    CsvOptions options;
    // None of these cases names a zone, so this holds in a build without zone data too and no case
    // is skipped.
    ASSERT_TRUE(OptionsOf(c.forms, zone, options));
    LoadError error;
    bool ok;
    const auto records = Load(c.text, options, nullptr, error, ok);
    ASSERT_FALSE(ok);
    // Several texts have a good row before the bad one. The list has to be empty all the same, so
    // a caller never gets the first part of a refused file.
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.message);
  }
}

// Tests the parser of the field=name list by itself, with no file read, so its messages carry no
// line number.
TEST(TadataCsvHeader, ColumnSpecsAreCheckedWhenGiven) {
  CsvOptions options;
  std::string why;
  ASSERT_TRUE(
      kline_io::ParseColumnNames("close=Adj Close, Date =Day", options, why))
      << why;
  // The field is trimmed and put in lower case, so "Date " becomes "date". The name keeps its
  // capitals and its inner space, and the pairs stay in the order given.
  EXPECT_EQ(options.columns, (std::vector<std::pair<std::string, std::string>>{
                                 {"close", "Adj Close"}, {"date", "Day"}}));
  // A name made only of spaces counts as no name. In the last case "Day" and " day " are taken as
  // the same column, because spaces around a name and its case do not count, yet the message shows
  // the name as it was typed.
  const std::pair<const char*, const char*> refused[] = {
      {"price=Close",
       "columns: \"price\" is not a field: date, time, open, "
       "high, low, close, volume"},
      {"close", "columns: \"close\" is not field=name"},
      {"close= ", "columns: no name for the close"},
      {"close=a,close=b", "columns: the close is named twice"},
      {"date=Day,time= day ",
       "columns: \" day \" is named for the date and the time; a column "
       "gives one field"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    // New options for each text, so that a pair stored by one refused text cannot make the next
    // one look like a field named twice.
    CsvOptions fresh;
    EXPECT_FALSE(kline_io::ParseColumnNames(text, fresh, why));
    EXPECT_EQ(why, message);
  }
}

}  // namespace
