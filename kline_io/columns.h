// The columns of a CSV input with a header: the names given by the user,
// and the header rules for names held elsewhere (a DataFrame).
#ifndef KLINE_IO_COLUMNS_H_
#define KLINE_IO_COLUMNS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "time_forms.h"

namespace kline_io {

class Zone;

// How a CSV input with a header is read.
struct CsvOptions {
  // Column names given explicitly, as (field, name): field one of date,
  // time, open, high, low, close, volume; a field given here is found by
  // this name only, not by the usual names.
  std::vector<std::pair<std::string, std::string>> columns;
  // open, high and low may be absent (a close series).
  bool closeOnly = false;
  // The field separator, ',', '\t' or ';'; 0: the one that the first line
  // uses most (DetectSeparator).
  char separator = 0;
  // How an integer time column is written; kUndecided: told by its values.
  TimeFormat timeFormat = TimeFormat::kUndecided;
  // The unit of an integer timestamp column; kUndecided: told by the
  // magnitude of its first value.
  EpochUnit epoch = EpochUnit::kUndecided;
  // Timestamps with a UTC offset, and epoch values, become this zone's
  // local dates and times; null: as written (epoch values in UTC). It
  // must outlive the loading.
  const Zone* zone = nullptr;
  // The close is the adjusted close, and open, high and low are scaled by
  // adjusted close / close; an adjusted close column is then needed.
  bool adjust = false;
};

// Adds "field=name,field=name" (as --columns takes it) to `options`;
// false with a one-line reason for an unknown field, a field given twice,
// a name given for two fields or a pair without '=' or name.
bool ParseColumnNames(std::string_view text, CsvOptions& options,
                      std::string& why);
// Adds one (field, name) pair to `options`, checked as ParseColumnNames does.
bool AddColumn(std::string_view field, std::string_view name,
               CsvOptions& options, std::string& why);

// The index that MatchColumns gives the adjusted close column.
inline constexpr int kAdjustedField = 7;

// The header rules of LoadCsv for named columns held elsewhere (a
// DataFrame): `fields` receives, for each name, its field's index in
// date,time,open,high,low,close,volume, kAdjustedField for the adjusted
// close that CsvOptions::adjust reads, or -1 for a column not read.
// `firstRow` holds the first row's values as text ("" where a value is no
// text), so that an index column is the date as LoadCsv takes it. `notes`
// receives the side lines that LoadCsv gives in CsvInfo::notes for the
// names. False with the one-line reason that LoadCsv gives.
bool MatchColumns(const std::vector<std::string>& names,
                  const std::vector<std::string>& firstRow,
                  const CsvOptions& options, std::vector<int>& fields,
                  std::vector<std::string>& notes, std::string& why);

}  // namespace kline_io

#endif  // KLINE_IO_COLUMNS_H_
