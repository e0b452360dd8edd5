/*
 * Turns a header's column names into fields and back, with Match as the shared state: column[f]
 * holds the column of field f, fields[i] the field of column i, and -1 means none in both, so
 * every step that changes one must change the other. MatchColumns shows the order needed:
 * MatchNames goes by the names, ResolveColumns fills gaps from the first row, and CheckMatch then
 * refuses what is still absent. Checking before resolving would refuse a header whose date comes
 * only from an index or a lone time column. AddColumn and ParseColumnNames build the
 * options.columns list that the matching consults first.
 */
#include "columns.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "detail/header_match.h"
#include "field_values.h"
#include "load_error.h"

namespace kline_io {
namespace {

// One accepted spelling of a field. Names are compared exactly, so an entry with a capital or
// outer spaces would never match. Several entries may share a field, but a header holding two of
// them, such as "date,timestamp", is refused by MatchNames.
struct Alias {
  const char* name;
  Field field;
};
// The usual names of the fields, as NormalName gives them.
constexpr Alias kAliases[] = {{"date", kDate},        {"datetime", kDate},
                              {"date_time", kDate},   {"date time", kDate},
                              {"timestamp", kDate},   {"trade_date", kDate},
                              {"dtyyyymmdd", kDate},  {"epoch", kDate},
                              {"unix", kDate},        {"unix_time", kDate},
                              {"open_time", kDate},   {"open time", kDate},
                              {"time", kTime},
                              {"open", kOpen},        {"o", kOpen},
                              {"high", kHigh},        {"h", kHigh},
                              {"low", kLow},          {"l", kLow},
                              {"close", kClose},      {"c", kClose},
                              {"close/last", kClose}, {"volume", kVolume},
                              {"vol", kVolume},       {"vol.", kVolume},
                              {"v", kVolume}};

// The adjusted close's names, read with CsvOptions::adjust.
constexpr const char* kAdjustedNames[] = {
    "adj close",      "adj_close",      "adjclose", "adj. close",
    "adjusted close", "adjusted_close", "adjusted"};
// A tick count where a platform has no traded volume.
constexpr const char* kTickVolumeNames[] = {"tickvol", "tick volume",
                                            "tick_volume", "tickvolume"};

// N is deduced from the array, so a name table can grow without a count to keep in step.
template <std::size_t N>
bool OneOf(const std::string& normal, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (normal == name) return true;
  }
  return false;
}

// The field that an instrument-prefixed name gives ("msft.open" the open,
// "msft.adjusted" the adjusted close): kFieldCount for the adjusted close,
// -1 for none. Only the fields' own names follow the prefix.
int PrefixedField(const std::string& normal) {
  // The last dot splits, so a prefix may hold dots itself: "brk.b.open" gives the suffix "open".
  const std::size_t dot = normal.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == normal.size()) {
    return -1;
  }
  const std::string suffix = normal.substr(dot + 1);
  // kFieldCount is one past the last field, which lets MatchNames keep the adjusted close in an
  // extra slot of the same array.
  if (suffix == "adjusted") return static_cast<int>(kFieldCount);
  const int f = FieldIndex(suffix);
  // A prefixed date or time is not accepted; an unknown suffix is already -1 and passes through.
  return f == kTime || f == kDate ? -1 : f;
}

std::string BothGive(const std::vector<std::string>& names, std::size_t a,
                     std::size_t b, const char* field,
                     const CsvOptions& options) {
  return "columns " + QuoteField(names[a]) + " and " + QuoteField(names[b]) +
         " both give the " + field +
         "; name the one to read in the column names given" +
         ColumnsFound(names, options);
}

}  // namespace

// Expects a name that NormalName has already lowered and trimmed. "time" is included;
// ResolveColumns can make such a column the date.
bool IsTimestampName(const std::string& normal) {
  return normal == "timestamp" || normal == "epoch" || normal == "unix" ||
         normal == "unix_time" || normal == "open_time" ||
         normal == "open time" || normal == "time";
}

// A header name as it is compared: no surrounding spaces or <...>, ASCII
// in lower case.
std::string NormalName(std::string_view name) {
  const std::size_t first = name.find_first_not_of(" \t");
  // A blank name becomes the empty string, which IsIndexName accepts as an index column.
  if (first == std::string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  // One pair of brackets is removed, after the outer spaces and without trimming again: " <DATE> "
  // gives "date", but "< date >" keeps its inner spaces.
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') {
    name = name.substr(1, name.size() - 2);
  }
  std::string out(name);
  for (char& c : out) {
    // The explicit range keeps the result independent of the locale and leaves the bytes of
    // non-ASCII names as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// pandas writes an unnamed index with an empty header name, and calls such a column "Unnamed: 0"
// when it reads it back.
bool IsIndexName(const std::string& normal) {
  return normal.empty() || normal == "index" || normal == "unnamed: 0";
}

}  // namespace

// The comparison is exact, so callers pass lower case: ParseColumnNames normalizes the field
// first, while "Open" given straight to AddColumn is unknown.
int FieldIndex(std::string_view field) {
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (field == kFieldNames[f]) return static_cast<int>(f);
  }
  return -1;
}

// The result begins with "; " because it is appended to a reason. LoadCsv's header reading cuts
// those two characters where the list follows a colon, so the prefix must stay two characters
// long.
std::string ColumnsFound(const std::vector<std::string>& names,
                         const CsvOptions& options) {
  std::string out = "; columns found: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i ? ", " : "") + QuoteField(names[i]);
  }
  out += "; names accepted:";
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    out += f ? ", " : " ";
    bool given = false;
    for (const auto& [field, name] : options.columns) {
      if (field == kFieldNames[f]) {
        out += QuoteField(name) + " (" + kFieldNames[f] + ")";
        given = true;
      }
    }
    // A field named by the user is found by that name only, so its usual names are not offered.
    if (given) continue;
    out += kFieldNames[f];
    // The separator also records whether an alias was printed: it turns into ", " after the first
    // one, and only then is the bracket closed. The time field has no alias but its own name, so
    // it prints as plain "time".
    const char* sep = " (or ";
    for (const Alias& alias : kAliases) {
      if (alias.field != static_cast<Field>(f) ||
          std::string_view(alias.name) == kFieldNames[f]) {
        continue;
      }
      out += sep;
      out += std::string_view(alias.name).find(' ') == std::string_view::npos
                 ? std::string(alias.name)
                 : QuoteField(alias.name);
      sep = ", ";
    }
    if (*sep == ',') out += ')';
  }
  return out;
}

// The fields of the header `names`; false with the reason for a field
// found twice.
bool MatchNames(const std::vector<std::string>& names,
                const CsvOptions& options, Match& match, std::string& why) {
  std::string given[kFieldCount];
  bool explicitly[kFieldCount] = {};
  for (const auto& [field, name] : options.columns) {
    const int f = FieldIndex(field);
    if (f < 0) continue;  // refused when the options were made
    given[f] = NormalName(name);
    explicitly[f] = true;
  }
  match.fields.assign(names.size(), -1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string normal = NormalName(names[i]);
    int f = -1;
    // Names given by the user are tried before the usual ones, as they may be another field's
    // usual name: with "close=vol", a column "vol" is the close and not the volume.
    for (std::size_t g = 0; g < kFieldCount && f < 0; ++g) {
      if (explicitly[g] && normal == given[g]) f = static_cast<int>(g);
    }
    for (const Alias& alias : kAliases) {
      // The usual names of a field the user named are skipped: with "close=last", a column "close"
      // stays unread instead of clashing with "last".
      if (f < 0 && !explicitly[alias.field] && normal == alias.name) {
        f = alias.field;
      }
    }
    // These columns are only remembered and do not set match.any, so a header of nothing but an
    // index and an adjusted close counts as having no known name.
    if (f < 0) {
      if (match.index < 0 && IsIndexName(normal)) {
        match.index = static_cast<int>(i);
      } else if (OneOf(normal, kAdjustedNames)) {
        // Two adjusted closes are a fault only when one is to be read; otherwise the choice is
        // dropped at the end.
        if (match.adjusted >= 0 && options.adjust) {
          why = BothGive(names, static_cast<std::size_t>(match.adjusted), i,
                         "adjusted close", options);
          return false;
        }
        match.adjusted = static_cast<int>(i);
      } else if (match.tickVolume < 0 && OneOf(normal, kTickVolumeNames)) {
        match.tickVolume = static_cast<int>(i);
      }
      continue;
    }
    if (match.column[f] >= 0) {
      why = BothGive(names, static_cast<std::size_t>(match.column[f]), i,
                     kFieldNames[f], options);
      return false;
    }
    match.column[f] = static_cast<int>(i);
    match.fields[i] = f;
    match.any = true;
  }
  // Names with an instrument's prefix, as R's quantmod writes them
  // ("MSFT.Open"), for the fields that no name gave.
  int prefixed[kFieldCount + 1];
  // Prefixed columns are gathered here before match is changed, so that two for one field are
  // still noticed: "msft.open,aapl.open" is refused, while in "open,msft.open" the plain name wins
  // and the other is left unread.
  std::fill(std::begin(prefixed), std::end(prefixed), -1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (match.fields[i] >= 0) continue;
    const std::string normal = NormalName(names[i]);
    const int f = PrefixedField(normal);
    const bool open = f == static_cast<int>(kFieldCount)
                          ? match.adjusted < 0
                          : f >= 0 && match.column[f] < 0 && !explicitly[f];
    if (!open) continue;
    if (prefixed[f] >= 0) {
      why = BothGive(names, static_cast<std::size_t>(prefixed[f]), i,
                     f == static_cast<int>(kFieldCount) ? "adjusted close"
                                                        : kFieldNames[f],
                     options);
      return false;
    }
    prefixed[f] = static_cast<int>(i);
  }
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (prefixed[f] < 0) continue;
    match.column[f] = prefixed[f];
    match.fields[static_cast<std::size_t>(prefixed[f])] = static_cast<int>(f);
    match.any = true;
  }
  if (prefixed[kFieldCount] >= 0) match.adjusted = prefixed[kFieldCount];
  // Without the adjust option the column keeps -1 in match.fields, and LoadCsv lists it among the
  // ignored ones. The marker is set only after this, once the choice is final.
  if (!options.adjust) match.adjusted = -1;
  if (match.adjusted >= 0) {
    match.fields[static_cast<std::size_t>(match.adjusted)] = kAdjustedField;
  }
  return true;
}

// Whether the needed fields were found; false with the reason.
bool CheckMatch(const std::vector<std::string>& names,
                const CsvOptions& options, const Match& match,
                std::string& why) {
  // A field the user named must have a column even if it is optional otherwise, such as volume.
  // This comes first so that the reason quotes the user's own name.
  for (const auto& [field, name] : options.columns) {
    const int f = FieldIndex(field);
    if (f >= 0 && match.column[f] < 0) {
      why = "no column " + QuoteField(name) + " for the " + field +
            ColumnsFound(names, options);
      return false;
    }
  }
  if (options.adjust && match.adjusted < 0) {
    why = "no adjusted close column, which --adjust reads" +
          ColumnsFound(names, options);
    return false;
  }
  // Time and volume are not in this list, so a header may lack them.
  for (const Field f : {kDate, kOpen, kHigh, kLow, kClose}) {
    const bool needed = f == kDate || f == kClose || !options.closeOnly;
    if (needed && match.column[f] < 0) {
      why = std::string("no ") + kFieldNames[f] + " column" +
            (f == kOpen || f == kHigh || f == kLow
                 ? " (a close series needs none)"
                 : "") +
            ColumnsFound(names, options);
      return false;
    }
  }
  return true;
}

// Empty text or a trailing comma leaves an empty pair, which is refused for having no '='. Pairs
// before a refused one have already been added to the options.
bool ParseColumnNames(std::string_view text, CsvOptions& options,
                      std::string& why) {
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    // The first '=' splits, so "open=a=b" names the column "a=b"; a comma cannot be part of a name
    // here.
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      why = "columns: " + QuoteField(pair) + " is not field=name";
      return false;
    }
    // Only the field is normalized; the name is kept as typed for messages and normalized wherever
    // it is compared.
    if (!AddColumn(NormalName(pair.substr(0, equals)), pair.substr(equals + 1),
                   options, why)) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

bool AddColumn(std::string_view field, std::string_view name,
               CsvOptions& options, std::string& why) {
  if (FieldIndex(field) < 0) {
    why = "columns: " + QuoteField(field) +
          " is not a field: date, time, open, high, low, close, volume";
    return false;
  }
  // Tested in normalized form, so "<>" or blanks count as no name; an empty one would otherwise
  // match a header's blank index column.
  if (NormalName(name).empty()) {
    why = "columns: no name for the " + std::string(field);
    return false;
  }
  for (const auto& given : options.columns) {
    if (given.first == field) {
      why = "columns: the " + std::string(field) + " is named twice";
      return false;
    }
    // A column gives one field: the second would find no column.
    if (NormalName(given.second) == NormalName(name)) {
      why = "columns: " + QuoteField(name) + " is named for the " +
            given.first + " and the " + std::string(field) +
            "; a column gives one field";
      return false;
    }
  }
  // The strings are copied, so the caller's views need not outlive the call.
  options.columns.emplace_back(std::string(field), std::string(name));
  return true;
}

// Needs a match filled by MatchNames from the same names. The index is tried before the time: in
// ",time,close" with a first value that is a calendar date, the index becomes the date and the
// time stays a time.
void ResolveColumns(const std::vector<std::string>& names,
                    const std::vector<std::string>& first, Match& match,
                    std::vector<std::string>& notes) {
  if (match.column[kDate] < 0 && match.index >= 0) {
    // The row index that pandas and R write: the date when its first
    // value is a calendar date.
    const auto index = static_cast<std::size_t>(match.index);
    // The first row may be empty or shorter than the header; the index column is then not taken as
    // the date.
    if (index < first.size() && LooksCalendar(first[index])) {
      match.column[kDate] = match.index;
      match.fields[index] = kDate;
    }
  }
  if (match.column[kDate] < 0 && match.column[kTime] >= 0) {
    // A time with no date beside it: a timestamp.
    match.column[kDate] = match.column[kTime];
    // The column moves from time to date, so the time must be cleared or one column would serve
    // both fields.
    match.column[kTime] = -1;
    match.fields[static_cast<std::size_t>(match.column[kDate])] = kDate;
  }
  if (match.column[kVolume] < 0 && match.tickVolume >= 0) {
    const auto tick = static_cast<std::size_t>(match.tickVolume);
    match.column[kVolume] = match.tickVolume;
    match.fields[tick] = kVolume;
    notes.push_back("volume from the tick volume column " +
                    QuoteField(names[tick]) +
                    ", the only volume column of the file");
  }
}

// The fields are written only on success, but notes may already have gained a line when CheckMatch
// refuses.
bool MatchColumns(const std::vector<std::string>& names,
                  const std::vector<std::string>& firstRow,
                  const CsvOptions& options, std::vector<int>& fields,
                  std::vector<std::string>& notes, std::string& why) {
  Match match;
  if (!MatchNames(names, options, match, why)) return false;
  // Tested before resolving, so an index or tick volume column alone does not make the names a
  // header.
  if (!match.any) {
    why = "no column name is known" + ColumnsFound(names, options);
    return false;
  }
  ResolveColumns(names, firstRow, match, notes);
  if (!CheckMatch(names, options, match, why)) return false;
  fields = match.fields;
  return true;
}

}  // namespace kline_io
