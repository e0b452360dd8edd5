// The columns of a CSV input with a header: the names given by the user,
// and the header rules for names held elsewhere (a DataFrame).
#ifndef KLINE_IO_COLUMNS_H_
#define KLINE_IO_COLUMNS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kline_io {

// How a CSV input with a header is read.
struct CsvOptions {
  // Column names given explicitly, as (field, name): field one of date,
  // time, open, high, low, close, volume; a field given here is found by
  // this name only, not by the usual names.
  std::vector<std::pair<std::string, std::string>> columns;
  // open, high and low may be absent (a close series).
  bool closeOnly = false;
};

// Adds "field=name,field=name" (as --columns takes it) to `options`;
// false with a one-line reason for an unknown field, a field given twice
// or a pair without '=' or name.
bool ParseColumnNames(std::string_view text, CsvOptions& options,
                      std::string& why);
// Adds one (field, name) pair to `options`, checked as ParseColumnNames does.
bool AddColumn(std::string_view field, std::string_view name,
               CsvOptions& options, std::string& why);

// The header rules of LoadCsv for named columns held elsewhere (a
// DataFrame): `fields` receives, for each name, its field's index in
// date,time,open,high,low,close,volume, or -1 for a column not read. An
// index column is never taken as the date here. False with the one-line
// reason that LoadCsv gives.
bool MatchColumns(const std::vector<std::string>& names,
                  const CsvOptions& options, std::vector<int>& fields,
                  std::string& why);

}  // namespace kline_io

#endif  // KLINE_IO_COLUMNS_H_
